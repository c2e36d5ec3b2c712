// MSB-first bit input over a member's compressed bytes.
#pragma once
#include <cstdint>

// Invariant: the low (8 - spare_left) bits of peek equal the high (8 - spare_left)
// bits of spare, and the spare_left low bits of spare are the stream bits after peek.
struct BitReader {
    uint16_t peek;       // next 16 bits; bit 15 is consumed first
    uint8_t spare;       // last byte drawn, 0 once the member's bytes are used up
    int16_t spare_left;  // 0..8 low bits of spare not yet in peek
};

extern BitReader bit_reader;

void reset_bit_reader();
void skip_bits(int16_t n);          // n = 0..17
uint16_t read_bits(int16_t n);      // n = 0..16
