// Sliding-window decoder shared by methods 1, 2 and 3.
#pragma once
#include <cstdint>

constexpr uint16_t MATCH_SYMBOL_BASE = 253;   // symbol s >= 256 is a match of s - 253 bytes

// decode_method_1_to_3 is the decoder's (decode/decoder.h).
