// Method 4: each item is a length code (0 = literal byte follows) and, for a match,
// a position code. Both are a short run of 1 bits choosing a field width, then the
// field. The decoder takes whole codes from one register that starts at the
// holder's first bit, and counts the holder's bits alongside: its refills decide
// how far the bit reader has got, and so where the next header starts.
#include "decode/method_4.h"

#include <array>

#include "archive/vev_format.h"
#include "decode/decoder.h"
#include "decode/window.h"

static_assert(M4_MAX_POSITION < WINDOW_SIZE, "every source lies inside the window");

namespace {

constexpr int HOLDER_BITS = 16;
constexpr int M4_POSITION_PREFIX_MAX = M4_POSITION_FIELD_MAX - M4_POSITION_FIELD_MIN;

// A prefix from the leading 8 bits: up to max_prefix leading 1 bits, and the bits
// it takes (the closing 0 as well, unless max_prefix is reached), as
// prefix | bits << PREFIX_BITS_SHIFT.
constexpr int PREFIX_BITS_SHIFT = 4;

constexpr int prefix_takes(int ones, int max_prefix)
{
    return ones < max_prefix ? ones + 1 : max_prefix;   // the closing 0 unless capped
}

constexpr std::array<uint8_t, 256> make_prefix_table(int max_prefix)
{
    std::array<uint8_t, 256> table{};
    for (int byte = 0; byte < 256; ++byte) {
        int ones = 0;
        while (ones < max_prefix && (byte & (0x80 >> ones)) != 0)
            ++ones;
        table[byte] = static_cast<uint8_t>(ones | prefix_takes(ones, max_prefix) << PREFIX_BITS_SHIFT);
    }
    return table;
}

// The holder's count is a function of the takes alone: the tables below follow it
// through whole items, so the decoder looks it up once per item.

// The count after a prefix of n single-bit takes (n < 16): a take that finds the
// holder empty tops it up to 16 first.
constexpr int after_prefix(int held, int n)
{
    return held - n < 0 ? held - n + HOLDER_BITS : held - n;
}

// After a field of n bits: taken at once, topped up first if fewer are held.
constexpr int after_field(int held, int n)
{
    return n > held ? HOLDER_BITS - n : held - n;
}

// A literal is a 1-bit take and an 8-bit field. Three of them leave the holder
// at 8 bits from any count, so a run of literals sets the count once.
constexpr int after_literal(int held)
{
    return after_field(after_prefix(held, 1), 8);
}

struct LiteralCounts {
    uint8_t after_one[HOLDER_BITS + 1];
    uint8_t after_two[HOLDER_BITS + 1];
};

constexpr LiteralCounts make_literal_counts()
{
    LiteralCounts c{};
    for (int held = 0; held <= HOLDER_BITS; held++) {
        c.after_one[held] = static_cast<uint8_t>(after_literal(held));
        c.after_two[held] = static_cast<uint8_t>(after_literal(after_literal(held)));
    }
    return c;
}

constexpr LiteralCounts LITERAL_COUNTS = make_literal_counts();
constexpr int LITERAL_RUN_COUNT = 8;

constexpr bool three_literals_settle()
{
    for (int held = 0; held <= HOLDER_BITS; held++)
        if (after_literal(LITERAL_COUNTS.after_two[held]) != LITERAL_RUN_COUNT)
            return false;
    return true;
}
static_assert(three_literals_settle(), "three literals leave 8 bits from any count");

inline int after_literals(int held, int run)
{
    if (run >= 3)
        return LITERAL_RUN_COUNT;
    return run == 1 ? LITERAL_COUNTS.after_one[held] : LITERAL_COUNTS.after_two[held];
}

// The holder's count after a match, from the count before it and the match's two
// prefixes: k leading 1 bits of the length code (1..7), j of the position code (0..4).
struct MatchCounts {
    uint8_t after[HOLDER_BITS + 1][M4_MAX_LENGTH_PREFIX + 1][M4_POSITION_PREFIX_MAX + 1];
};

constexpr MatchCounts make_match_counts()
{
    MatchCounts c{};
    for (int held = 0; held <= HOLDER_BITS; held++)
        for (int k = 1; k <= M4_MAX_LENGTH_PREFIX; k++)
            for (int j = 0; j <= M4_POSITION_PREFIX_MAX; j++) {
                int h = after_field(after_prefix(held, prefix_takes(k, M4_MAX_LENGTH_PREFIX)), k);
                h = after_field(after_prefix(h, prefix_takes(j, M4_POSITION_PREFIX_MAX)), M4_POSITION_FIELD_MIN + j);
                c.after[held][k][j] = static_cast<uint8_t>(h);
            }
    return c;
}

constexpr MatchCounts MATCH_COUNTS = make_match_counts();

constexpr std::array<uint8_t, 256> LENGTH_PREFIXES = make_prefix_table(M4_MAX_LENGTH_PREFIX);
constexpr std::array<uint8_t, 256> POSITION_PREFIXES = make_prefix_table(M4_POSITION_PREFIX_MAX);

// Takes a prefix off the register; returns its leading 1 bits.
inline int take_prefix_of(BitRegister& r, const std::array<uint8_t, 256>& prefixes)
{
    const int entry = prefixes[r.top(8)];
    r.drop(entry >> PREFIX_BITS_SHIFT);
    return entry & ((1 << PREFIX_BITS_SHIFT) - 1);
}

}  // namespace

void Decoder::decode_method_4()
{
    Window win(*this, window_buffer, window_history_written);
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
            int run = 0;
            do {
                *out++ = static_cast<uint8_t>(r.bits >> 55);
                r.drop(9);
                run++;
            } while (static_cast<int64_t>(r.bits) >= 0 && r.count >= 9 && out < stop);
            held = after_literals(held, run);
            continue;
        }
        const int k = take_prefix_of(r, LENGTH_PREFIXES);
        const uint32_t length = (1u << k) - 1 + r.top(k) + M4_MATCH_BIAS;
        r.drop(k);

        const int j = take_prefix_of(r, POSITION_PREFIXES);
        const int width = M4_POSITION_FIELD_MIN + j;
        const uint32_t position = M4_POSITION_STEP * ((1u << j) - 1) + r.top(width);
        r.drop(width);
        held = MATCH_COUNTS.after[held][k][j];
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
