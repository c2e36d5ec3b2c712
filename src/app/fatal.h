// The single way out on unrecoverable conditions, the failure tally, and the
// open and allocation wrappers that take it on failure.
#pragma once
#include <cstdint>
#include <cstdio>

extern int32_t error_tally;      // failed members; 32 bits so it cannot wrap in practice

constexpr int FATAL_EXIT_STATUS = 1;

// How fatal_error reports. The front end sets it once at start-up; the default
// is deded's console form.
struct FatalReporting {
    bool console_form;     // true: "\n", the message, "\n" on stdout
    FILE* stream;          // otherwise: prefix, the message and "\n" here (null: stderr)
    const char* prefix;
    int exit_status;
};
extern FatalReporting fatal_reporting;

// Reports format (with text and error_tally) as fatal_reporting says and exits
// with its status. In fuzz builds it throws FatalExit instead, so the harness
// keeps running.
[[noreturn]] void fatal_error(const char* format, const char* text);

// as_typed, when given, is tried before path (see open_file_any_case).
FILE* open_or_fail(const char* path, const char* mode, const char* as_typed = nullptr);
void* alloc_or_fail(uint32_t size);
void release_block(void* block);

#ifdef DEDED_FUZZ
struct FatalExit {};
// Frees blocks still taken when a fatal error unwound a decoder.
void release_all_blocks();
#endif
