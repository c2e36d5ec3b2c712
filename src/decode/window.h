// The circular window both decoders write into. It is history and output batch at
// once: each time it fills it goes to the sink after a spinner step, and what is
// left at the end goes once more, without a step.
#pragma once
#include <cstdint>
#include <cstring>

#include "app/fatal.h"
#include "archive/vev_format.h"
#include "members/output_sink.h"

struct Window {
    uint8_t* bytes;
    int write_pos;

    // Cleared, so a damaged match that reaches before the first byte copies zeros.
    void take()
    {
        bytes = static_cast<uint8_t*>(alloc_or_fail(WINDOW_SIZE));
        std::memset(bytes, 0, WINDOW_SIZE);
        write_pos = 0;
    }

    void put(uint8_t b)
    {
        bytes[write_pos] = b;
        if (++write_pos == WINDOW_SIZE) {
            write_pos = 0;
            progress_tick();
            write_output(bytes, WINDOW_SIZE);
        }
    }

    // Repeats length bytes from position + 1 bytes back (position below WINDOW_SIZE),
    // forward one byte after the other, so a source that overlaps the destination
    // repeats a pattern.
    void copy_match(uint32_t position, int length)
    {
        int copy_pos = write_pos - static_cast<int>(position) - 1;
        if (copy_pos < 0)
            copy_pos += WINDOW_SIZE;
        if (copy_pos < write_pos && write_pos + length < WINDOW_SIZE) {
            copy_inside(copy_pos, length);
            return;
        }
        for (int k = 0; k < length; k++) {
            put(bytes[copy_pos]);
            if (++copy_pos == WINDOW_SIZE)
                copy_pos = 0;
        }
    }

    // The rest to the sink, and the block back.
    void finish()
    {
        if (write_pos != 0)
            write_output(bytes, static_cast<uint32_t>(write_pos));
        release_block(bytes);
    }

    // A match that neither wraps nor reaches the end, in pieces no longer than its
    // distance: the same bytes as the byte-by-byte copy, without its checks.
    void copy_inside(int copy_pos, int length)
    {
        uint8_t* dst = bytes + write_pos;
        const uint8_t* src = bytes + copy_pos;
        const int distance = write_pos - copy_pos;
        write_pos += length;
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
};
