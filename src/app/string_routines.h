// The small string routines of names and paths that every part uses. A leaf:
// it includes nothing of the program.
#pragma once
#include <cstdint>

#ifdef _WIN32
constexpr const char* PATH_SEPARATORS = "/\\";   // Windows takes a backslash as one too
#else
constexpr const char* PATH_SEPARATORS = "/";
#endif

// Copies at most capacity - 1 bytes and always terminates (capacity > 0).
void copy_bounded(char* dest, const char* src, int32_t capacity);
void str_upper(char* text);
// Length of the folder part, separator included; each out, when given, gets its part.
int32_t split_path(const char* path, char* dir_out, char* name_out);
