// What extraction and test share: producing a member's bytes and judging its CRC.
#pragma once

// Runs the copy or decoder that the member's method needs.
void produce_member_bytes();
// Whether running_crc, after the member's bytes, matches the stored member_crc.
bool member_crc_matches();
// "CRC OK" or "CRC error!" for the member just produced; an error counts.
void print_crc_verdict();
