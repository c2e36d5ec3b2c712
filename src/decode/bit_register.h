// The records of the bit input: MSB-first over a member's compressed bytes, read
// from the archive in blocks and taken into a 64-bit register a word at a time.
// Its routines are the decoder's (decode/decoder.h).
#pragma once
#include <cstdint>
#include <cstring>

#include "archive/archive_stream.h"

constexpr int PEEK_BITS = 16;
constexpr int INPUT_BLOCK_SIZE = 32768;
constexpr int WORD_BYTES = 8;

inline uint64_t load_be64(const uint8_t* p)
{
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
#if defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return __builtin_bswap64(v);
#elif defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return v;
#else
    v = 0;
    for (int i = 0; i < 8; i++)
        v = (v << 8) | p[i];
    return v;
#endif
}

// The hot part, which the decoders copy into locals.
//
// Invariant: `bits` holds the stream from the next unconsumed bit on, that bit in
// bit 63. Its top `count` bits are valid; the bits below them are either the
// stream bits that follow or zeros, so a refill may OR the same bytes in again.
// Bytes from `next` on have not wholly entered `bits`.
struct BitRegister {
    uint64_t bits;
    int count;
    const uint8_t* next;

    uint32_t top(int n) const { return static_cast<uint32_t>(bits >> (64 - n)); }   // n 1..32
    uint16_t peek() const { return static_cast<uint16_t>(bits >> (64 - PEEK_BITS)); }
    void drop(int n)
    {
        bits <<= n;
        count -= n;
    }
    // At least 56 valid bits afterwards; needs a word at next.
    void refill()
    {
        bits |= load_be64(next) >> count;
        next += (63 - count) >> 3;
        count |= 56;
    }
};

// The member's bytes as the decoders see them: what the file holds, 0xFF for bytes
// the file lacks up to the compressed size, zeros after it. Only the compressed
// size is ever read from the file; where the next header is read is settled by
// stop_bit_reader, from the bits consumed.
struct BitReader {
    BitRegister reg;
    const uint8_t* limit;     // a word may be loaded at any next up to here
    const uint8_t* end;       // end of the bytes in block
    uint64_t block_offset;    // stream offset of block[0]
    uint32_t packed_size;     // packed_remaining at the reset
    uint32_t fetched;         // member bytes put into block so far (from the file or 0xFF)
    uint32_t from_file;       // of those, the ones the file gave
    ArchiveStream* stream;
    uint8_t block[INPUT_BLOCK_SIZE];

    uint16_t peek() const { return reg.peek(); }
    uint64_t consumed() const;    // bits since the reset (its own 16 not counted)
    // What a reader drawing one byte at a time, only when one of its bits must enter a
    // 16-bit peek, would have drawn by now: min(P, ceil((consumed + 16) / 8)) bytes.
    uint32_t drawn() const;
};
