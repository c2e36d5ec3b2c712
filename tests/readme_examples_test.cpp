// The README's examples are real runs: each fenced block that follows a paragraph
// naming a `./build/deded ...` or `./build/vevtool ...` command is that command's
// exact standard output on the archive in examples/. The README shows the spinner
// as printed with its backspaces left out, so the backspaces are taken out of the
// actual output before comparing; every other byte must match.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "archive_writer.h"
#include "run_deded.h"

namespace {

struct Example {
    std::string command;     // as the README writes it
    std::string expected;    // the fenced block, each line ended by "\n"
    int status = 0;          // "exit status N" in the paragraph, else 0
};

std::vector<std::string> readme_lines()
{
    std::ifstream in(std::string(DEDED_SOURCE_DIR) + "/README.md");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

bool is_fence(const std::string& line)
{
    return line.compare(0, 3, "```") == 0;
}

std::vector<Example> readme_examples()
{
    static const std::regex COMMAND("`(\\./build/(deded|vevtool)[^`]*)`");
    static const std::regex STATUS("exit status ([0-9]+)");
    const std::vector<std::string> lines = readme_lines();
    std::vector<Example> examples;
    for (size_t i = 0; i < lines.size(); i++) {
        if (!is_fence(lines[i]))
            continue;
        size_t end = i + 1;
        while (end < lines.size() && !is_fence(lines[end]))
            end++;
        // The paragraph right above the block, blank lines between allowed.
        size_t top = i;
        while (top > 0 && lines[top - 1].empty())
            top--;
        std::string paragraph;
        for (; top > 0 && !lines[top - 1].empty() && !is_fence(lines[top - 1]); top--)
            paragraph = lines[top - 1] + " " + paragraph;
        std::smatch found;
        if (std::regex_search(paragraph, found, COMMAND)) {
            Example example;
            example.command = found[1];
            for (size_t k = i + 1; k < end; k++)
                example.expected += lines[k] + "\n";
            if (std::regex_search(paragraph, found, STATUS))
                example.status = std::stoi(found[1]);
            examples.push_back(example);
        }
        i = end;
    }
    return examples;
}

TEST(ReadmeExamples, ShowWhatTheCommandsPrint)
{
    const std::vector<Example> examples = readme_examples();
    ASSERT_FALSE(examples.empty()) << "no `./build/deded ...` example found in README.md";
    for (const Example& example : examples) {
        SCOPED_TRACE(example.command);
        // A fresh folder holding only the example files, so extraction never writes
        // into the source tree and a missing archive stays missing.
        vevkit::TempDir dir;
        std::filesystem::create_directory(dir.file("examples"));
        for (const char* name : {"demo.vev", "blob.bin", "sent.vev"})
            vevkit::write_file(dir.file(std::string("examples/") + name),
                               vevkit::read_file(std::string(DEDED_SOURCE_DIR) + "/examples/" + name));

        std::istringstream words(example.command);
        std::vector<std::string> args;
        std::string word;
        vevkit::RunOptions options;
        words >> word;   // the program
        if (word == "./build/vevtool")
            options.program = VEVTOOL_BINARY;
        while (words >> word)
            args.push_back(word);

        vevkit::RunResult run = vevkit::run_deded(dir.path(), args, options);
        run.out.erase(std::remove(run.out.begin(), run.out.end(), '\b'), run.out.end());
        EXPECT_EQ(run.out, example.expected);
        EXPECT_EQ(run.status, example.status);
    }
}

}  // namespace
