// The window is history and output batch at once: it goes to the sink each time it
// fills, and once more for the remainder. The symbol loop keeps the bit reader in
// locals (same bits, same byte draws) and hands it back only around block headers,
// which the plain readers handle.
#include "decode/method_1_to_3.h"

#include <cstdio>
#include <cstring>

#include "app/fatal.h"
#include "archive/field_readers.h"
#include "archive/header_record.h"
#include "archive/vev_format.h"
#include "decode/bit_reader.h"
#include "decode/code_lengths.h"
#include "decode/decoded_size.h"
#include "decode/match_copy.h"
#include "members/output_sink.h"

void start_decoder()
{
    block_remaining = 0;
    reset_bit_reader();
}

namespace {

// The bit reader's state in a 32-bit register: bits 31..16 are peek, the next
// spare_left bits are the unused low bits of spare, everything below is 0.
struct LocalBits {
    uint32_t buf;
    int avail;             // spare_left
    uint8_t spare;
    uint32_t remaining;    // packed_remaining
    FILE* stream;

    void load()
    {
        const BitReader& br = bit_reader;
        avail = br.spare_left;
        spare = br.spare;
        buf = (static_cast<uint32_t>(br.peek) << 16) |
              ((static_cast<uint32_t>(spare) << (8 - avail)) & 0xFFu) << 8;
        remaining = member_header.packed_remaining;
        stream = archive_stream;
    }

    void store() const
    {
        bit_reader.peek = static_cast<uint16_t>(buf >> 16);
        bit_reader.spare = spare;
        bit_reader.spare_left = static_cast<int16_t>(avail);
        member_header.packed_remaining = remaining;
    }

    uint16_t peek() const { return static_cast<uint16_t>(buf >> 16); }

    // n = 0..16. Draws a byte only when one of its bits has to enter peek.
    void skip(int n)
    {
        buf <<= n;
        avail -= n;
        while (avail < 0) {
            uint8_t b = 0;
            if (remaining != 0) {
                remaining--;
                b = static_cast<uint8_t>(getc_unlocked(stream));  // EOF reads as 0xFF
            }
            spare = b;
            buf |= static_cast<uint32_t>(b) << (8 - avail);
            avail += 8;
        }
    }
};

struct Window {
    uint8_t* bytes;
    int write_pos;

    // Stores one byte; a full window goes to the sink after a spinner step.
    void put(uint8_t b)
    {
        bytes[write_pos] = b;
        if (++write_pos == WINDOW_SIZE) {
            write_pos = 0;
            progress_tick();
            write_output(bytes, WINDOW_SIZE);
        }
    }
};

}  // namespace

void decode_method_1_to_3()
{
    Window win;
    win.bytes = static_cast<uint8_t*>(alloc_or_fail(WINDOW_SIZE));
    // Cleared, so a damaged match that reaches before the first byte copies zeros.
    std::memset(win.bytes, 0, WINDOW_SIZE);
    win.write_pos = 0;
    progress_tick();
    start_decoder();

    // Sizes are unsigned: a member of 2^31 bytes or more is decoded in full. 64 bits
    // leave room for a final match past a size near 2^32.
    uint64_t produced = 0;
    const uint64_t target = decoded_size_target(member_header.original_size);
    uint16_t in_block = block_remaining;
    LocalBits bits;
    bits.load();

    while (produced < target) {
        uint16_t s;
        if (in_block == 0) {
            bits.store();
            block_remaining = 0;
            s = decode_litlen();  // reads the block header, then the symbol
            in_block = block_remaining;
            bits.load();
        } else {
            in_block--;
            s = litlen_lookup[bits.peek() >> (MAX_CODE_LENGTH - LITLEN_TABLE_BITS)];
            if (s >= LITLEN_SYMBOLS)
                s = walk_tree(s, bits.peek(), LITLEN_TABLE_BITS, LITLEN_SYMBOLS);
            bits.skip(litlen_lengths[s]);
        }

        if (s < 256) {
            produced++;
            win.put(static_cast<uint8_t>(s));
            continue;
        }

        const int length = s - MATCH_SYMBOL_BASE;
        produced += static_cast<uint64_t>(length);

        uint16_t c = aux_lookup[bits.peek() >> (MAX_CODE_LENGTH - AUX_TABLE_BITS)];
        if (c >= POSITION_SYMBOLS)
            c = walk_tree(c, bits.peek(), AUX_TABLE_BITS, POSITION_SYMBOLS);
        bits.skip(aux_lengths[c]);
        uint32_t position = c;
        if (c > 1) {
            const int extra = c - 1;
            position = (1u << extra) + (static_cast<uint32_t>(bits.peek()) >> (16 - extra));
            bits.skip(extra);
        }

        if (position >= static_cast<uint32_t>(WINDOW_SIZE)) {
            // Cannot lie inside the window: the match yields zeros and the CRC reports it.
            for (int k = 0; k < length; k++)
                win.put(0);
            continue;
        }

        int copy_pos = win.write_pos - static_cast<int>(position) - 1;
        if (copy_pos < 0)
            copy_pos += WINDOW_SIZE;

        if (copy_pos < win.write_pos && win.write_pos + length < WINDOW_SIZE) {
            copy_match_inside(win.bytes, win.write_pos, copy_pos, length);
            win.write_pos += length;
        } else {
            for (int k = 0; k < length; k++) {
                win.put(win.bytes[copy_pos]);
                if (++copy_pos == WINDOW_SIZE)
                    copy_pos = 0;
            }
        }
    }

    bits.store();
    block_remaining = in_block;
    if (win.write_pos != 0)
        write_output(win.bytes, static_cast<uint32_t>(win.write_pos));
    release_block(win.bytes);
}
