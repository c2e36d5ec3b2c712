// Decoder for method 4: fixed unary-prefixed codes over a 26624-byte window.
#pragma once
#include <cstdint>

// decode_method_4 and its holder (m4_bits, m4_count) are the decoder's (decode/decoder.h).

constexpr int M4_MAX_LENGTH_PREFIX = 7;     // leading 1 bits of a length code
constexpr int M4_POSITION_FIELD_MIN = 9;    // field width after 0 leading 1 bits
constexpr int M4_POSITION_FIELD_MAX = 13;   // after 4 leading 1 bits, no 0 follows
constexpr int M4_POSITION_STEP = 1 << M4_POSITION_FIELD_MIN;
constexpr int M4_MATCH_BIAS = 2;            // a length value v > 0 is a match of v + 2 bytes
constexpr int M4_MAX_LENGTH_VALUE = 2 * ((1 << M4_MAX_LENGTH_PREFIX) - 1);   // 254
// Largest position value: 512 * (2^4 - 1) + 2^13 - 1.
constexpr int M4_MAX_POSITION =
    M4_POSITION_STEP * ((1 << (M4_POSITION_FIELD_MAX - M4_POSITION_FIELD_MIN)) - 1) +
    (1 << M4_POSITION_FIELD_MAX) - 1;
static_assert(M4_MAX_LENGTH_VALUE + M4_MATCH_BIAS == 256, "longest match is 256 bytes");
static_assert(M4_MAX_POSITION == 15871, "matches reach back at most 15872 bytes");

void decode_method_4();
