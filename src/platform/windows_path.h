// How a stored name becomes a Windows path: one rule for every program here.
#pragma once
#ifdef _WIN32
#include <string>

// The name in wide characters: as UTF-8 when it is valid UTF-8, else byte by byte
// in code page 437, the DOS one; a name typed on the command line is in the
// system's ANSI code page instead. '/' becomes '\'; a path too long for the
// classic limit is made absolute and given the \\?\ prefix, which lifts it.
std::wstring windows_path(const char* path, bool typed = false);

// One argument of a command line as the C runtime's parser reads it back: quoted
// when it is empty or holds a blank or a quote, backslashes doubled only before a quote.
std::wstring quoted_argument(const std::wstring& argument);
#endif
