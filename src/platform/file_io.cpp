#include "platform/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

int plain_file_descriptor(FILE* stream)
{
    int fd = fileno(stream);
    struct stat info;
    return fd >= 0 && fstat(fd, &info) == 0 && S_ISREG(info.st_mode) ? fd : -1;
}

bool stream_can_seek(FILE* stream)
{
    int fd = fileno(stream);   // -1 for a stream in memory, which seeks
    return fd < 0 || lseek(fd, 0, SEEK_CUR) >= 0;
}

size_t read_file_at(int descriptor, int64_t offset, uint8_t* buffer, size_t count)
{
    size_t done = 0;
    while (done < count) {
        ssize_t n = pread(descriptor, buffer + done, count - done, static_cast<off_t>(offset + static_cast<int64_t>(done)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    return done;
}

int64_t file_size(int descriptor)
{
    struct stat info;
    return fstat(descriptor, &info) == 0 ? static_cast<int64_t>(info.st_size) : -1;
}

bool write_file(int descriptor, const uint8_t* bytes, size_t count, int* error)
{
    while (count > 0) {
        ssize_t n = write(descriptor, bytes, count);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (error != nullptr)
                *error = n < 0 ? errno : ENOSPC;
            return false;
        }
        bytes += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

namespace {

// The file whose blocks past its end a signal gives back, or -1.
volatile sig_atomic_t descriptor_to_release = -1;

}  // namespace

#if defined(__linux__) && !defined(__EMSCRIPTEN__)
namespace {

// The signals whose default ends the process and that a user, a terminal or a
// reader that left sends in the middle of a copy. SIGKILL cannot be caught.
const int ENDING_SIGNALS[] = {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM};

// fstat and ftruncate are safe in a handler.
void release_then_end(int signal_number)
{
    const int descriptor = descriptor_to_release;
    if (descriptor >= 0)
        release_space_past_end(descriptor);
    // Blocked while the handler runs, the signal ends the process on its return.
    signal(signal_number, SIG_DFL);
    raise(signal_number);
}

// Only signals left at their default are taken: one ignored by whoever started
// the program (nohup's SIGHUP, a background job's SIGINT) stays ignored, and a
// handler of the process's own stays.
bool catch_ending_signals()
{
    struct sigaction action = {};
    action.sa_handler = release_then_end;
    sigemptyset(&action.sa_mask);
    for (int ending : ENDING_SIGNALS)
        sigaddset(&action.sa_mask, ending);
    for (int ending : ENDING_SIGNALS) {
        struct sigaction current;
        if (sigaction(ending, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0 &&
            current.sa_handler == SIG_DFL)
            sigaction(ending, &action, nullptr);
    }
    return true;
}

}  // namespace
#endif

bool reserve_file_space(int descriptor, int64_t offset, int64_t length)
{
#if defined(__linux__) && !defined(__EMSCRIPTEN__)
    static const bool caught = catch_ending_signals();
    (void)caught;
    descriptor_to_release = descriptor;   // before the blocks exist, so none escape
    if (fallocate(descriptor, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset), static_cast<off_t>(length)) == 0)
        return true;
    descriptor_to_release = -1;
    return false;
#else
    (void)descriptor;
    (void)offset;
    (void)length;
    return false;
#endif
}

bool release_space_past_end(int descriptor)
{
    // Truncating to the same size drops the blocks kept past it. When that fails
    // the blocks stay reserved; the file's bytes are right either way.
    struct stat info;
    const bool released = fstat(descriptor, &info) == 0 && ftruncate(descriptor, info.st_size) == 0;
    descriptor_to_release = -1;
    return released;
}

void settle_reserved_space()
{
    descriptor_to_release = -1;
}

void ignore_file_size_signal()
{
    signal(SIGXFSZ, SIG_IGN);
}
