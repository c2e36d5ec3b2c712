// pread on the stream's descriptor leaves the descriptor's offset and the stdio
// buffer as they were.
#include "platform/block_read.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

int is_plain_file(FILE* stream)
{
    int fd = fileno(stream);
    struct stat info;
    return fd >= 0 && fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

uint32_t read_file_at(FILE* stream, int64_t offset, uint8_t* buffer, uint32_t count)
{
    int fd = fileno(stream);
    uint32_t done = 0;
    while (done < count) {
        ssize_t n = pread(fd, buffer + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<uint32_t>(n);
    }
    return done;
}
