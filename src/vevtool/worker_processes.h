// The parent's side of the workers: one process per archive, started, read and
// waited for. Linux forks them (worker_processes.cpp); Windows starts the
// program again with a hidden first argument that names the job and the handles
// it inherits (worker_processes_windows.cpp).
#pragma once
#include <cstddef>
#include <string>

#include "vevtool/worker_share.h"

constexpr int CHANNELS = 2;   // a worker's output: 0 data, 1 messages
constexpr int DATA = 0;
constexpr int MESSAGES = 1;
constexpr int STANDARD_OUTPUT = 1;   // descriptors of the parent's own output
constexpr int STANDARD_ERROR = 2;

// Readies the run of count workers, numbered as the archives of the command
// line: the memory shared with them, zeroed; null when there is none.
WorkerShare* prepare_workers(size_t count);
void release_workers(WorkerShare* shares, size_t count);
// Starts the worker of archive index (shares[index] is its own): empty, or why
// it could not start. With data_direct its data goes to standard output itself.
std::string start_worker(size_t index, const ArchiveJob& archive, bool data_direct);

struct WorkerOutput {
    size_t index;
    int channel;
    const char* bytes;   // valid until the next call of next_output
    size_t count;
};
// Waits up to timeout_ms (-1: without limit) for output of the running workers
// among first to end - 1, then gives what arrived, a piece a call; false once
// nothing more has, and the next call waits again.
bool next_output(size_t first, size_t end, int timeout_ms, WorkerOutput& piece);
// True once both channels of the worker have ended and it has been waited for.
bool reap_worker(size_t index);
// How a reaped worker ended: true with its exit status, or false with what ended it.
bool worker_exit_status(size_t index, int& status, std::string& cause);
// Ends a worker at once, output lost.
void stop_worker(size_t index);
// All of bytes to STANDARD_OUTPUT or STANDARD_ERROR; a reader that has gone
// ends the write, and the exit status still tells.
void write_standard(int fd, const char* bytes, size_t count);

#ifdef _WIN32
// When argv is the hidden call of a worker or helper, does that job and exits;
// otherwise keeps argv (UTF-8) for the workers' command lines.
void take_internal_call(int argc, char** argv);
#endif
