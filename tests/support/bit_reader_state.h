// The spare byte of the one-byte reader, worked out from the program's block
// reader: the two readers must agree on it after every operation.
#pragma once
#include <cstdint>

#include "decode/bit_reader.h"

namespace vevkit {

// The byte the one-byte reader drew last (0 once nothing was left to draw), and
// how many of its low bits have not entered peek. Need 24 valid register bits.
uint8_t spare_of(const BitReader& br);
int16_t spare_left_of(const BitReader& br);

}  // namespace vevkit
