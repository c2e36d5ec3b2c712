#include "vevtool/spool.h"

#include <unistd.h>

#include <cerrno>

#include "vevtool/system_services.h"

FILE* spool_to_temporary(int fd)
{
    keep_bytes_exact(fd);
    FILE* spool = open_temporary_file();
    if (spool == nullptr)
        return nullptr;
    char buffer[1 << 16];
    while (true) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || std::fwrite(buffer, 1, static_cast<size_t>(n), spool) != static_cast<size_t>(n) ||
            std::fflush(spool) != 0) {
            int failure = errno;
            std::fclose(spool);
            errno = failure;
            return nullptr;
        }
    }
    std::rewind(spool);
    return spool;
}
