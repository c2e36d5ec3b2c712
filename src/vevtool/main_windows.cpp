// vevtool.exe: the command line comes in wide characters and is taken as UTF-8,
// the form every name has inside the program.
#ifdef _WIN32
#include "platform/windows_path.h"
#include "vevtool/jobs.h"

int wmain(int argc, wchar_t** wide_argv)
{
    Utf8Arguments arguments;
    take_arguments(argc, wide_argv, arguments);
    return run_command_line(argc, arguments.argv.data());
}
#endif
