/*
 * Copies bytes that cannot be sought into an unlinked temporary file and hands them back as a
 * stream. Standard input can be read only once, so its copy, or the reason it failed, is kept in
 * statics behind a mutex, and later callers get a duplicate of that copy.
 */
#include "vevtool/spool.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "vevtool/options.h"
#include "vevtool/system_services.h"

FILE* spool_to_temporary(int fd, uint64_t limit, std::string& reason)
{
    keep_bytes_exact(fd);
    FILE* spool = open_temporary_file();
    if (spool == nullptr) {
        reason = std::string("Can't keep it in a temporary file: ") + std::strerror(errno);
        return nullptr;
    }
    char buffer[1 << 16];
    uint64_t kept = 0;
    while (true) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n < 0 && errno == EINTR)
            continue;
        // Checked before writing: with a limit of 100000, a block of 65536 is kept, and 40000 more
        // are refused. Exactly limit bytes pass.
        if (n > 0 && kept + static_cast<uint64_t>(n) > limit) {
            std::fclose(spool);
            reason = "more than " + std::to_string(limit) + " bytes from a pipe or device (see --spool-limit)";
            return nullptr;
        }
        // Flushing each block makes a full disk show up here, while the reason can still be
        // reported.
        if (n < 0 || std::fwrite(buffer, 1, static_cast<size_t>(n), spool) != static_cast<size_t>(n) ||
            std::fflush(spool) != 0) {
            // Taken before fclose, which may change errno.
            reason = std::string(n < 0 ? "Can't read file: " : "Can't keep it in a temporary file: ") +
                     std::strerror(errno);
            std::fclose(spool);
            return nullptr;
        }
        kept += static_cast<uint64_t>(n);
    }
    std::rewind(spool);
    return spool;
}

FILE* duplicate_standard_input_spool(std::string& reason)
{
    static std::mutex once;
    static FILE* spool = nullptr;
    static std::string failure;
    std::lock_guard<std::mutex> hold(once);
    if (spool == nullptr && failure.empty()) {
        spool = spool_to_temporary(0, options.spool_limit, failure);
        // An empty failure means "not tried yet", so a failed attempt must leave some text or
        // standard input would be read again.
        if (spool == nullptr && failure.empty())
            failure = "Can't read standard input";
    }
    if (spool == nullptr) {
        reason = failure;
        return nullptr;
    }
    // The caller may close its stream; the kept spool stays open for the next "-".
    const int copy = dup(fileno(spool));
    FILE* stream = copy >= 0 ? fdopen(copy, "rb") : nullptr;
    if (stream == nullptr) {
        reason = std::strerror(errno);
        if (copy >= 0)
            close(copy);
    }
    return stream;
}
