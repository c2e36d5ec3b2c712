/*
 * Wraps descriptor calls so that short transfers are continued and calls interrupted by a signal
 * are repeated. Block reservation is a sequence sharing one slot: reserving stores the descriptor
 * there, the caller writes, and releasing or settling puts -1 back.
 */
#include "platform/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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
        // Zero is the end of the file. An error also just stops the loop, so the caller sees a
        // short count and not which of the two it was.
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
            // A write that returns 0 sets no errno, so a full disk is reported instead of a stale
            // value.
            if (error != nullptr)
                *error = n < 0 ? errno : ENOSPC;
            return false;
        }
        bytes += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

bool reserve_file_space(int descriptor, int64_t offset, int64_t length, ReleaseSlot* slot)
{
#if defined(__linux__) && !defined(__EMSCRIPTEN__)
    *slot = descriptor;   // before the blocks exist, so none escape
    // Keeping the size lets the unfilled blocks be recognised as those past the end: with 3 MiB
    // reserved from offset 0 and 1 MiB written, the size is 1 MiB and truncating to it frees the
    // other 2.
    if (fallocate(descriptor, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset), static_cast<off_t>(length)) == 0)
        return true;
    *slot = -1;
    return false;
#else
    (void)descriptor;
    (void)offset;
    (void)length;
    (void)slot;
    return false;
#endif
}

bool release_space_past_end(int descriptor, ReleaseSlot* slot)
{
    // Truncating to the same size drops the blocks kept past it. When that fails
    // the blocks stay reserved; the file's bytes are right either way.
    struct stat info;
    const bool released = fstat(descriptor, &info) == 0 && ftruncate(descriptor, info.st_size) == 0;
    if (slot != nullptr)
        *slot = -1;
    return released;
}

void settle_reserved_space(ReleaseSlot* slot)
{
    *slot = -1;
}
