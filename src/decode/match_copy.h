// The match copy both window decoders share for matches that neither wrap the
// window nor reach its end: forward in pieces no longer than the distance, which
// gives exactly the bytes of a byte-by-byte copy even when source and destination
// overlap.
#pragma once
#include <cstdint>
#include <cstring>

// Requires copy_pos < write_pos and write_pos + length < window size.
inline void copy_match_inside(uint8_t* window, int write_pos, int copy_pos, int length)
{
    uint8_t* dst = window + write_pos;
    const uint8_t* src = window + copy_pos;
    const int distance = write_pos - copy_pos;
    if (distance == 1) {
        std::memset(dst, *src, static_cast<size_t>(length));
        return;
    }
    while (length > 0) {
        const int chunk = length < distance ? length : distance;
        std::memcpy(dst, src, static_cast<size_t>(chunk));
        dst += chunk;
        src += chunk;
        length -= chunk;
    }
}
