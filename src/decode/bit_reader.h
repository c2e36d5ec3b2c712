// MSB-first bit input over a member's compressed bytes.
#pragma once
#include <cstdint>
#include <cstdio>

// Invariant: the low (8 - spare_left) bits of peek equal the high (8 - spare_left)
// bits of spare, and the spare_left low bits of spare are the stream bits after peek.
struct BitReader {
    uint16_t peek;       // next 16 bits; bit 15 is consumed first
    uint8_t spare;       // last byte drawn, 0 once the member's bytes are used up
    int16_t spare_left;  // 0..8 low bits of spare not yet in peek
};

extern BitReader bit_reader;

constexpr int PEEK_BITS = 16;

void reset_bit_reader();
void skip_bits(int16_t n);          // n = 0..17
uint16_t read_bits(int16_t n);      // n = 0..16

// The bit reader as one register, for decoders that keep it in locals: the stream's
// next `avail` bits stand at the top of `bits`, zeros below. Bytes are drawn one at
// a time when the caller asks for them, never more than `remaining`; drawn the way
// skip_bits draws them, they leave the same bytes drawn and the same state behind.
struct BitRegister {
    uint64_t bits;
    int avail;             // at least 8 whenever the register is stored
    uint32_t remaining;    // packed_remaining
    FILE* stream;          // archive_stream

    // The leading n bits (1..32), not consumed.
    uint32_t top(int n) const { return static_cast<uint32_t>(bits >> (64 - n)); }

    void drop(int n)
    {
        bits <<= n;
        avail -= n;
    }

    void draw_byte()
    {
        uint32_t byte = 0;
        if (remaining != 0) {
            remaining--;
            // A missing byte reads as the low 8 bits of EOF (0xFF); the CRC reports it.
            byte = static_cast<uint8_t>(getc_unlocked(stream));
        }
        bits |= static_cast<uint64_t>(byte) << (56 - avail);
        avail += 8;
    }

    // Draws until at least n bits (n <= 56) stand in the register.
    void fill_to(int n)
    {
        while (avail < n)
            draw_byte();
    }

    // skip_bits: n bits (0..16) go, and peek is full again.
    void skip(int n)
    {
        drop(n);
        fill_to(PEEK_BITS);
    }
};

// Takes over bit_reader, packed_remaining and archive_stream. held_count bits (0..16),
// the top ones of held, are put in front of peek: the bits a decoder has already
// taken over from peek and not used yet.
BitRegister load_bit_register(uint16_t held = 0, int held_count = 0);
// Writes the register back; its first held_count bits stay with the caller.
void store_bit_register(const BitRegister& reg, int held_count = 0);
