// MSB-first bit input over a member's compressed bytes: the records are in
// bit_register.h, the routines (reset_bit_reader, skip_bits, read_bits,
// fill_bit_block, refill_bits, stop_bit_reader) are the decoder's.
#pragma once

#include "decode/bit_register.h"
#include "decode/decoder.h"
