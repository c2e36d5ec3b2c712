// Linux helpers: each is forked from the worker, so it begins with the worker's
// state and goes on with its walk.
#include "vevtool/helper_processes.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "app/fatal.h"
#include "vevtool/member_output.h"
#include "vevtool/options.h"
#include "vevtool/records.h"
#include "vevtool/core.h"

void* share_with_helpers(size_t bytes)
{
    void* shared = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    return shared == MAP_FAILED ? nullptr : shared;
}

void unshare_with_helpers(void* memory, size_t bytes)
{
    munmap(memory, bytes);
}

int64_t start_counting(const ArchiveJob&, WorkerShare* share)
{
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    // The pipes must reach their end when the worker's do; nothing buffered is flushed.
    close(fileno(data_out));
    close(fileno(message_out));
    fatal_reporting = FatalReporting{std::fopen("/dev/null", "w"), "", 0};
    core->output_byte_mirror = nullptr;
    try {
        count_work_ahead(share);
    } catch (const FatalError&) {
        // a damaged header ends only the count
    }
    _exit(0);
}

void stop_counting(int64_t counter)
{
    if (counter <= 0)
        return;
    kill(static_cast<pid_t>(counter), SIGKILL);
    while (waitpid(static_cast<pid_t>(counter), nullptr, 0) < 0 && errno == EINTR) {
    }
}

int walk_on_in_helper(const ArchiveJob&, SalvageProgress* progress, WorkerShare* share)
{
    pid_t pid = fork();
    if (pid < 0)
        return HELPER_NOT_STARTED;
    if (pid == 0) {
        output_path_mirror = share->member_path;
        // A forked process ends without the exit handlers of the one it was forked from.
        try {
            walk_on(progress, share);
        } catch (const FatalError& error) {
            report_fatal_error(error);
            std::fflush(nullptr);
            _exit(EXIT_ARCHIVE_UNREADABLE);
        }
        std::fflush(nullptr);
        _exit(0);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? HELPER_DONE : HELPER_FAILED;
}
