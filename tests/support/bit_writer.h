// MSB-first bit output, the mirror of the decoders' bit reader, for building
// compressed streams in tests (well-formed by the encoder, malformed by hand).
#pragma once
#include <cstdint>
#include <vector>

struct BitWriter {
    std::vector<uint8_t> bytes;   // last byte partly filled while bit_count % 8 != 0
    uint64_t bit_count = 0;

    // Appends the low n bits of value, most significant first; bits above 32 are 0.
    void put(uint32_t value, int n);
    // Appends '0' and '1' characters; anything else (spaces) is ignored.
    void put_pattern(const char* pattern);
    // The bytes so far, the last one padded with 0 bits.
    std::vector<uint8_t> finish() const { return bytes; }
};
