// What extraction and test share, producing a member's bytes and judging its CRC:
// the reader's produce_member_bytes, member_crc_matches and print_crc_verdict.
#pragma once

#include "members/member_reader.h"
