#include "app/standard_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void close_standard_output()
{
    bool failed = std::ferror(stdout) != 0;
    errno = 0;
    if (std::fclose(stdout) != 0)
        failed = true;
    if (!failed)
        return;
    // A stream error from an earlier write whose data is gone leaves errno unset.
    int reason = errno != 0 ? errno : EIO;
    std::fprintf(stderr, "deded: standard output: %s\n", std::strerror(reason));
    std::fflush(nullptr);   // extracted files keep what was written to them
    _exit(1);
}

// With descriptor 1 or 2 closed the first files opened would take its place and
// receive console text; a stand-in keeps it taken.
void hold_descriptor(int fd, int flags)
{
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
        return;
    int stand_in = open("/dev/null", flags);
    if (stand_in >= 0 && stand_in != fd) {
        dup2(stand_in, fd);
        close(stand_in);
    }
}

}  // namespace

void watch_standard_output()
{
    // Read-only for stdout, so its writes still fail and the loss is reported.
    hold_descriptor(STDOUT_FILENO, O_RDONLY);
    hold_descriptor(STDERR_FILENO, O_WRONLY);
    std::atexit(close_standard_output);
}
