// How a stored name becomes a Windows path: one rule for every program here.
#pragma once
#ifdef _WIN32
#include <string>

// The name in wide characters: as UTF-8 when it is valid UTF-8, else byte by byte
// in code page 437, the DOS one; a name typed on the command line is in the
// system's ANSI code page instead. '/' becomes '\'; a path too long for the
// classic limit is made absolute and given the \\?\ prefix, which lifts it.
std::wstring windows_path(const char* path, bool typed = false);

// A stored name in wide characters by the same rule, separators and length untouched.
std::wstring windows_name(const char* path);

// Whether Windows opens a file name as a device in any folder: the part before
// the first dot, its trailing spaces dropped, is CON, NUL, COM1, or COM or LPT with
// a superscript digit...
bool is_windows_device(const std::wstring& name);

// One argument of a command line as the C runtime's parser reads it back: quoted
// when it is empty or holds a blank or a quote, backslashes doubled only before a quote.
std::wstring quoted_argument(const std::wstring& argument);
#endif
