// Greedy matching with hash chains is enough here: the streams exist to drive the
// decoder through literals, short and long matches, overlaps and window wraps.
#include "m4_encoder.h"

#include <algorithm>

namespace {

constexpr int MIN_MATCH = 3;
constexpr int MAX_MATCH = 256;
constexpr int MAX_DISTANCE = 15872;      // position value distance - 1 = 0..15871
constexpr int LENGTH_PREFIX_MAX = 7;
constexpr int POSITION_PREFIX_MAX = 4;
constexpr int POSITION_FIELD_MIN = 9;
constexpr int POSITION_STEP = 1 << POSITION_FIELD_MIN;
constexpr int HASH_BITS = 16;
constexpr int CHAIN_LIMIT = 256;

// MSB-first bit output.
struct BitOutput {
    std::vector<uint8_t> bytes;
    uint64_t pending = 0;   // low `used` bits not yet written
    int used = 0;

    // Appends the low width bits of value and drops higher ones. Fewer than 8 bits stay in pending
    // between calls and the widest field here is 13 bits, so the holder has room; a width of 0
    // adds nothing.
    void put(uint32_t value, int width)
    {
        pending = (pending << width) | (value & ((1u << width) - 1));
        used += width;
        while (used >= 8) {
            used -= 8;
            bytes.push_back(static_cast<uint8_t>(pending >> used));
        }
        pending &= (uint64_t{1} << used) - 1;
    }

    void put_ones(int count) { put((1u << count) - 1, count); }

    void finish()
    {
        // On a byte boundary nothing is added, so empty input gives an empty stream.
        if (used > 0)
            put(0, 8 - used);
    }
};

void put_literal(BitOutput& out, uint8_t byte)
{
    out.put(0, 1);
    out.put(byte, 8);
}

// The value is at least 1, so a match opens with a 1 bit, which tells it from a literal's 0.
void put_match(BitOutput& out, int length, int distance)
{
    const int value = length - 2;   // 1..254
    int prefix = 0;
    // Prefix k covers values 2^k - 1 to 2^(k+1) - 2, and k more bits pick one of them. Length 10
    // gives value 8, sent as 111, 0, then 8 - 7 = 1 as 001. After 7 ones the closing 0 is left
    // out.
    while (prefix < LENGTH_PREFIX_MAX && value >= (2 << prefix) - 1)
        ++prefix;
    out.put_ones(prefix);
    if (prefix < LENGTH_PREFIX_MAX)
        out.put(0, 1);
    out.put(static_cast<uint32_t>(value - ((1 << prefix) - 1)), prefix);

    const int position = distance - 1;   // 0..15871
    int j = 0;
    // Distance 1000 gives position 999, past 512 but below 1536, so j is 1: bits 1, 0, then 487 in
    // 10 bits. Position 15871 leaves 8191, the largest 13-bit field.
    while (j < POSITION_PREFIX_MAX && position >= POSITION_STEP * ((2 << j) - 1))
        ++j;
    out.put_ones(j);
    if (j < POSITION_PREFIX_MAX)
        out.put(0, 1);
    out.put(static_cast<uint32_t>(position - POSITION_STEP * ((1 << j) - 1)),
            POSITION_FIELD_MIN + j);
}

// Reads three bytes, so callers first check that many remain.
uint32_t hash3(const uint8_t* p)
{
    uint32_t key = p[0] | (p[1] << 8) | (p[2] << 16);
    return (key * 2654435761u) >> (32 - HASH_BITS);
}

}  // namespace

std::vector<uint8_t> encode_method_4(const std::vector<uint8_t>& input)
{
    const int size = static_cast<int>(input.size());
    const uint8_t* data = input.data();
    std::vector<int> head(size_t{1} << HASH_BITS, -1);
    std::vector<int> prev(input.size(), -1);
    BitOutput out;

    auto insert = [&](int pos) {
        if (pos + MIN_MATCH > size)
            return;
        uint32_t h = hash3(data + pos);
        prev[pos] = head[h];
        head[h] = pos;
    };

    int pos = 0;
    while (pos < size) {
        int best_length = 0;
        int best_distance = 0;
        const int limit = std::min(MAX_MATCH, size - pos);
        if (limit >= MIN_MATCH) {
            int candidate = head[hash3(data + pos)];
            for (int chain = 0; candidate >= 0 && chain < CHAIN_LIMIT; ++chain) {
                const int distance = pos - candidate;
                // Chains run from newest to oldest position, so every later candidate lies farther
                // back still.
                if (distance > MAX_DISTANCE)
                    break;
                int length = 0;
                // The source may run past pos into the match itself: "aaaa" becomes one literal
                // and a match of length 3 at distance 1.
                while (length < limit && data[candidate + length] == data[pos + length])
                    ++length;
                if (length > best_length) {
                    best_length = length;
                    best_distance = distance;
                    if (length == limit)
                        break;
                }
                candidate = prev[candidate];
            }
        }
        if (best_length >= MIN_MATCH) {
            put_match(out, best_length, best_distance);
            // Covered positions join the chains too, in rising order, so later matches can start
            // inside this one.
            for (int i = 0; i < best_length; ++i)
                insert(pos + i);
            pos += best_length;
        } else {
            put_literal(out, data[pos]);
            insert(pos);
            ++pos;
        }
    }
    out.finish();
    return out.bytes;
}
