// Method 4: each item is a length code (0 = literal byte follows) and, for a match,
// a position code. Both are a short run of 1 bits choosing a field width, then the
// field. For speed the decoder keeps both bit stages in one register and takes whole
// prefixes at once, but only where the bit-by-bit reading would not refill: the
// refills decide which archive bytes are drawn, and so where the next header starts.
#include "decode/method_4.h"

#include <array>

#include "app/fatal.h"
#include "archive/header_record.h"
#include "archive/vev_format.h"
#include "decode/bit_reader.h"
#include "decode/decoded_size.h"
#include "decode/window.h"

static_assert(M4_MAX_POSITION < WINDOW_SIZE, "every source index stays inside the window");

uint16_t m4_bits;
int16_t m4_count;

namespace {

constexpr int HOLDER_BITS = 16;

// The holder and the bit reader in one register: the holder's `count` valid bits
// first, then the 16 of peek, then spare's undelivered bits. Bytes are drawn
// exactly where skip_bits would draw them.
struct M4Input {
    BitRegister reg;
    int count;   // m4_count
};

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

M4Input load_input()
{
    return M4Input{load_bit_register(m4_bits, m4_count), m4_count};
}

void store_input(const M4Input& in)
{
    const uint32_t held_mask = (0xFFFFu << (HOLDER_BITS - in.count)) & 0xFFFFu;
    m4_bits = static_cast<uint16_t>(in.reg.top(HOLDER_BITS) & held_mask);
    m4_count = static_cast<int16_t>(in.count);
    store_bit_register(in.reg, in.count);
}

// skip_bits(16 - count) after the holder takes its bits from peek: it draws
// until peek is full again behind the now full holder.
inline void refill(M4Input& in)
{
    in.count = HOLDER_BITS;
    in.reg.fill_to(HOLDER_BITS + PEEK_BITS);
}

inline void drop_bits(M4Input& in, int n)
{
    in.reg.drop(n);
    in.count -= n;
}

// A take of n bits (1..13) refills exactly when fewer than n are held; a single
// bit with n = 1 and a literal byte with n = 8 follow the same rule.
inline uint32_t take_bits(M4Input& in, int n)
{
    if (n > in.count)
        refill(in);
    const uint32_t value = in.reg.top(n);
    drop_bits(in, n);
    return value;
}

// Leading 1 bits, at most max_prefix, ended by a 0 bit unless max_prefix is reached.
// With max_prefix bits held the bitwise loop would not refill inside the prefix, so
// it can be taken in one step; a further 1 bit beyond the cap is not consumed.
inline int read_prefix(M4Input& in, int max_prefix)
{
    int prefix = 0;
    if (in.count >= max_prefix) {
        prefix = LEADING_ONES[in.reg.top(8)];
        if (prefix >= max_prefix) {
            prefix = max_prefix;
            drop_bits(in, prefix);
        } else {
            drop_bits(in, prefix + 1);
        }
    } else {
        while (prefix < max_prefix && take_bits(in, 1) != 0)
            ++prefix;
    }
    return prefix;
}

inline uint32_t read_length(M4Input& in)
{
    const int prefix = read_prefix(in, M4_MAX_LENGTH_PREFIX);
    if (prefix == 0)
        return 0;
    return (1u << prefix) - 1 + take_bits(in, prefix);
}

inline uint32_t read_position(M4Input& in)
{
    const int prefix = read_prefix(in, M4_POSITION_FIELD_MAX - M4_POSITION_FIELD_MIN);
    return M4_POSITION_STEP * ((1u << prefix) - 1) + take_bits(in, M4_POSITION_FIELD_MIN + prefix);
}

}  // namespace

void m4_refill()
{
    M4Input in = load_input();
    refill(in);
    store_input(in);
}

uint16_t decode_m4_length()
{
    M4Input in = load_input();
    uint32_t value = read_length(in);
    store_input(in);
    return static_cast<uint16_t>(value);
}

uint16_t decode_m4_position()
{
    M4Input in = load_input();
    uint32_t value = read_position(in);
    store_input(in);
    return static_cast<uint16_t>(value);
}

void decode_method_4()
{
    Window win;
    win.take();
    progress_tick();
    reset_bit_reader();
    m4_bits = 0;
    m4_count = 0;
    M4Input in = load_input();

    // Sizes are unsigned: 2^31 bytes and more are decoded in full. 64 bits so that
    // a last match near 2^32 cannot overflow.
    const int64_t size = static_cast<int64_t>(decoded_size_target(member_header.original_size));
    int64_t produced = 0;
    while (produced < size) {
        const uint32_t value = read_length(in);
        if (value == 0) {
            ++produced;
            win.put(static_cast<uint8_t>(take_bits(in, 8)));
            continue;
        }
        const int length = static_cast<int>(value) + M4_MATCH_BIAS;
        produced += length;
        win.copy_match(read_position(in), length);
    }
    win.finish();
    store_input(in);
}
