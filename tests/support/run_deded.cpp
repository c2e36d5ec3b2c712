/*
 * Runs a program in a forked child and collects what it writes. Between fork and exec the child
 * sets up its standard streams, signals, limits and directory; meanwhile the parent polls the
 * pipes, sends a signal if asked, and reaps the child once both pipes are closed. Each side must
 * close the pipe ends it does not use, or the end of output would not show. Temporary directories
 * for such runs are made and removed here too.
 */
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
// Without a slash in the name, execvp looks it up in PATH.
#define DEDED_BINARY "deded"
#endif
// A cross build's deded runs through its emulator (words split at spaces), not binfmt.
#ifndef DEDED_RUN_PREFIX
#define DEDED_RUN_PREFIX ""
#endif

namespace vevkit {

// Reads what has arrived, up to limit bytes in all; at the end of the output, or
// at the limit when close_at_limit, the pipe is closed.
static void read_into(int& fd, std::string& into, size_t limit, bool close_at_limit = true)
{
    char buffer[65536];
    size_t room = limit - std::min(limit, into.size());
    ssize_t n = read(fd, buffer, std::min(sizeof buffer, room));
    if (n > 0)
        into.append(buffer, static_cast<size_t>(n));
    // With no room left, read is asked for 0 bytes and returns 0, which is not the end of the
    // output; hence the test of room.
    if (n < 0 || (n == 0 && room > 0) || (close_at_limit && into.size() >= limit)) {
        close(fd);
        fd = -1;
    }
}

// A pipe that already holds bytes and whose writing end is closed.
static int pipe_holding(const std::string& bytes)
{
    int fds[2];
    if (pipe(fds) != 0)
        throw std::runtime_error("pipe");
    // Nobody reads yet, so a write larger than the pipe would block for good.
    if (bytes.size() > 65536 || write(fds[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        throw std::runtime_error("stdin bytes do not fit a pipe");
    close(fds[1]);
    return fds[0];
}

// Standard output of the child, as options ask.
static void redirect_stdout(const RunOptions& options, int pipe_end)
{
    switch (options.stdout_to) {
    case Stdout::Pipe:
        dup2(pipe_end, 1);
        break;
    case Stdout::DevFull:
        dup2(open("/dev/full", O_WRONLY), 1);
        break;
    case Stdout::Closed:
        close(1);
        break;
    case Stdout::ReaderGone: {
        int fds[2];
        if (pipe(fds) != 0)
            _exit(127);
        // The pipe was made after the fork, so no other process holds its reading end and a write
        // raises SIGPIPE.
        close(fds[0]);
        dup2(fds[1], 1);
        close(fds[1]);
        break;
    }
    case Stdout::File:
        dup2(open(options.stdout_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666), 1);
        break;
    }
}

// A pipe that cannot be made throws; a setup step that the child finds failed ends it with status
// 127, as does a failed exec.
RunResult run_deded(const std::string& dir, const std::vector<std::string>& args, const RunOptions& options)
{
    int out_fds[2], err_fds[2] = {-1, -1};
    if (pipe(out_fds) != 0 || (options.capture_stderr && pipe(err_fds) != 0))
        throw std::runtime_error("pipe");
    const int in_fd = options.stdin_pipe ? pipe_holding(options.stdin_bytes) : -1;
    // One page of pipe: a run that has more to write than signal_after and two
    // pages (the pipe's and its own buffer's) is surely still at work when signalled.
    if (options.send_signal != 0)
        fcntl(out_fds[0], F_SETPIPE_SZ, 4096);
    pid_t child = fork();
    if (child == 0) {
        redirect_stdout(options, out_fds[1]);
        if (options.capture_stderr)
            dup2(err_fds[1], 2);
        if (in_fd >= 0)
            dup2(in_fd, 0);
        // Opened before chdir, so a relative path starts from the caller's directory, not from
        // dir. It replaces a stdin pipe set just above.
        if (!options.stdin_path.empty()) {
            int input = open(options.stdin_path.c_str(), O_RDONLY);
            if (input < 0 || dup2(input, 0) < 0)
                _exit(127);
            close(input);
        }
        // If the child kept the reading end of its own stdout pipe, it would get no SIGPIPE after
        // the parent closes at read_limit.
        for (int fd : {out_fds[0], out_fds[1], err_fds[0], err_fds[1], in_fd})
            if (fd > 2)
                close(fd);
        // As from a shell, whatever the test runner does.
        for (int caught : {SIGPIPE, SIGINT, SIGTERM, SIGXFSZ})
            signal(caught, SIG_DFL);
        if (options.file_size_limit >= 0) {
            struct rlimit limit = {static_cast<rlim_t>(options.file_size_limit),
                                   static_cast<rlim_t>(options.file_size_limit)};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        // A pending alarm survives exec.
        if (options.timeout_seconds > 0)
            alarm(options.timeout_seconds);
        if (chdir(dir.c_str()) != 0)
            _exit(127);
        std::vector<std::string> copies;
        std::istringstream prefix(DEDED_RUN_PREFIX);
        for (std::string word; prefix >> word;)
            copies.push_back(word);
        copies.push_back(options.program.empty() ? DEDED_BINARY : options.program);
        copies.insert(copies.end(), args.begin(), args.end());
        // argv points into the strings of copies, so copies must be complete first: a later
        // push_back could move them.
        std::vector<char*> argv;
        for (std::string& a : copies)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    // While the parent held a writing end, read would not report the end and the loop below would
    // not finish.
    close(out_fds[1]);
    if (options.capture_stderr)
        close(err_fds[1]);
    if (in_fd >= 0)
        close(in_fd);
    RunResult result;
    int out_fd = out_fds[0], err_fd = err_fds[0];
    // With no signal to send this starts true, and reading goes up to read_limit from the start.
    bool signalled = options.send_signal == 0;
    while (out_fd >= 0 || err_fd >= 0) {
        // poll skips negative descriptors, so a closed or uncaptured stream needs no special case.
        struct pollfd watched[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
        if (poll(watched, 2, -1) < 0)
            continue;
        // Any event counts, not just POLLIN: a hang-up can come alone, and the read then finds the
        // end.
        if (out_fd >= 0 && watched[0].revents != 0) {
            if (signalled)
                read_into(out_fd, result.out, options.read_limit);
            else
                read_into(out_fd, result.out, options.signal_after, false);
        }
        // With signal_after 100, reading pauses at 100 bytes, the signal goes out, and later
        // rounds read the rest. A run that ends with fewer bytes gets no signal.
        if (!signalled && result.out.size() >= options.signal_after) {
            kill(child, options.send_signal);
            signalled = true;
        }
        if (err_fd >= 0 && watched[1].revents != 0)
            read_into(err_fd, result.err, SIZE_MAX);
    }
    int status = 0;
    // Waiting comes after the pipes are drained or closed; earlier, a child blocked on a full pipe
    // would not exit.
    waitpid(child, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return result;
}

TempDir::TempDir()
{
    // An array and not a pointer to a literal, since mkdtemp writes the chosen name over the X's.
    char pattern[] = "/tmp/deded-test-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        throw std::runtime_error("mkdtemp");
    path_ = pattern;
}

TempDir::~TempDir()
{
    // The error code form keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace vevkit
