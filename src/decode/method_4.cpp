// Method 4: each item is a length code (0 = literal byte follows) and, for a match,
// a position code. Both are a short run of 1 bits choosing a field width, then the
// field. The decoder takes whole codes from one register that starts at the
// holder's first bit, and counts the holder's bits alongside: its refills decide
// how far the bit reader has got, and so where the next header starts.
#include "decode/method_4.h"

#include <array>

#include "app/fatal.h"
#include "app/progress.h"
#include "archive/header_record.h"
#include "archive/vev_format.h"
#include "decode/bit_reader.h"
#include "decode/decoded_size.h"
#include "decode/window.h"

static_assert(M4_MAX_POSITION < WINDOW_SIZE, "every source lies inside the window");

uint16_t m4_bits;
int16_t m4_count;

namespace {

constexpr int HOLDER_BITS = 16;

constexpr std::array<uint8_t, 256> make_leading_ones()
{
    std::array<uint8_t, 256> table{};
    for (int byte = 0; byte < 256; ++byte) {
        uint8_t ones = 0;
        while (ones < 8 && (byte & (0x80 >> ones)) != 0)
            ++ones;
        table[byte] = ones;
    }
    return table;
}

constexpr std::array<uint8_t, 256> LEADING_ONES = make_leading_ones();

// Written with masks: the holder's count follows the data, and branches on it
// would be mispredicted half the time.
inline int mask_if(bool condition)
{
    return -static_cast<int>(condition);
}

// The holder's count after a prefix of n single-bit takes (n < 16): a take that
// finds it empty tops it up to 16 first.
inline int after_prefix(int held, int n)
{
    held -= n;
    return held + (HOLDER_BITS & mask_if(held < 0));
}

// After a field of n bits: taken at once, topped up first if fewer are held.
inline int after_field(int held, int n)
{
    const int short_of = mask_if(n > held);
    return ((held - n) & ~short_of) | ((HOLDER_BITS - n) & short_of);
}

// Leading 1 bits up to max_prefix, then the 0 that ends them unless max_prefix is reached.
inline int prefix_of(const BitRegister& r, int max_prefix, int& prefix_bits)
{
    const int ones = LEADING_ONES[r.top(8)];
    const int capped = mask_if(ones >= max_prefix);
    const int prefix = (ones & ~capped) | (max_prefix & capped);
    prefix_bits = prefix + 1 + capped;
    return prefix;
}

}  // namespace

void decode_method_4()
{
    Window win;
    uint8_t* out = win.take();
    progress_tick();
    reset_bit_reader();

    const uint64_t target = decoded_size_target(member_header.original_size);
    uint8_t* stop = win.stop_for(target);
    int held = 0;   // m4_count: the register's first `held` bits are the holder's
    BitRegister r = bit_reader.reg;

    for (;;) {
        if (out >= stop && win.next_batch(out, stop, target) == 0)
            break;
        // 56 bits: six literals of 9, or a match of at most 14 + 17.
        refill_bits(r);
        if (static_cast<int64_t>(r.bits) >= 0) {
            do {
                *out++ = static_cast<uint8_t>(r.bits >> 55);
                r.drop(9);
                held = after_field(after_prefix(held, 1), 8);
            } while (static_cast<int64_t>(r.bits) >= 0 && r.count >= 9 && out < stop);
            continue;
        }
        int prefix_bits;
        const int k = prefix_of(r, M4_MAX_LENGTH_PREFIX, prefix_bits);
        r.drop(prefix_bits);
        held = after_prefix(held, prefix_bits);
        const uint32_t length = (1u << k) - 1 + r.top(k) + M4_MATCH_BIAS;
        r.drop(k);
        held = after_field(held, k);

        const int j = prefix_of(r, M4_POSITION_FIELD_MAX - M4_POSITION_FIELD_MIN, prefix_bits);
        r.drop(prefix_bits);
        held = after_prefix(held, prefix_bits);
        const int width = M4_POSITION_FIELD_MIN + j;
        const uint32_t position = M4_POSITION_STEP * ((1u << j) - 1) + r.top(width);
        r.drop(width);
        held = after_field(held, width);
        out = copy_match(out, position + 1, length);
    }

    // The holder's bits go back to it; the bit reader stands after them.
    refill_bits(r);
    m4_count = static_cast<int16_t>(held);
    m4_bits = static_cast<uint16_t>(held == 0 ? 0 : (r.top(HOLDER_BITS) >> (HOLDER_BITS - held)) << (HOLDER_BITS - held));
    r.drop(held);
    bit_reader.reg = r;
    stop_bit_reader();
    win.finish(out);
}
