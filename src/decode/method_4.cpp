// Method 4: each item is a length code (0 = literal byte follows) and, for a match,
// a position code. Both are a short run of 1 bits choosing a field width, then the
// field. For speed the decoder keeps both bit stages in locals and takes whole
// prefixes at once, but only where the bit-by-bit reading would not refill: the
// refills decide which archive bytes are drawn, and so where the next header starts.
#include "decode/method_4.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "app/fatal.h"
#include "archive/field_readers.h"
#include "archive/header_record.h"
#include "archive/vev_format.h"
#include "decode/bit_reader.h"
#include "decode/decoded_size.h"
#include "decode/match_copy.h"
#include "members/output_sink.h"

static_assert(M4_MAX_POSITION < WINDOW_SIZE, "every source index stays inside the window");

uint16_t m4_bits;
int16_t m4_count;

namespace {

constexpr int HOLDER_BITS = 16;
constexpr int PEEK_BITS = 16;

// The holder, peek and the rest of spare as one register, kept in locals by the
// decoder: the holder's valid bits first, then the 16 of peek, then spare's
// undelivered bits. Bytes are drawn exactly where skip_bits would draw them, and
// the shared records are written back from it.
struct M4Input {
    uint64_t ahead;       // the stream's next `avail` bits at the top, zeros below
    int avail;            // count + 16 + spare_left, 16..39
    int count;            // m4_count
    uint32_t remaining;   // packed_remaining
    FILE* stream;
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

void append_bits(M4Input& in, uint32_t value, int width)
{
    if (width > 0) {
        in.ahead |= static_cast<uint64_t>(value) << (64 - in.avail - width);
        in.avail += width;
    }
}

M4Input load_input()
{
    M4Input in{0, 0, m4_count, member_header.packed_remaining, archive_stream};
    append_bits(in, static_cast<uint32_t>(m4_bits) >> (HOLDER_BITS - m4_count), m4_count);
    append_bits(in, bit_reader.peek, PEEK_BITS);
    const int spare_left = bit_reader.spare_left;
    append_bits(in, bit_reader.spare & ((1u << spare_left) - 1), spare_left);
    return in;
}

void store_input(const M4Input& in)
{
    const uint32_t held_mask = (0xFFFFu << (HOLDER_BITS - in.count)) & 0xFFFFu;
    m4_bits = static_cast<uint16_t>((in.ahead >> 48) & held_mask);
    m4_count = static_cast<int16_t>(in.count);
    bit_reader.peek = static_cast<uint16_t>((in.ahead << in.count) >> 48);
    bit_reader.spare_left = static_cast<int16_t>(in.avail - in.count - PEEK_BITS);
    // The register always ends with the last byte drawn (or 0 once none is left).
    bit_reader.spare = static_cast<uint8_t>(in.ahead >> (64 - in.avail));
    member_header.packed_remaining = in.remaining;
}

inline void draw_byte(M4Input& in)
{
    uint32_t byte = 0;
    if (in.remaining != 0) {
        --in.remaining;
        // A missing byte reads as the low 8 bits of EOF, as in skip_bits.
        byte = static_cast<uint8_t>(getc_unlocked(in.stream));
    }
    in.ahead |= static_cast<uint64_t>(byte) << (56 - in.avail);
    in.avail += 8;
}

// skip_bits(16 - count) after the holder takes its bits from peek: it draws
// until peek is full again behind the now full holder.
inline void refill(M4Input& in)
{
    in.count = HOLDER_BITS;
    while (in.avail < HOLDER_BITS + PEEK_BITS)
        draw_byte(in);
}

// A take of n bits (1..13) refills exactly when fewer than n are held; a single
// bit with n = 1 and a literal byte with n = 8 follow the same rule.
inline uint32_t take_bits(M4Input& in, int n)
{
    if (n > in.count)
        refill(in);
    uint32_t value = static_cast<uint32_t>(in.ahead >> (64 - n));
    in.ahead <<= n;
    in.count -= n;
    in.avail -= n;
    return value;
}

inline void drop_bits(M4Input& in, int n)
{
    in.ahead <<= n;
    in.count -= n;
    in.avail -= n;
}

// Leading 1 bits, at most max_prefix, ended by a 0 bit unless max_prefix is reached.
// With max_prefix bits held the bitwise loop would not refill inside the prefix, so
// it can be taken in one step; a further 1 bit beyond the cap is not consumed.
inline int read_prefix(M4Input& in, int max_prefix)
{
    int prefix = 0;
    if (in.count >= max_prefix) {
        prefix = LEADING_ONES[in.ahead >> 56];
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

inline void flush_full_window(const uint8_t* window)
{
    progress_tick();
    write_output(window, WINDOW_SIZE);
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
    uint8_t* window = static_cast<uint8_t*>(alloc_or_fail(WINDOW_SIZE));
    // A match reaching before the member's first byte copies zeros, not old heap data.
    std::memset(window, 0, WINDOW_SIZE);
    progress_tick();
    reset_bit_reader();
    m4_bits = 0;
    m4_count = 0;
    M4Input in = load_input();

    // Sizes are unsigned: 2^31 bytes and more are decoded in full. 64 bits so that
    // a last match near 2^32 cannot overflow.
    const int64_t size = static_cast<int64_t>(decoded_size_target(member_header.original_size));
    int64_t produced = 0;
    int write_pos = 0;
    while (produced < size) {
        const uint32_t value = read_length(in);
        if (value == 0) {
            window[write_pos] = static_cast<uint8_t>(take_bits(in, 8));
            ++produced;
            if (++write_pos == WINDOW_SIZE) {
                write_pos = 0;
                flush_full_window(window);
            }
            continue;
        }
        uint32_t length = value + M4_MATCH_BIAS;
        produced += length;
        int copy_pos = write_pos - static_cast<int>(read_position(in)) - 1;
        if (copy_pos < 0)
            copy_pos += WINDOW_SIZE;
        if (copy_pos < write_pos && write_pos + static_cast<int>(length) < WINDOW_SIZE) {
            // Same bytes as the general loop below, without its per-byte checks.
            copy_match_inside(window, write_pos, copy_pos, static_cast<int>(length));
            write_pos += static_cast<int>(length);
            continue;
        }
        do {
            window[write_pos] = window[copy_pos];
            if (++write_pos == WINDOW_SIZE) {
                write_pos = 0;
                flush_full_window(window);
            }
            if (++copy_pos == WINDOW_SIZE)
                copy_pos = 0;
        } while (--length != 0);
    }
    if (write_pos != 0)
        write_output(window, static_cast<uint32_t>(write_pos));
    store_input(in);
    release_block(window);
}
