// Linux workers: each is forked, so it begins with the parent's state; it writes
// into pipes that the parent polls, and shares memory mapped before the fork.
#include "vevtool/worker_processes.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vevtool/worker.h"

namespace {

struct Worker {
    pid_t pid = -1;
    int pipes[CHANNELS] = {-1, -1};   // read ends, -1 once at their end
    int wait_status = 0;
};

std::vector<Worker> workers;
WorkerShare* worker_shares = nullptr;

// The pipes that the last poll found ready, taken a call of next_output each.
std::vector<std::pair<size_t, int>> ready;
// Next entry of ready to read; 0 also tells next_output to poll anew.
size_t next_ready = 0;

void close_pair(int pair[2])
{
    for (int k = 0; k < 2; k++) {
        if (pair[k] >= 0)
            close(pair[k]);
    }
}

// Runs in the child and leaves through std::exit, which flushes the two channel streams.
[[noreturn]] void run_forked_worker(size_t index, const ArchiveJob& archive, int data_fd, int message_fd)
{
    // The other jobs' pipes are the parent's business.
    for (const Worker& other : workers) {
        for (int c = 0; c < CHANNELS; c++) {
            if (other.pipes[c] >= 0)
                close(other.pipes[c]);
        }
    }
    // The ignored SIGPIPE of prepare_workers is inherited over fork; with the default back, a
    // worker whose reader has gone ends by the signal.
    signal(SIGPIPE, SIG_DFL);
    WorkerShare* share = &worker_shares[index];
    FILE* data = fdopen(data_fd, "w");
    FILE* messages = fdopen(message_fd, "w");
    FILE* fatal_stream = fmemopen(share->fatal_message, FATAL_MESSAGE_SIZE - 1, "w");
    std::exit(run_worker(archive, share, data, messages, fatal_stream));
}

std::string signal_message(int signal_number)
{
    return "worker ended by signal " + std::to_string(signal_number) + " (" + strsignal(signal_number) + ")";
}

}  // namespace

WorkerShare* prepare_workers(size_t count)
{
    workers.assign(count, Worker());
    // Must come before the first fork: children inherit the mapping, and MAP_SHARED lets the
    // parent see what they write.
    void* shared = mmap(nullptr, sizeof(WorkerShare) * count, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS,
                        -1, 0);
    if (shared == MAP_FAILED)
        return nullptr;
    worker_shares = static_cast<WorkerShare*>(shared);
    // A reader of our output that goes away must not kill us before the status.
    signal(SIGPIPE, SIG_IGN);
    return worker_shares;
}

void release_workers(WorkerShare* shares, size_t count)
{
    munmap(shares, sizeof(WorkerShare) * count);
}

std::string start_worker(size_t index, const ArchiveJob& archive, bool data_direct)
{
    Worker& worker = workers[index];
    int fds[CHANNELS][2] = {{-1, -1}, {-1, -1}};
    // The read end stays -1 here, so next_output never polls this channel and reap_worker counts
    // it as ended.
    if (data_direct)
        fds[DATA][1] = dup(STDOUT_FILENO);
    if ((data_direct ? fds[DATA][1] < 0 : pipe(fds[DATA]) != 0) || pipe(fds[MESSAGES]) != 0) {
        close_pair(fds[DATA]);
        return std::strerror(errno);
    }
    if (!data_direct)
        fcntl(fds[DATA][0], F_SETPIPE_SZ, PIPE_BUFFER_SIZE);   // where allowed; a smaller pipe works too
    // Bytes still buffered at the fork would be copied into the child and written a second time
    // when it exits.
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        // Saved first, as the closes may change errno.
        int failure = errno;
        close_pair(fds[DATA]);
        close_pair(fds[MESSAGES]);
        return std::strerror(failure);
    }
    if (pid == 0) {
        if (!data_direct)
            close(fds[DATA][0]);
        close(fds[MESSAGES][0]);
        run_forked_worker(index, archive, fds[DATA][1], fds[MESSAGES][1]);
    }
    // A pipe ends only when its last write end is closed, so the parent must drop its own, also
    // before a later fork copies them.
    close(fds[DATA][1]);
    close(fds[MESSAGES][1]);
    worker.pid = pid;
    worker.pipes[DATA] = fds[DATA][0];
    worker.pipes[MESSAGES] = fds[MESSAGES][0];
    return "";
}

// One poll serves a round of calls: if three pipes have bytes, three calls return a piece each and
// the fourth returns false. Each read overwrites the same static buffer.
bool next_output(size_t first, size_t end, int timeout_ms, WorkerOutput& piece)
{
    static char buffer[PIPE_BUFFER_SIZE];
    if (next_ready == 0) {
        std::vector<pollfd> watched;
        std::vector<std::pair<size_t, int>> owners;
        for (size_t i = first; i < end; i++) {
            for (int c = 0; c < CHANNELS; c++) {
                if (workers[i].pipes[c] >= 0) {
                    watched.push_back(pollfd{workers[i].pipes[c], POLLIN, 0});
                    owners.emplace_back(i, c);
                }
            }
        }
        ready.clear();
        // With nothing to watch, a timeout of -1 would block for good.
        if (!watched.empty() && poll(watched.data(), watched.size(), timeout_ms) > 0) {
            for (size_t k = 0; k < watched.size(); k++) {
                // A hang-up without data sets POLLHUP, not POLLIN; it must be read too, so that
                // the end is found.
                if (watched[k].revents != 0)
                    ready.push_back(owners[k]);
            }
        }
    }
    while (next_ready < ready.size()) {
        size_t index = ready[next_ready].first;
        int channel = ready[next_ready].second;
        next_ready++;
        int& pipe_fd = workers[index].pipes[channel];
        ssize_t n = read(pipe_fd, buffer, sizeof buffer);
        // The pipe stays open, so a later poll reports it again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            close(pipe_fd);
            pipe_fd = -1;
            continue;
        }
        piece = WorkerOutput{index, channel, buffer, static_cast<size_t>(n)};
        return true;
    }
    next_ready = 0;
    return false;
}

// Both pipes must have ended before the blocking waitpid, since a worker stuck on a full pipe
// would not exit.
bool reap_worker(size_t index)
{
    Worker& worker = workers[index];
    if (worker.pipes[DATA] >= 0 || worker.pipes[MESSAGES] >= 0)
        return false;
    while (waitpid(worker.pid, &worker.wait_status, 0) < 0 && errno == EINTR) {
    }
    return true;
}

// Reads what reap_worker stored. After stop_worker, signal 9 leaves status untouched and puts
// "worker ended by signal 9" with its description in cause.
bool worker_exit_status(size_t index, int& status, std::string& cause)
{
    int wait_status = workers[index].wait_status;
    if (WIFEXITED(wait_status)) {
        status = WEXITSTATUS(wait_status);
        return true;
    }
    if (WIFSIGNALED(wait_status))
        cause = signal_message(WTERMSIG(wait_status));
    return false;
}

// Only for a worker started and not yet reaped: once waited for, its pid may belong to another
// process. It still needs reaping.
void stop_worker(size_t index)
{
    kill(workers[index].pid, SIGKILL);
}

// A write may take only part: of 10 bytes with 4 taken, the loop goes on with the other 6.
void write_standard(int fd, const char* bytes, size_t count)
{
    while (count > 0) {
        ssize_t n = write(fd, bytes, count);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        bytes += n;
        count -= static_cast<size_t>(n);
    }
}
