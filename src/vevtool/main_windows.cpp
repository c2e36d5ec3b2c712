// vevtool.exe: the command line comes in wide characters and is taken as UTF-8,
// the form every name has inside the program.
#ifdef _WIN32
#include <windows.h>

#include <string>
#include <vector>

#include "vevtool/jobs.h"

int wmain(int argc, wchar_t** wide_argv)
{
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; i++) {
        int length = WideCharToMultiByte(CP_UTF8, 0, wide_argv[i], -1, nullptr, 0, nullptr, nullptr);
        std::string argument(length > 0 ? static_cast<size_t>(length) : 1, '\0');
        if (length > 0)
            WideCharToMultiByte(CP_UTF8, 0, wide_argv[i], -1, &argument[0], length, nullptr, nullptr);
        argument.pop_back();
        arguments.push_back(argument);
    }
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(&argument[0]);
    argv.push_back(nullptr);
    return run_command_line(argc, argv.data());
}
#endif
