// Runs a fuzz target's entry point over every file of the folders (or files) given,
// without libFuzzer, so that the tests replay the kept inputs in every build.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// A folder is read one level deep and names starting with a dot are left out; a path that is no
// folder is taken whatever its name.
std::vector<std::string> inputs_in(const std::filesystem::path& path)
{
    std::vector<std::string> files;
    if (!std::filesystem::is_directory(path)) {
        files.push_back(path.string());
        return files;
    }
    for (const auto& entry : std::filesystem::directory_iterator(path))
        if (entry.is_regular_file() && entry.path().filename().string()[0] != '.')
            files.push_back(entry.path().string());
    // Directory order is unspecified, so sorting makes runs repeatable.
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

int main(int argc, char** argv)
{
    size_t total = 0;
    for (int i = 1; i < argc; i++) {
        if (!std::filesystem::exists(argv[i])) {
            std::fprintf(stderr, "replay: %s does not exist\n", argv[i]);
            return 2;
        }
        for (const std::string& file : inputs_in(argv[i])) {
            std::ifstream in(file, std::ios::binary);
            if (!in) {
                std::fprintf(stderr, "replay: cannot read %s\n", file.c_str());
                return 2;
            }
            // The whole file is read first, since the entry point takes one block and its size.
            const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            // Printed before the call, so that if the target aborts, the last name shown is the
            // input that caused it.
            std::fprintf(stderr, "%s\n", file.c_str());
            LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
            total++;
        }
    }
    std::fprintf(stderr, "replayed %zu inputs\n", total);
    // A run that found no inputs returns 2, so an empty folder cannot pass for a successful
    // replay.
    return total > 0 ? 0 : 2;
}
