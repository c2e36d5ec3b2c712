// Program entry: banner, usage text, command selection and the one run.
#pragma once
#include <cstdint>

#include "app/fatal.h"

extern const char* const BANNER;
extern const char* const USAGE_TEXT[];

// decoded_size_limit: a decoder stops after that many bytes of a member (a fuzz
// harness lowers it; the program decodes every size in full).
int deded_main(int argc, char** argv, uint64_t decoded_size_limit = UINT64_MAX);
// deded's form of a fatal error: a line break, the message, a line break on
// standard output; the exit status to end with.
int report_fatal(const FatalError& error, int32_t tally);
void print_usage();
