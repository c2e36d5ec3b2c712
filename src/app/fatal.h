// The single way out on unrecoverable conditions, the failure tally and the spinner.
#pragma once
#include <cstdint>
#include <cstdio>

extern int32_t error_tally;      // failed members; 32 bits so it cannot wrap in practice
extern uint16_t spinner_index;   // 0..3, next character of SPINNER_CHARS

constexpr int FATAL_EXIT_STATUS = 1;

// Prints "\n", format (with text and error_tally), "\n" and exits with status 1.
// In fuzz builds it throws FatalExit instead, so the harness keeps running.
[[noreturn]] void fatal_error(const char* format, const char* text);

// as_typed, when given, is tried before path (see open_file_any_case).
FILE* open_or_fail(const char* path, const char* mode, const char* as_typed = nullptr);
void* alloc_or_fail(uint32_t size);
void release_block(void* block);
void progress_tick();
// The same bytes as count calls of progress_tick, in few writes.
void progress_ticks(uint32_t count);

#ifdef DEDED_FUZZ
struct FatalExit {};
// Frees blocks still taken when a fatal error unwound a decoder.
void release_all_blocks();
#endif
