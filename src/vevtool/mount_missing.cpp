// Builds without libfuse3 (Windows, cross builds): the command is known, and says why it cannot run.
#include <cstdio>

#include "vevtool/mount.h"
#include "vevtool/options.h"

int run_mount()
{
    std::fputs("vevtool: not built with mount (libfuse3 was not found when it was built)\n", stderr);
    return EXIT_USAGE;
}
