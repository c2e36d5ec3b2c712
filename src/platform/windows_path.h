// How a stored name becomes a Windows path: one rule for every program here.
#pragma once
#ifdef _WIN32
#include <string>
#include <vector>

// The name in wide characters: as UTF-8 when it is valid UTF-8 (as every name
// typed on the command line is, from wmain), else byte by byte in code page 437,
// the DOS one. '/' becomes '\'; a path too long for the classic limit is made
// absolute and given the \\?\ prefix, which lifts it.
std::wstring windows_path(const char* path);

// A stored name in wide characters by the same rule, separators and length untouched.
std::wstring windows_name(const char* path);

// Whether Windows opens a file name as a device in any folder: the part before
// the first dot, its trailing spaces dropped, is CON, NUL, COM1, or COM or LPT with
// a superscript digit...
bool is_windows_device(const std::wstring& name);

// wide in UTF-8, the form every name has inside the programs.
std::string utf8_of(const std::wstring& wide);
// wmain's arguments in UTF-8, and an argv over them that ends in a null.
struct Utf8Arguments {
    std::vector<std::string> texts;
    std::vector<char*> argv;
};
void take_arguments(int argc, wchar_t** wide_argv, Utf8Arguments& arguments);

// One argument of a command line as the C runtime's parser reads it back: quoted
// when it is empty or holds a blank or a quote, backslashes doubled only before a quote.
std::wstring quoted_argument(const std::wstring& argument);
#endif
