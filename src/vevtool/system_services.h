// What vevtool needs of the system beyond the platform layer: temporary files,
// the archive's kind of file, folders, shell patterns, the terminal and the
// processors. system_services.cpp for Linux, system_services_windows.cpp beside it.
#pragma once
#include <cstdio>
#include <string>

// A new temporary file open for binary reading and writing, gone once closed;
// null (errno set) when none can be made.
FILE* open_temporary_file();
// The archive at path, open for reading; null with the reason ("is a folder", or
// the system's words) when it cannot be.
FILE* open_archive_file(const std::string& path, std::string& reason);
// False when stream is known to read something other than a regular file: a
// pipe, FIFO, terminal or device, which cannot seek.
bool reads_regular_file(FILE* stream);
// Whatever stands at path, a link included (never followed).
bool entry_exists(const std::string& path);
// Makes dir the current folder; false (errno set) when it cannot.
bool enter_folder(const std::string& dir);
// Whether text matches the shell pattern as fnmatch(3) without flags matches it.
bool pattern_matches(const char* pattern, const char* text);
// Whether standard error is a terminal that the progress bar can be drawn on.
bool standard_error_is_terminal();
// Processors online, at least 1.
unsigned processor_count();
// Bytes through descriptor fd from now on exactly as they are: Windows's text
// mode would turn LF into CR LF on the way out and stop reading at a Ctrl-Z.
void keep_bytes_exact(int fd);
