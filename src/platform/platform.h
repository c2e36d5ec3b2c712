// Thin layer over the system services (Linux or Windows) that stand in for the DOS ones.
#pragma once
#include <cstdint>
#include <cstdio>

#include "platform/dos_time.h"

// The attribute bits of a DOS attribute word.
constexpr uint16_t DOS_ATTR_READ_ONLY = 0x01;
constexpr uint16_t DOS_ATTR_HIDDEN = 0x02;
constexpr uint16_t DOS_ATTR_SYSTEM = 0x04;
constexpr uint16_t DOS_ATTR_ARCHIVE = 0x20;

FILE* open_file(const char* path, const char* mode);
// Opens the archive: as_typed exactly, else path exactly, else as_typed with each
// component matched without regard to ASCII case, every match in turn (the typed
// form first, then the others in byte order) until the whole path is found.
// A directory is never taken: it is no archive.
FILE* open_file_any_case(const char* as_typed, const char* path, const char* mode);
// Output files are never opened on the file that stream reads, nor on the file
// behind standard output (null: on neither).
void protect_from_output(FILE* stream);
// Opens an output file ("wb", "w", "r+b", "r+") only as a regular file, never
// through a symbolic link at any component, never on a protected file, never
// through a second hard link. The "w" modes replace a symbolic link, or a file
// with other names, at path by a new file; the "r+" modes refuse them; anything
// else that is not a regular file is refused unopened.
FILE* open_output_file(const char* path, const char* mode);
int path_exists(const char* path);
// Creates the directory, never below a symbolic link.
int make_dir(const char* path);
// Sets the modification time of an open file from DOS words; 0 or an error code.
int set_file_time(FILE* stream, uint16_t dos_date, uint16_t dos_time);
// Applies a DOS attribute word to an open output file: read-only clears every
// write permission bit.
int set_file_attributes(FILE* stream, uint16_t attributes);
