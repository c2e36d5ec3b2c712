// Canonical Huffman decode tables: a direct lookup on the leading bits, plus
// binary tree nodes for the codes longer than the table index (the small codes),
// or packed entries with one level of subtables (the codes of the symbol loop).
#pragma once
#include <cstdint>

constexpr int MAX_CODE_LENGTH = 16;
constexpr int16_t LITLEN_SYMBOLS = 510;     // 256 literals + 254 match lengths
constexpr int16_t CODELEN_SYMBOLS = 19;
constexpr int16_t POSITION_SYMBOLS = 17;
constexpr int16_t LITLEN_TABLE_BITS = 12;
constexpr int16_t AUX_TABLE_BITS = 8;

// A complete code over n symbols has n - 1 internal nodes, numbered from n, so the
// literal/length nodes (from 510) stay below 2 * 510 - 1 and the small codes' nodes
// (from 19 or 17) stay far below 510: one pair of arrays serves all three codes.
constexpr int TREE_NODES = 2 * LITLEN_SYMBOLS - 1;
static_assert(2 * CODELEN_SYMBOLS - 1 <= LITLEN_SYMBOLS, "small-code nodes must not reach the literal/length nodes");

// The node arrays, one pair per reader.
struct TreeNodes {
    uint16_t zero_child[TREE_NODES];  // where a 0 bit leads: a symbol or a node number
    uint16_t one_child[TREE_NODES];   // where a 1 bit leads
};

// Fills lookup (2^index_bits entries) and the tree nodes from a list of code lengths.
// An entry below symbol_count is a symbol, anything else a node number. A list that
// does not fill the code space exactly, or has a length above MAX_CODE_LENGTH, is
// fatal ("Bad Huffman code") before anything is written; an all-zero list passes and
// leaves the table untouched.
void build_decode_table(int16_t symbol_count, const uint8_t* lengths, int16_t index_bits, uint16_t* lookup,
                        TreeNodes& nodes);

// Packed entry: the code's length in the low bits, what it stands for in the high 16.
// An entry with PACKED_SUBTABLE points to a subtable, indexed by the 16 - index_bits
// bits after the index, whose entries hold the code's full length.
// Six bits though lengths take five: bit 5 is always 0, and a 64-bit shift by the
// masked entry then needs no mask of its own.
constexpr uint32_t PACKED_LENGTH_MASK = 0x3F;
constexpr int PACKED_EXTRA_SHIFT = 8;        // position codes: extra bits that follow
constexpr uint32_t PACKED_EXTRA_MASK = 0xF;
constexpr uint32_t PACKED_SUBTABLE = 0x8000;
constexpr uint32_t PACKED_STALE = 0x4000;    // the code is not this block's: decode the plain way
constexpr int PACKED_VALUE_SHIFT = 16;

constexpr uint32_t packed_entry(uint32_t value, uint32_t length, uint32_t extra = 0)
{
    return value << PACKED_VALUE_SHIFT | extra << PACKED_EXTRA_SHIFT | length;
}

// Room for the table and its subtables: a subtable serves at least two codes.
constexpr int packed_table_size(int16_t symbol_count, int16_t index_bits)
{
    return (1 << index_bits) + (symbol_count / 2) * (1 << (MAX_CODE_LENGTH - index_bits));
}

// The same checks and the same all-zero rule as build_decode_table; returns 0 for
// an all-zero list (table untouched), else 1. symbol_entries[s] is the entry of
// symbol s; the code's length is added to its length field, so that an entry may
// count bits that follow the code as well.
int16_t build_packed_table(int16_t symbol_count, const uint8_t* lengths, int16_t index_bits, uint32_t* table,
                           const uint32_t* symbol_entries);

// The literal/length code in 16-bit entries, half the cache and half the fill of
// the form above: symbol << LITLEN_VALUE_SHIFT | length, or LITLEN_SUBTABLE | the
// subtable's start. Bit 5 stays 0, as above.
constexpr int LITLEN_VALUE_SHIFT = 6;
constexpr uint16_t LITLEN_SUBTABLE = 0x8000;
static_assert(((LITLEN_SYMBOLS - 1) << LITLEN_VALUE_SHIFT | MAX_CODE_LENGTH) < LITLEN_SUBTABLE,
              "a symbol's entry must stay below the subtable flag");
static_assert(packed_table_size(LITLEN_SYMBOLS, LITLEN_TABLE_BITS) <= LITLEN_SUBTABLE,
              "a subtable's start must fit beside the flag");

constexpr uint16_t litlen_entry(uint32_t symbol, uint32_t length)
{
    return static_cast<uint16_t>(symbol << LITLEN_VALUE_SHIFT | length);
}

// A code's symbols gathered by length as its lengths are read, which spares the
// table a pass over every symbol: symbols[L] holds tally[L] symbols, in order.
struct SymbolsByLength {
    uint16_t tally[MAX_CODE_LENGTH + 1];
    uint16_t symbols[MAX_CODE_LENGTH + 1][LITLEN_SYMBOLS];
};

// The same checks and all-zero rule as build_packed_table, for the literal/length
// code (LITLEN_SYMBOLS, LITLEN_TABLE_BITS).
int16_t fill_litlen_table(const SymbolsByLength& lists, uint16_t* table);

// The entry for the leading 16 bits of the stream.
inline uint16_t litlen_table_lookup(const uint16_t* table, uint32_t next16)
{
    uint16_t entry = table[next16 >> (MAX_CODE_LENGTH - LITLEN_TABLE_BITS)];
    if (entry & LITLEN_SUBTABLE)
        entry = table[(entry & ~LITLEN_SUBTABLE) + (next16 & ((1u << (MAX_CODE_LENGTH - LITLEN_TABLE_BITS)) - 1))];
    return entry;
}

// The entry for the leading 16 bits of the stream.
inline uint32_t packed_lookup(const uint32_t* table, int16_t index_bits, uint32_t next16)
{
    uint32_t entry = table[next16 >> (MAX_CODE_LENGTH - index_bits)];
    if (entry & PACKED_SUBTABLE)
        entry = table[(entry >> PACKED_VALUE_SHIFT) + (next16 & ((1u << (MAX_CODE_LENGTH - index_bits)) - 1))];
    return entry;
}
