// Sliding-window decoder shared by methods 1, 2 and 3.
#pragma once
#include <cstdint>

constexpr uint16_t MATCH_SYMBOL_BASE = 253;   // symbol s >= 256 is a match of s - 253 bytes

// Decodes the current member (member_header.original_size bytes, or up to 255 more
// after a final match) into write_output, drawing at most packed_remaining bytes.
void decode_method_1_to_3();
