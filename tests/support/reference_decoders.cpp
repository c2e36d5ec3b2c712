#include "reference_decoders.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "app/fatal.h"
#include "app/progress.h"
#include "archive/field_readers.h"
#include "archive/header_record.h"
#include "archive/vev_format.h"
#include "decode/code_lengths.h"
#include "decode/decoded_size.h"
#include "decode/huffman_table.h"
#include "members/output_sink.h"

namespace reference {

namespace {

constexpr int MATCH_SYMBOL_BASE = 253;

uint16_t zero_child[TREE_NODES];
uint16_t one_child[TREE_NODES];
uint16_t block_remaining;
uint8_t litlen_lengths[LITLEN_SYMBOLS];
uint16_t litlen_lookup[1 << LITLEN_TABLE_BITS];
uint8_t aux_lengths[CODELEN_SYMBOLS];
uint16_t aux_lookup[1 << AUX_TABLE_BITS];

[[noreturn]] void refuse_code()
{
    fatal_error("Bad Huffman code", "");
}

void build_decode_table(int16_t symbol_count, const uint8_t* lengths, int16_t index_bits, uint16_t* lookup)
{
    uint32_t tally[MAX_CODE_LENGTH + 1] = {};
    uint32_t first_code[MAX_CODE_LENGTH + 2];
    uint32_t span[MAX_CODE_LENGTH + 1];
    for (int s = 0; s < symbol_count; s++) {
        if (lengths[s] > MAX_CODE_LENGTH)
            refuse_code();
        tally[lengths[s]]++;
    }
    first_code[1] = 0;
    for (int len = 1; len <= MAX_CODE_LENGTH; len++)
        first_code[len + 1] = first_code[len] + (tally[len] << (MAX_CODE_LENGTH - len));
    const uint32_t used = first_code[MAX_CODE_LENGTH + 1];
    if (used == 0)
        return;
    if (used != 1u << MAX_CODE_LENGTH)
        refuse_code();
    const int shift = MAX_CODE_LENGTH - index_bits;
    for (int len = 1; len <= index_bits; len++) {
        first_code[len] >>= shift;
        span[len] = 1u << (index_bits - len);
    }
    for (int len = index_bits + 1; len <= MAX_CODE_LENGTH; len++)
        span[len] = 1u << (MAX_CODE_LENGTH - len);
    const uint32_t table_size = 1u << index_bits;
    for (uint32_t i = first_code[index_bits + 1] >> shift; i < table_size; i++)
        lookup[i] = 0;
    uint16_t next_node = static_cast<uint16_t>(symbol_count);
    const uint32_t first_probe = 1u << (15 - index_bits);
    for (int s = 0; s < symbol_count; s++) {
        const int len = lengths[s];
        if (len == 0)
            continue;
        uint32_t code = first_code[len];
        const uint32_t next = code + span[len];
        if (len <= index_bits) {
            for (uint32_t i = code; i < next; i++)
                lookup[i] = static_cast<uint16_t>(s);
        } else {
            uint16_t* slot = &lookup[code >> shift];
            for (int step = len - index_bits; step > 0; step--) {
                if (*slot == 0) {
                    if (next_node >= TREE_NODES)
                        refuse_code();
                    zero_child[next_node] = 0;
                    one_child[next_node] = 0;
                    *slot = next_node++;
                }
                slot = (code & first_probe) ? &one_child[*slot] : &zero_child[*slot];
                code <<= 1;
            }
            *slot = static_cast<uint16_t>(s);
        }
        first_code[len] = next;
    }
}

uint16_t decode_symbol(const uint16_t* lookup, int16_t index_bits, uint16_t threshold, const uint8_t* lengths)
{
    const uint16_t peek = plain_bits.peek;
    uint16_t entry = lookup[peek >> (MAX_CODE_LENGTH - index_bits)];
    uint16_t probe = static_cast<uint16_t>(1u << (15 - index_bits));
    while (entry >= threshold) {
        // A stale table can lead anywhere: a walk longer than a code or off the nodes is refused.
        if (probe == 0 || entry >= TREE_NODES)
            refuse_code();
        entry = (peek & probe) ? one_child[entry] : zero_child[entry];
        probe >>= 1;
    }
    skip_bits(lengths[entry]);
    return entry;
}

// 0 when the list was the one-code form (done here), else the entry count.
uint16_t read_list_count(int16_t symbol_count, int16_t count_bits, uint8_t* lengths, uint16_t* lookup,
                         int table_size)
{
    const uint16_t n = read_bits(count_bits);
    if (n == 0) {
        const uint16_t v = read_bits(count_bits);
        if (v >= symbol_count)
            refuse_code();
        std::memset(lengths, 0, static_cast<size_t>(symbol_count));
        std::fill(lookup, lookup + table_size, v);
    } else if (n > symbol_count) {
        refuse_code();
    }
    return n;
}

void read_aux_lengths(int16_t symbol_count, int16_t gap_index)
{
    const uint16_t n = read_list_count(symbol_count, 5, aux_lengths, aux_lookup, 1 << AUX_TABLE_BITS);
    if (n == 0)
        return;
    int i = 0;
    while (i < n) {
        const uint16_t peek = plain_bits.peek;
        int len = peek >> 13;
        if (len == 7) {
            for (uint16_t probe = 1u << 12; probe != 0 && (peek & probe); probe >>= 1)
                len++;
        }
        if (len > MAX_CODE_LENGTH)
            refuse_code();
        skip_bits(static_cast<int16_t>(len < 7 ? 3 : len - 3));
        aux_lengths[i++] = static_cast<uint8_t>(len);
        if (i == gap_index) {
            const int z = read_bits(2);
            if (i + z > symbol_count)
                refuse_code();
            std::memset(aux_lengths + i, 0, static_cast<size_t>(z));
            i += z;
        }
    }
    std::memset(aux_lengths + i, 0, static_cast<size_t>(symbol_count - i));
    build_decode_table(symbol_count, aux_lengths, AUX_TABLE_BITS, aux_lookup);
}

void read_litlen_lengths()
{
    const uint16_t n = read_list_count(LITLEN_SYMBOLS, 9, litlen_lengths, litlen_lookup, 1 << LITLEN_TABLE_BITS);
    if (n == 0)
        return;
    int i = 0;
    while (i < n) {
        const uint16_t c = decode_symbol(aux_lookup, AUX_TABLE_BITS, CODELEN_SYMBOLS, aux_lengths);
        if (c <= 2) {
            const int z = c == 0 ? 1 : c == 1 ? read_bits(4) + 3 : read_bits(9) + 20;
            if (i + z > LITLEN_SYMBOLS)
                refuse_code();
            std::memset(litlen_lengths + i, 0, static_cast<size_t>(z));
            i += z;
        } else {
            litlen_lengths[i++] = static_cast<uint8_t>(c - 2);
        }
    }
    std::memset(litlen_lengths + i, 0, static_cast<size_t>(LITLEN_SYMBOLS - i));
    build_decode_table(LITLEN_SYMBOLS, litlen_lengths, LITLEN_TABLE_BITS, litlen_lookup);
}

uint16_t decode_litlen()
{
    if (block_remaining == 0) {
        block_remaining = read_bits(16);
        read_aux_lengths(CODELEN_SYMBOLS, 3);
        read_litlen_lengths();
        read_aux_lengths(POSITION_SYMBOLS, -1);
    }
    block_remaining--;
    return decode_symbol(litlen_lookup, LITLEN_TABLE_BITS, LITLEN_SYMBOLS, litlen_lengths);
}

uint16_t decode_position()
{
    const uint16_t c = decode_symbol(aux_lookup, AUX_TABLE_BITS, POSITION_SYMBOLS, aux_lengths);
    if (c <= 1)
        return c;
    return static_cast<uint16_t>((1u << (c - 1)) + read_bits(static_cast<int16_t>(c - 1)));
}

// The circular window, cleared when taken, flushed after a spinner step when full.
struct Window {
    uint8_t* bytes;
    int write_pos = 0;

    Window() : bytes(static_cast<uint8_t*>(alloc_or_fail(WINDOW_SIZE))) { std::memset(bytes, 0, WINDOW_SIZE); }
    void put(uint8_t b)
    {
        bytes[write_pos] = b;
        if (++write_pos == WINDOW_SIZE) {
            write_pos = 0;
            progress_tick();
            write_output(bytes, WINDOW_SIZE);
        }
    }
    void copy(uint32_t position, int length)
    {
        int copy_pos = write_pos - static_cast<int>(position) - 1;
        if (copy_pos < 0)
            copy_pos += WINDOW_SIZE;
        for (int k = 0; k < length; k++) {
            put(position < WINDOW_SIZE ? bytes[copy_pos] : 0);
            if (++copy_pos == WINDOW_SIZE)
                copy_pos = 0;
        }
    }
    void finish()
    {
        if (write_pos != 0)
            write_output(bytes, static_cast<uint32_t>(write_pos));
        release_block(bytes);
    }
};

}  // namespace

PlainBits plain_bits;
uint16_t m4_bits;
int16_t m4_count;

void reset_bit_reader()
{
    plain_bits = PlainBits{0, 0, 0};
    skip_bits(16);
}

void skip_bits(int16_t n)
{
    PlainBits& br = plain_bits;
    uint32_t peek = n >= 16 ? 0u : (static_cast<uint32_t>(br.peek) << n) & 0xFFFFu;
    while (n > br.spare_left) {
        n = static_cast<int16_t>(n - br.spare_left);
        if (n < 16)
            peek |= (static_cast<uint32_t>(br.spare) << n) & 0xFFFFu;
        if (member_header.packed_remaining != 0) {
            member_header.packed_remaining--;
            br.spare = static_cast<uint8_t>(archive_getc(archive_stream));
        } else {
            br.spare = 0;
        }
        br.spare_left = 8;
    }
    br.spare_left = static_cast<int16_t>(br.spare_left - n);
    peek |= static_cast<uint32_t>(br.spare) >> br.spare_left;
    br.peek = static_cast<uint16_t>(peek);
}

uint16_t read_bits(int16_t n)
{
    const uint16_t v = static_cast<uint16_t>(static_cast<uint32_t>(plain_bits.peek) >> (16 - n));
    skip_bits(n);
    return v;
}

namespace {

void m4_refill()
{
    m4_bits = static_cast<uint16_t>(m4_bits | (plain_bits.peek >> m4_count));
    skip_bits(static_cast<int16_t>(16 - m4_count));
    m4_count = 16;
}

}  // namespace

uint32_t m4_field(int n)
{
    if (n > m4_count)
        m4_refill();
    const uint32_t field = m4_bits >> (16 - n);
    m4_bits = static_cast<uint16_t>(m4_bits << n);
    m4_count = static_cast<int16_t>(m4_count - n);
    return field;
}

namespace {

// Up to max_ones 1 bits one at a time, each adding step (doubled every time) to base.
int m4_prefix(int max_ones, uint32_t step, uint32_t& base)
{
    int ones = 0;
    for (base = 0; ones < max_ones && m4_field(1) != 0; ones++, step *= 2)
        base += step;
    return ones;
}

}  // namespace

uint32_t m4_length()
{
    uint32_t base;
    const int k = m4_prefix(7, 1, base);
    return k == 0 ? 0 : base + m4_field(k);
}

uint32_t m4_position()
{
    uint32_t base;
    const int j = m4_prefix(4, 512, base);
    return base + m4_field(9 + j);
}

void decode_method_1_to_3()
{
    Window window;
    progress_tick();
    block_remaining = 0;
    reset_bit_reader();
    const uint64_t target = decoded_size_target(member_header.original_size);
    uint64_t produced = 0;
    while (produced < target) {
        const uint16_t s = decode_litlen();
        if (s < 256) {
            produced++;
            window.put(static_cast<uint8_t>(s));
            continue;
        }
        const int length = s - MATCH_SYMBOL_BASE;
        produced += static_cast<uint64_t>(length);
        window.copy(decode_position(), length);
    }
    window.finish();
}

void decode_method_4()
{
    Window window;
    progress_tick();
    reset_bit_reader();
    m4_bits = 0;
    m4_count = 0;
    const uint64_t target = decoded_size_target(member_header.original_size);
    uint64_t produced = 0;
    while (produced < target) {
        const uint32_t v = m4_length();
        if (v == 0) {
            produced++;
            window.put(static_cast<uint8_t>(m4_field(8)));
            continue;
        }
        produced += v + 2;
        window.copy(m4_position(), static_cast<int>(v + 2));
    }
    window.finish();
}

void reset_tables()
{
    std::memset(zero_child, 0, sizeof zero_child);
    std::memset(one_child, 0, sizeof one_child);
    std::memset(litlen_lengths, 0, sizeof litlen_lengths);
    std::memset(litlen_lookup, 0, sizeof litlen_lookup);
    std::memset(aux_lengths, 0, sizeof aux_lengths);
    std::memset(aux_lookup, 0, sizeof aux_lookup);
    block_remaining = 0;
}

}  // namespace reference

void reference::reset_program_tables()
{
    std::memset(::zero_child, 0, sizeof ::zero_child);
    std::memset(::one_child, 0, sizeof ::one_child);
    std::memset(::litlen_lengths, 0, sizeof ::litlen_lengths);
    std::memset(::litlen_lookup, 0, sizeof ::litlen_lookup);
    std::memset(::aux_lengths, 0, sizeof ::aux_lengths);
    std::memset(::aux_lookup, 0, sizeof ::aux_lookup);
    std::memset(::position_lookup, 0, sizeof ::position_lookup);
    ::block_remaining = 0;
}
