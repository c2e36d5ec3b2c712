// The symbol loop keeps the bit register and the output position in locals and
// decodes through packed tables; block headers, and blocks whose codes are not
// their own (damaged data), go through the per-symbol decoders over bit_reader.
#include "decode/method_1_to_3.h"

#include "archive/vev_format.h"
#include "decode/code_lengths.h"
#include "decode/decoder.h"
#include "decode/window.h"

namespace {

// A position of WINDOW_SIZE or more cannot lie inside the window: the match yields
// zeros and the CRC reports it.
uint8_t* copy_or_zeros(uint8_t* out, uint32_t position, uint32_t length)
{
    if (position >= static_cast<uint32_t>(WINDOW_SIZE)) {
        std::memset(out, 0, length);
        return out + length;
    }
    return copy_match(out, position + 1, length);
}

}  // namespace

// One symbol the plain way, for blocks with a stale literal/length code. Every
// full window goes out first, since a stale position code can be refused.
uint8_t* Decoder::decode_symbol_exactly(Window& win, uint8_t* out)
{
    win.flush_windows(out);
    const uint16_t s = decode_litlen_symbol();
    if (s < 256) {
        *out = static_cast<uint8_t>(s);
        return out + 1;
    }
    return copy_or_zeros(out, decode_position(), s - MATCH_SYMBOL_BASE);
}

namespace {

// A position from its packed entry: one shift takes the code and its extra bits,
// whose value is read beside it (shifted in two steps, since there may be none).
uint32_t take_position(BitRegister& r, uint32_t p)
{
    const int taken = static_cast<int>(p & PACKED_LENGTH_MASK);
    const int extra = static_cast<int>((p >> PACKED_EXTRA_SHIFT) & PACKED_EXTRA_MASK);
    const uint64_t after_code = r.bits << (taken - extra);
    r.drop(taken);
    return (p >> PACKED_VALUE_SHIFT) + static_cast<uint32_t>((after_code >> 1) >> (63 - extra));
}

}  // namespace

void Decoder::start_decoder()
{
    block_remaining = 0;
    reset_bit_reader();
}

void Decoder::decode_method_1_to_3()
{
    Window win(*this, window_buffer, window_history_written);
    uint8_t* out = win.take();
    progress_tick();
    start_decoder();

    // Sizes are unsigned: a member of 2^31 bytes or more is decoded in full; a final
    // match may carry the output past the target.
    const uint64_t target = decoded_size_target(member_header.original_size);
    uint8_t* stop = win.stop_for(target);
    // 65536 after a count of 0. Counted in memory: its register is worth more to the
    // symbol paths, and nothing there waits for the count.
    volatile uint32_t in_block = 0;
    bool litlen_fast = false;   // the block's own literal/length code
    BitRegister r = bit_reader.reg;

    // Between symbols, entry is the next code's. At the top of the loop 56 bits are
    // valid: it (16), a position code (16) and its extra bits (15).
    uint32_t entry = 0;
    // Every symbol yields at least one byte, so below fast_stop the block has symbols
    // left and the batch has room: one test per symbol stands for both.
    uint8_t* fast_stop = out;
    uint32_t length = 0;     // of the match being decoded
    uint32_t position = 0;   // its source: position + 1 bytes back
    uint32_t p = 0;          // the position code's packed entry
    for (;;) {
        if (out >= fast_stop) {
            if (out >= stop || in_block == 0) {
                if (out >= stop && win.next_batch(out, stop, target) == 0)
                    break;
                if (in_block == 0) {
                    win.flush_windows(out);
                    bit_reader.reg = r;
                    read_block_header();
                    in_block = block_remaining == 0 ? 0x10000u : block_remaining;
                    litlen_fast = litlen_code_current;
                    r = bit_reader.reg;
                }
                if (!litlen_fast) {
                    bit_reader.reg = r;
                    for (; in_block != 0 && out < stop; in_block = in_block - 1)
                        out = decode_symbol_exactly(win, out);
                    r = bit_reader.reg;
                    fast_stop = out;
                    continue;
                }
                refill_bits(r);
                entry = litlen_lookup_entry(r.top(16));
            }
            const size_t room = static_cast<size_t>(stop - out);
            fast_stop = out + (in_block < room ? in_block : room);
        }

        r.drop(static_cast<int>(entry & PACKED_LENGTH_MASK));
        in_block = in_block - 1;
        if (entry < LITLEN_LITERAL_LIMIT) {
            *out++ = static_cast<uint8_t>(entry >> LITLEN_VALUE_SHIFT);
            // 40 bits are still valid, so the next lookup need not wait for the refill.
            entry = litlen_lookup_entry(r.top(16));
            if (r.next > bit_reader.limit)
                goto refill_block;   // out of the literal path, which then makes no call
            r.refill();
            continue;
        }
        length = (entry >> LITLEN_VALUE_SHIFT) - MATCH_SYMBOL_BASE;
        p = position_lookup[r.top(AUX_TABLE_BITS)];
        if ((p & (PACKED_SUBTABLE | PACKED_STALE)) == 0)
            position = take_position(r, p);
        else if ((p & PACKED_STALE) == 0)
            position = take_position(r, packed_lookup(position_lookup, AUX_TABLE_BITS, r.top(16)));
        else
            goto stale_position;
    position_taken:
        if (r.next > bit_reader.limit)
            goto refill_block_then_copy;
        r.refill();
        // The next code is looked up before the copy, whose branches then cost less.
        entry = litlen_lookup_entry(r.top(16));
        if (position >= static_cast<uint32_t>(WINDOW_SIZE))
            goto copy_zeros;
        out = copy_match(out, position + 1, length);
        continue;

        // What calls a routine is kept out of the symbol paths, which then need no
        // register saved across a call.
    stale_position:
        win.flush_windows(out);   // a stale code can be refused
        bit_reader.reg = r;
        position = decode_position();
        r = bit_reader.reg;
        goto position_taken;
    refill_block_then_copy:
        refill_bits(r);
        entry = litlen_lookup_entry(r.top(16));
        out = copy_or_zeros(out, position, length);
        continue;
    copy_zeros:
        out = copy_or_zeros(out, position, length);
        continue;
    refill_block:
        refill_bits(r);
    }

    bit_reader.reg = r;
    block_remaining = static_cast<uint16_t>(in_block);
    stop_bit_reader();
    win.finish(out);
}
