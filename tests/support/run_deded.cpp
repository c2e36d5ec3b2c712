#include "run_deded.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#ifndef DEDED_BINARY
#define DEDED_BINARY "deded"
#endif

namespace vevkit {

const char* const BANNER_LINE = "DEDED 1.0  VEV archive reader. Copyright (c) 2026 the DEDED project.\n";

RunResult run_deded(const std::string& dir, const std::vector<std::string>& args)
{
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0)
        throw std::runtime_error("pipe");
    pid_t child = fork();
    if (child == 0) {
        dup2(pipe_fds[1], 1);
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        if (chdir(dir.c_str()) != 0)
            _exit(127);
        std::vector<char*> argv;
        std::string program = DEDED_BINARY;
        argv.push_back(program.data());
        std::vector<std::string> copies(args);
        for (std::string& a : copies)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(pipe_fds[1]);
    RunResult result;
    char buffer[65536];
    ssize_t n;
    while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0)
        result.out.append(buffer, static_cast<size_t>(n));
    close(pipe_fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

TempDir::TempDir()
{
    char pattern[] = "/tmp/deded-test-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        throw std::runtime_error("mkdtemp");
    path_ = pattern;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string run_prologue(const std::string& archive_name, const std::string& date)
{
    return std::string(BANNER_LINE) + "Processing archive: " + archive_name + "\n" + "Archive date      : " + date + "\n";
}

std::string spinner(int first, int count)
{
    static const char CHARS[4] = {'|', '/', '-', '\\'};
    std::string out;
    for (int i = 0; i < count; i++) {
        out += '(';
        out += CHARS[(first + i) % 4];
        out += ")\b\b\b";
    }
    return out;
}

}  // namespace vevkit
