// The symbol loop keeps the bit reader in a local register (same bits, same byte
// draws) and hands it back only around block headers, which the plain readers handle.
#include "decode/method_1_to_3.h"

#include "app/fatal.h"
#include "archive/header_record.h"
#include "archive/vev_format.h"
#include "decode/bit_reader.h"
#include "decode/code_lengths.h"
#include "decode/decoded_size.h"
#include "decode/window.h"

void start_decoder()
{
    block_remaining = 0;
    reset_bit_reader();
}

void decode_method_1_to_3()
{
    Window win;
    win.take();
    progress_tick();
    start_decoder();

    // Sizes are unsigned: a member of 2^31 bytes or more is decoded in full. 64 bits
    // leave room for a final match past a size near 2^32.
    uint64_t produced = 0;
    const uint64_t target = decoded_size_target(member_header.original_size);
    uint16_t in_block = block_remaining;
    BitRegister bits = load_bit_register();

    while (produced < target) {
        uint16_t s;
        if (in_block == 0) {
            store_bit_register(bits);
            block_remaining = 0;
            s = decode_litlen();  // reads the block header, then the symbol
            in_block = block_remaining;
            bits = load_bit_register();
        } else {
            in_block--;
            s = litlen_lookup[bits.top(LITLEN_TABLE_BITS)];
            if (s >= LITLEN_SYMBOLS)
                s = walk_tree(s, static_cast<uint16_t>(bits.top(PEEK_BITS)), LITLEN_TABLE_BITS, LITLEN_SYMBOLS);
            bits.skip(litlen_lengths[s]);
        }

        if (s < 256) {
            produced++;
            win.put(static_cast<uint8_t>(s));
            continue;
        }

        const int length = s - MATCH_SYMBOL_BASE;
        produced += static_cast<uint64_t>(length);

        uint16_t c = aux_lookup[bits.top(AUX_TABLE_BITS)];
        if (c >= POSITION_SYMBOLS)
            c = walk_tree(c, static_cast<uint16_t>(bits.top(PEEK_BITS)), AUX_TABLE_BITS, POSITION_SYMBOLS);
        bits.skip(aux_lengths[c]);
        uint32_t position = c;
        if (c > 1) {
            const int extra = c - 1;
            position = (1u << extra) + bits.top(extra);
            bits.skip(extra);
        }

        if (position >= static_cast<uint32_t>(WINDOW_SIZE)) {
            // Cannot lie inside the window: the match yields zeros and the CRC reports it.
            for (int k = 0; k < length; k++)
                win.put(0);
            continue;
        }
        win.copy_match(position, length);
    }

    store_bit_register(bits);
    block_remaining = in_block;
    win.finish();
}
