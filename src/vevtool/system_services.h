// What vevtool needs of the system beyond the platform layer: temporary files,
// the archive's kind of file, folders, shell patterns, the terminal, processors,
// descriptors and the signals that stop a run. system_services.cpp for Linux,
// system_services_windows.cpp beside it.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

// A new temporary file (under TMPDIR, else the system's folder for them) open
// for binary reading and writing, gone once closed; null (errno set) when none
// can be made.
FILE* open_temporary_file();
// The same, but kept in memory where the system can: for bytes known to be few.
FILE* open_memory_file();
// A stream for writing whose first limit bytes go on to into and the rest
// nowhere; null where the system has no such streams.
FILE* open_prefix_stream(FILE* into, uint64_t limit);
// The archive at path, open for reading; null with the reason ("is a folder", or
// the system's words) when it cannot be.
FILE* open_archive_file(const std::string& path, std::string& reason);
// False when stream is known to read something other than a regular file: a
// pipe, FIFO, terminal or device, which cannot seek.
bool reads_regular_file(FILE* stream);
// Whatever stands at path, a link included (never followed).
bool entry_exists(const std::string& path);
// dir in a form that names the same folder from anywhere on this system: on
// Windows a drive-relative -o (D:, C:out) is made whole from that drive's current
// folder, which create_directories cannot do. Elsewhere dir itself.
std::string whole_folder_path(const std::string& dir);
// Makes dir the current folder; false (errno set) when it cannot.
bool enter_folder(const std::string& dir);
// path as it names the same file once the current folder has changed.
std::string path_from_here(const std::string& path);
// Whether text matches the shell pattern as fnmatch(3) without flags matches it.
bool pattern_matches(const char* pattern, const char* text);
// Whether standard error is a terminal that the progress bar can be drawn on.
bool standard_error_is_terminal();
// Processors the process may run on (its affinity mask), at least 1.
unsigned processor_count();
// Descriptors the process may still open, roughly; a large number where unlimited.
unsigned descriptors_left();
unsigned long process_id();
// One memory arena for all threads: the threads allocate little, and an arena
// each costs more memory than the contention it saves.
void share_one_memory_arena();
// Bytes through descriptor fd from now on exactly as they are: Windows's text
// mode would turn LF into CR LF on the way out and stop reading at a Ctrl-Z.
void keep_bytes_exact(int fd);
// Cuts the file at path back to size bytes (a continued part that failed).
void cut_file_back(const std::string& path, int64_t size);
// Whether standard output is a pipe whose reader has gone.
bool standard_output_closed();

// The signals that stop a run (SIGINT, SIGTERM, SIGHUP; those the run was started
// with ignored stay ignored): caught into a flag that stopping_signal reads.
void catch_stopping_signals();
// 0, or the signal that asked the run to stop.
int stopping_signal();
// The name of a signal for a message ("Interrupt").
std::string signal_description(int signal_number);
// Threads started while the signals are held get none of them, so that their
// system calls are never interrupted; the main thread then releases them.
void hold_stopping_signals();
void release_stopping_signals();
// A reader of standard output that has gone makes a write fail (EPIPE) instead
// of ending the process, which then ends as that signal would: die_of_closed_output.
void ignore_closed_output_signal();
[[noreturn]] void die_of_closed_output();
// Ends the process at once with status, whatever its threads are doing.
[[noreturn]] void end_process_now(int status);
// Writes all of bytes to descriptor fd (1 or 2); 0 or the errno of the failure.
// A stopping signal cuts it short with EINTR.
int write_standard(int fd, const char* bytes, size_t count);
