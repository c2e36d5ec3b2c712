// The end-of-run check of stdout on Windows. Output files are opened as handles
// and given descriptors by the C runtime, which keeps 0 to 2 for the standard
// streams; the Linux layer's stand-in descriptors have no counterpart here.
#ifdef _WIN32
#include "app/standard_output.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void close_standard_output()
{
    errno = 0;
    if (std::ferror(stdout) == 0 && std::fclose(stdout) == 0)
        return;
    std::fprintf(stderr, "deded: standard output: %s\n", std::strerror(errno != 0 ? errno : EIO));
    std::fflush(nullptr);
    std::_Exit(1);
}

}  // namespace

void watch_standard_output()
{
    std::atexit(close_standard_output);
}
#endif
