// The decoders of methods 1 to 3 and 4 in their plainest form: a bit reader that
// draws one byte at a time with getc, canonical codes kept as counts per length
// and walked one bit at a time, and a circular window written one byte after the
// other. They share no table code with the program, whose decoders must match
// them in everything observable; they are never linked into deded.
#pragma once
#include <cstdint>

namespace reference {

// The one-byte-at-a-time reader's state, the way it is left after each operation.
struct PlainBits {
    uint16_t peek;
    uint8_t spare;
    int16_t spare_left;
};
extern PlainBits plain_bits;
extern uint16_t m4_bits;
extern int16_t m4_count;

void reset_bit_reader();
void skip_bits(int16_t n);       // 0..17
uint16_t read_bits(int16_t n);   // 0..16

void decode_method_1_to_3();
void decode_method_4();

// Method 4's codes, one take at a time on m4_bits and m4_count.
uint32_t m4_length();     // 0 = literal follows, else a match of value + 2
uint32_t m4_position();
uint32_t m4_field(int n); // n = 1..13, the holder topped up first if fewer are held

// Back to the state at program start: every table and node zero.
void reset_tables();

// The program's decoder tables back to their state at program start as well, so
// that the two decoders begin alike wherever a test runs them.
void reset_program_tables();

}  // namespace reference
