// vevtool: VEV archives for scripts, integrators and collections, on deded's core.
#include <cstdio>

#include "platform/file_io.h"
#include "vevtool/jobs.h"
#include "vevtool/options.h"

int main(int argc, char** argv)
{
    ignore_file_size_signal();   // a file too large fails as a write does on a full disk
    int status = parse_command_line(argc, argv);
    if (status < 0)
        status = run_archives();
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        std::fputs("vevtool: standard output: write error\n", stderr);
        if (status < EXIT_ARCHIVE_UNREADABLE)
            status = EXIT_ARCHIVE_UNREADABLE;
    }
    return status;
}
