// One member written where extract puts it: a file below the current directory
// (the output folder), or standard output.
#pragma once
#include <cstddef>

#include "vevtool/records.h"

// For the current member, whose data the archive stream stands at: fills status,
// reason and path; the stream ends past the member's data.
void extract_one_member(MemberRecord& member);
// The member's bytes checked only: status and reason.
void test_one_member(MemberRecord& member);

constexpr const char* WRITE_FAILED_MESSAGE = "Can't write file. Disk full?";

// When set, extract copies each member's output path here (at most
// OUTPUT_PATH_MIRROR_SIZE bytes with the zero) before writing to it.
constexpr size_t OUTPUT_PATH_MIRROR_SIZE = 1024;
extern char* output_path_mirror;

// Closes the member's file that a fatal error left open, unless it is the sink's stream.
void close_member_file();
