#include "run_deded.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#ifndef DEDED_BINARY
#define DEDED_BINARY "deded"
#endif
// A cross build's deded runs through its emulator (words split at spaces), not binfmt.
#ifndef DEDED_RUN_PREFIX
#define DEDED_RUN_PREFIX ""
#endif

namespace vevkit {

const char* const BANNER_LINE = "DEDED 1.0  VEV archive reader. Copyright (c) 2026 the DEDED project.\n";

RunResult run_deded(const std::string& dir, const std::vector<std::string>& args)
{
    return run_deded(dir, args, RunOptions());
}

static void read_into(int& fd, std::string& into, size_t limit)
{
    char buffer[65536];
    size_t room = limit - std::min(limit, into.size());
    ssize_t n = read(fd, buffer, std::min(sizeof buffer, room));
    if (n > 0)
        into.append(buffer, static_cast<size_t>(n));
    if (n <= 0 || into.size() >= limit) {
        close(fd);
        fd = -1;
    }
}

RunResult run_deded(const std::string& dir, const std::vector<std::string>& args, const RunOptions& options)
{
    int out_fds[2], err_fds[2] = {-1, -1};
    if (pipe(out_fds) != 0 || (options.capture_stderr && pipe(err_fds) != 0))
        throw std::runtime_error("pipe");
    pid_t child = fork();
    if (child == 0) {
        if (options.stdout_to == Stdout::Pipe)
            dup2(out_fds[1], 1);
        else if (options.stdout_to == Stdout::DevFull)
            dup2(open("/dev/full", O_WRONLY), 1);
        else
            close(1);
        if (options.capture_stderr)
            dup2(err_fds[1], 2);
        for (int fd : {out_fds[0], out_fds[1], err_fds[0], err_fds[1]})
            if (fd > 2)
                close(fd);
        signal(SIGPIPE, SIG_DFL);   // as from a shell, whatever the test runner does
        if (options.file_size_limit >= 0) {
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit limit = {static_cast<rlim_t>(options.file_size_limit),
                                   static_cast<rlim_t>(options.file_size_limit)};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (options.timeout_seconds > 0)
            alarm(options.timeout_seconds);
        if (chdir(dir.c_str()) != 0)
            _exit(127);
        std::vector<std::string> copies;
        std::istringstream prefix(DEDED_RUN_PREFIX);
        for (std::string word; prefix >> word;)
            copies.push_back(word);
        copies.push_back(DEDED_BINARY);
        copies.insert(copies.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : copies)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(out_fds[1]);
    if (options.capture_stderr)
        close(err_fds[1]);
    RunResult result;
    int out_fd = out_fds[0], err_fd = err_fds[0];
    while (out_fd >= 0 || err_fd >= 0) {
        struct pollfd watched[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
        if (poll(watched, 2, -1) < 0)
            continue;
        if (out_fd >= 0 && watched[0].revents != 0)
            read_into(out_fd, result.out, options.read_limit);
        if (err_fd >= 0 && watched[1].revents != 0)
            read_into(err_fd, result.err, SIZE_MAX);
    }
    int status = 0;
    waitpid(child, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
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
