// Every count and value taken from the stream is checked against its list or
// alphabet before it is used: damaged data ends in "Bad Huffman code", never in
// a write past a list or a tree walk that does not end.
#include "decode/code_lengths.h"

#include <algorithm>
#include <cstring>

#include "app/fatal.h"
#include "decode/bit_reader.h"

uint16_t block_remaining;
uint8_t litlen_lengths[LITLEN_SYMBOLS];
uint16_t litlen_lookup[LITLEN_TABLE_SIZE];
uint8_t aux_lengths[CODELEN_SYMBOLS];
uint16_t aux_lookup[AUX_TABLE_SIZE];

static void refuse_code()
{
    fatal_error("Bad Huffman code", "");
}

uint16_t walk_tree(uint16_t entry, uint16_t peek, int16_t index_bits, uint16_t threshold)
{
    uint16_t probe = static_cast<uint16_t>(1u << (15 - index_bits));
    do {
        if (probe == 0 || entry >= TREE_NODES)
            refuse_code();
        entry = (peek & probe) ? one_child[entry] : zero_child[entry];
        probe >>= 1;
    } while (entry >= threshold);
    return entry;
}

static uint16_t decode_symbol(const uint16_t* lookup, int16_t index_bits, uint16_t threshold, const uint8_t* lengths)
{
    const uint16_t peek = bit_reader.peek;
    uint16_t entry = lookup[peek >> (MAX_CODE_LENGTH - index_bits)];
    if (entry >= threshold)
        entry = walk_tree(entry, peek, index_bits, threshold);
    skip_bits(lengths[entry]);
    return entry;
}

// One-code form: the single symbol takes no bits at all.
static void read_one_code(int16_t symbol_count, int16_t value_bits, uint8_t* lengths, uint16_t* lookup,
                          int table_size)
{
    const uint16_t v = read_bits(value_bits);
    if (v >= symbol_count)
        refuse_code();
    std::memset(lengths, 0, static_cast<size_t>(symbol_count));
    std::fill(lookup, lookup + table_size, v);
}

// The entry count of a length list; 0 when the list was the one-code form, which
// is then complete.
static uint16_t read_list_count(int16_t symbol_count, int16_t count_bits, uint8_t* lengths, uint16_t* lookup,
                                int table_size)
{
    const uint16_t n = read_bits(count_bits);
    if (n == 0)
        read_one_code(symbol_count, count_bits, lengths, lookup, table_size);
    else if (n > symbol_count)
        refuse_code();
    return n;
}

void read_aux_lengths(int16_t symbol_count, int16_t count_bits, int16_t gap_index)
{
    const uint16_t n = read_list_count(symbol_count, count_bits, aux_lengths, aux_lookup, AUX_TABLE_SIZE);
    if (n == 0)
        return;

    int i = 0;
    while (i < n) {
        // Format note: 0..6 in three bits; 111 then a unary run of 1s ended by a 0 for 7 and up.
        const uint16_t peek = bit_reader.peek;
        int len = peek >> (16 - AUX_LENGTH_BITS);
        if (len == AUX_LENGTH_ESCAPE) {
            for (uint16_t probe = 1u << (15 - AUX_LENGTH_BITS); probe != 0 && (peek & probe); probe >>= 1)
                len++;
        }
        if (len > MAX_CODE_LENGTH)
            refuse_code();
        // An escaped length 7 + k takes its three bits, k ones and the closing 0.
        skip_bits(static_cast<int16_t>(len < AUX_LENGTH_ESCAPE ? AUX_LENGTH_BITS
                                                               : len - AUX_LENGTH_ESCAPE + AUX_LENGTH_BITS + 1));
        aux_lengths[i++] = static_cast<uint8_t>(len);
        if (i == gap_index) {
            // Format note: right after the third length, 2 bits give up to 3 zero lengths.
            const int z = read_bits(GAP_FIELD_BITS);
            if (i + z > symbol_count)
                refuse_code();
            std::memset(aux_lengths + i, 0, static_cast<size_t>(z));
            i += z;
        }
    }
    if (i < symbol_count)
        std::memset(aux_lengths + i, 0, static_cast<size_t>(symbol_count - i));
    build_decode_table(symbol_count, aux_lengths, AUX_TABLE_BITS, aux_lookup);
}

void read_litlen_lengths()
{
    const uint16_t n =
        read_list_count(LITLEN_SYMBOLS, LITLEN_COUNT_BITS, litlen_lengths, litlen_lookup, LITLEN_TABLE_SIZE);
    if (n == 0)
        return;

    int i = 0;
    while (i < n) {
        const uint16_t c = decode_symbol(aux_lookup, AUX_TABLE_BITS, CODELEN_SYMBOLS, aux_lengths);
        if (c <= LONG_ZERO_RUN) {
            int z = 1;
            if (c == SHORT_ZERO_RUN)
                z = read_bits(SHORT_RUN_BITS) + SHORT_RUN_BASE;
            else if (c == LONG_ZERO_RUN)
                z = read_bits(LONG_RUN_BITS) + LONG_RUN_BASE;
            if (i + z > LITLEN_SYMBOLS)
                refuse_code();
            std::memset(litlen_lengths + i, 0, static_cast<size_t>(z));
            i += z;
        } else {
            litlen_lengths[i++] = static_cast<uint8_t>(c - LENGTH_SYMBOL_BIAS);
        }
    }
    if (i < LITLEN_SYMBOLS)
        std::memset(litlen_lengths + i, 0, static_cast<size_t>(LITLEN_SYMBOLS - i));
    build_decode_table(LITLEN_SYMBOLS, litlen_lengths, LITLEN_TABLE_BITS, litlen_lookup);
}

uint16_t decode_litlen()
{
    if (block_remaining == 0) {
        block_remaining = read_bits(BLOCK_COUNT_BITS);
        read_aux_lengths(CODELEN_SYMBOLS, AUX_COUNT_BITS, CODELEN_GAP_INDEX);
        read_litlen_lengths();
        read_aux_lengths(POSITION_SYMBOLS, AUX_COUNT_BITS, NO_GAP);
    }
    block_remaining--;  // 16-bit: a count of 0 gives a block of 65536 symbols
    return decode_symbol(litlen_lookup, LITLEN_TABLE_BITS, LITLEN_SYMBOLS, litlen_lengths);
}

uint16_t decode_position()
{
    const uint16_t c = decode_symbol(aux_lookup, AUX_TABLE_BITS, POSITION_SYMBOLS, aux_lengths);
    if (c == 0)
        return 0;
    const uint16_t high = static_cast<uint16_t>(1u << (c - 1));
    return static_cast<uint16_t>(high + read_bits(static_cast<int16_t>(c - 1)));
}
