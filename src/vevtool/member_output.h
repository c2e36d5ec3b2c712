// One member written where extract puts it: a file below the current directory
// (the output folder), or standard output.
#pragma once

#include "vevtool/records.h"

// For the current member, whose data the archive stream stands at: fills status,
// reason and path; the stream ends past the member's data.
void extract_one_member(MemberRecord& member);
// The member's bytes checked only: status and reason.
void test_one_member(MemberRecord& member);
