// Test of one member (command T).
#pragma once
#include <cstdint>

int16_t test_member();
// Runs the copy or decoder that the member's method needs.
void produce_member_bytes();
// "CRC OK" or "CRC error!" for the member just produced; an error counts.
void print_crc_verdict();
