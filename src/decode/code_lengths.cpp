// Every count and value taken from the stream is checked against its list or
// alphabet before it is used: damaged data ends in "Bad Huffman code", never in
// a write past a list or a tree walk that does not end.
#include "decode/code_lengths.h"

#include <algorithm>
#include <cstring>

#include "app/fatal.h"
#include "decode/bit_reader.h"

namespace {

struct SymbolEntries {
    uint32_t position[POSITION_SYMBOLS];
};

constexpr SymbolEntries make_symbol_entries()
{
    SymbolEntries e{};
    // Position symbol c: 0 and 1 stand for themselves, c >= 2 for 2^(c-1) plus c - 1
    // bits, which the entry's length takes along with the code.
    for (int c = 0; c < POSITION_SYMBOLS; c++)
        e.position[c] = c < 2 ? packed_entry(static_cast<uint32_t>(c), 0)
                              : packed_entry(1u << (c - 1), static_cast<uint32_t>(c - 1), static_cast<uint32_t>(c - 1));
    return e;
}

constexpr SymbolEntries SYMBOL_ENTRIES = make_symbol_entries();

[[noreturn]] void refuse_code()
{
    fatal_error(MESSAGE_BAD_HUFFMAN_CODE, "");
}

}  // namespace

uint16_t Decoder::walk_tree(uint16_t entry, uint16_t peek, int16_t index_bits, uint16_t threshold)
{
    uint16_t probe = static_cast<uint16_t>(1u << (15 - index_bits));
    do {
        if (probe == 0 || entry >= TREE_NODES)
            refuse_code();
        entry = (peek & probe) ? tree.one_child[entry] : tree.zero_child[entry];
        probe >>= 1;
    } while (entry >= threshold);
    return entry;
}

uint16_t Decoder::decode_symbol(const uint16_t* lookup, int16_t index_bits, uint16_t threshold, const uint8_t* lengths)
{
    const uint16_t peek = bit_reader.peek();
    uint16_t entry = lookup[peek >> (MAX_CODE_LENGTH - index_bits)];
    if (entry >= threshold)
        entry = walk_tree(entry, peek, index_bits, threshold);
    skip_bits(lengths[entry]);
    return entry;
}

// The entry count of a length list, refused above symbol_count; for 0, the one-code
// form follows, whose symbol (returned in one_code) takes no bits at all.
uint16_t Decoder::read_list_count(int16_t symbol_count, int16_t count_bits, uint8_t* lengths, uint16_t& one_code)
{
    const uint16_t n = read_bits(count_bits);
    if (n == 0) {
        one_code = read_bits(count_bits);
        if (one_code >= symbol_count)
            refuse_code();
        std::memset(lengths, 0, static_cast<size_t>(symbol_count));
    } else if (n > symbol_count) {
        refuse_code();
    }
    return n;
}

int16_t Decoder::read_aux_lengths(int16_t symbol_count, int16_t count_bits, int16_t gap_index, uint32_t* position_table)
{
    uint16_t one_code = 0;
    const uint16_t n = read_list_count(symbol_count, count_bits, aux_lengths, one_code);
    if (n == 0) {
        std::fill(aux_lookup, aux_lookup + AUX_TABLE_SIZE, one_code);
        if (position_table != nullptr)
            std::fill(position_table, position_table + AUX_TABLE_SIZE, SYMBOL_ENTRIES.position[one_code]);
        return 1;
    }

    int i = 0;
    while (i < n) {
        // Format note: 0..6 in three bits; 111 then a unary run of 1s ended by a 0 for 7 and up.
        const uint16_t peek = bit_reader.peek();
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
    build_decode_table(symbol_count, aux_lengths, AUX_TABLE_BITS, aux_lookup, tree);
    if (position_table == nullptr)
        return 1;
    return build_packed_table(symbol_count, aux_lengths, AUX_TABLE_BITS, position_table, SYMBOL_ENTRIES.position);
}

int16_t Decoder::read_litlen_lengths()
{
    uint16_t one_code = 0;
    const uint16_t n = read_list_count(LITLEN_SYMBOLS, LITLEN_COUNT_BITS, litlen_lengths, one_code);
    if (n == 0) {
        std::fill(litlen_lookup, litlen_lookup + LITLEN_TABLE_SIZE, litlen_entry(one_code, 0));
        return 1;
    }

    // The bits in a local register (a code of up to 16 bits and a run's 9 extra
    // bits per refill); the symbols are gathered by length for the table as they come.
    SymbolsByLength& lists = litlen_symbols;
    std::memset(lists.tally, 0, sizeof lists.tally);
    BitRegister r = bit_reader.reg;
    int i = 0;
    while (i < n) {
        if (r.count < 32)
            refill_bits(r);
        const uint16_t peek = r.peek();
        uint16_t c = aux_lookup[peek >> (MAX_CODE_LENGTH - AUX_TABLE_BITS)];
        if (c >= CODELEN_SYMBOLS)
            c = walk_tree(c, peek, AUX_TABLE_BITS, CODELEN_SYMBOLS);
        r.drop(aux_lengths[c]);
        if (c <= LONG_ZERO_RUN) {
            int z = 1;
            if (c == SHORT_ZERO_RUN) {
                z = static_cast<int>(r.top(SHORT_RUN_BITS)) + SHORT_RUN_BASE;
                r.drop(SHORT_RUN_BITS);
            } else if (c == LONG_ZERO_RUN) {
                z = static_cast<int>(r.top(LONG_RUN_BITS)) + LONG_RUN_BASE;
                r.drop(LONG_RUN_BITS);
            }
            if (i + z > LITLEN_SYMBOLS)
                refuse_code();
            std::memset(litlen_lengths + i, 0, static_cast<size_t>(z));
            i += z;
        } else {
            const uint16_t len = static_cast<uint16_t>(c - LENGTH_SYMBOL_BIAS);
            litlen_lengths[i] = static_cast<uint8_t>(len);
            lists.symbols[len][lists.tally[len]++] = static_cast<uint16_t>(i);
            i++;
        }
    }
    if (r.count < 32)
        refill_bits(r);
    bit_reader.reg = r;
    if (i < LITLEN_SYMBOLS)
        std::memset(litlen_lengths + i, 0, static_cast<size_t>(LITLEN_SYMBOLS - i));
    return fill_litlen_table(lists, litlen_lookup);
}

void Decoder::clear_code_tables()
{
    std::memset(litlen_lengths, 0, sizeof litlen_lengths);
    std::memset(litlen_lookup, 0, sizeof litlen_lookup);
    std::memset(aux_lengths, 0, sizeof aux_lengths);
    std::memset(aux_lookup, 0, sizeof aux_lookup);
    std::memset(position_lookup, 0, sizeof position_lookup);
    std::memset(&tree, 0, sizeof tree);
    litlen_code_current = false;
    position_code_current = false;
}

void Decoder::read_block_header()
{
    block_remaining = read_bits(BLOCK_COUNT_BITS);
    read_aux_lengths(CODELEN_SYMBOLS, AUX_COUNT_BITS, CODELEN_GAP_INDEX);
    litlen_code_current = read_litlen_lengths() != 0;
    position_code_current = read_aux_lengths(POSITION_SYMBOLS, AUX_COUNT_BITS, NO_GAP, position_lookup) != 0;
    if (!position_code_current)
        std::fill(position_lookup, position_lookup + AUX_TABLE_SIZE, PACKED_STALE);
}

uint16_t Decoder::decode_litlen_symbol()
{
    // A stale table still resolves the symbol as its own code did; the bits taken
    // are the current length, which is 0 after an all-zero list.
    const uint16_t s =
        static_cast<uint16_t>(litlen_table_lookup(litlen_lookup, bit_reader.peek()) >> LITLEN_VALUE_SHIFT);
    skip_bits(litlen_lengths[s]);
    return s;
}

uint16_t Decoder::decode_position()
{
    const uint16_t c = decode_symbol(aux_lookup, AUX_TABLE_BITS, POSITION_SYMBOLS, aux_lengths);
    if (c == 0)
        return 0;
    const uint16_t high = static_cast<uint16_t>(1u << (c - 1));
    return static_cast<uint16_t>(high + read_bits(static_cast<int16_t>(c - 1)));
}
