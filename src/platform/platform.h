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
// The files that no output may be opened on: the archive being read, and the file
// behind standard output, whose console text would be mixed into the member's bytes.
struct GuardedFile {
    bool set;
    uint64_t device;   // Windows: the volume serial number
    uint64_t inode;    // Windows: the file index
};
struct OutputGuards {
    GuardedFile files[3] = {};   // the archive, standard output, and standard error where asked
};
// Output files are never opened on the file that stream reads, nor on the file
// behind standard output (null: on neither).
void protect_from_output(OutputGuards& guards, FILE* stream);
// Opens an output file ("wb", "w", "r+b", "r+") only as a regular file, never
// through a symbolic link at any component, never on a protected file, never
// through a second hard link. The "w" modes replace a symbolic link, or a file
// with other names, at path by a new file; the "r+" modes refuse them; anything
// else that is not a regular file is refused unopened.
FILE* open_output_file(const char* path, const char* mode, const OutputGuards& guards);
int path_exists(const char* path);
// Adds the file behind standard error to the guarded files, for a front end that
// writes its messages there while members are written.
void guard_standard_error(OutputGuards& guards);
// Files written whole before they take their name. create_output_file makes path
// by an exclusive create, never through a link at any folder component; null
// (EEXIST) when anything stands there. rename_output_file then gives it the name
// to: over what stands there when replace is set (never over a guarded file or a
// folder), else only when nothing does (EEXIST). 0 or an errno value.
FILE* create_output_file(const char* path, const char* mode);
int rename_output_file(const char* from, const char* to, bool replace, const OutputGuards& guards);
// Removes the file at path, never through a link at a folder component; 0 or an errno value.
int remove_output_file(const char* path);
// Creates the directory, never below a symbolic link.
int make_dir(const char* path);
// 1 when path is a folder itself (not a link to one), else 0.
int folder_exists(const char* path);
// The last packed time converted: the members of an archive mostly share a few
// times, and the conversion looks at the zone rules each time.
struct TimeCache {
    bool converted = false;
    uint32_t packed = 0;
    int64_t when = 0;
};
// The moment of DOS words read as local time; false when they name none (Linux
// only: for vevtool mount).
bool local_time_of_dos(uint16_t dos_date, uint16_t dos_time, int64_t& when);
// Sets the modification time of an open file from DOS words; 0 or an error code.
int set_file_time(FILE* stream, uint16_t dos_date, uint16_t dos_time, TimeCache& cache);
// The same for a folder, by path; a symbolic link at path is not followed.
int set_folder_time(const char* path, uint16_t dos_date, uint16_t dos_time, TimeCache& cache);
// Applies a DOS attribute word to an open output file: read-only clears every
// write permission bit.
int set_file_attributes(FILE* stream, uint16_t attributes);
