// Decode-table builder: table layout, tree nodes and the completeness check.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <vector>

#include "decode/code_lengths.h"
#include "decode/huffman_table.h"
#include "decoder_run.h"
#include "core_reader.h"

namespace {

// Marks cells that a builder has not written: a test fills a table or the node arrays with it
// first, and a cell that still holds it afterwards was left alone. It is larger than the symbol
// and node numbers the tests expect.
constexpr uint16_t SENTINEL = 0xBEEF;

// The node arrays are globals that keep what an earlier build left in them, so a test that looks
// for unwritten nodes has to call this before it builds.
void fill_nodes(uint16_t value)
{
    std::fill(std::begin(zero_child), std::end(zero_child), value);
    std::fill(std::begin(one_child), std::end(one_child), value);
}

std::vector<uint8_t> padded(std::vector<uint8_t> lengths, size_t count)
{
    // Symbols past the given list get length 0, which means they have no code. The builders read
    // count lengths, so a short list must be extended before its data pointer is passed on.
    lengths.resize(count, 0);
    return lengths;
}

TEST(HuffmanTable, SmallCodeWithOneTreeNode)
{
    // Lengths 1..9,9: every entry holds a symbol except 255, the root of node 19.
    const std::vector<uint8_t> lengths = padded({1, 2, 3, 4, 5, 6, 7, 8, 9, 9}, CODELEN_SYMBOLS);
    uint16_t lookup[AUX_TABLE_SIZE];
    build_decode_table(CODELEN_SYMBOLS, lengths.data(), AUX_TABLE_BITS, lookup);

    // A code of n bits fills 2^(8-n) neighbouring entries. Symbol 2 has length 3 and code 110, so
    // it owns the 32 entries from 11000000 (192) to 11011111 (223).
    const struct { int first, last; uint16_t entry; } runs[] = {
        {0, 127, 0}, {128, 191, 1}, {192, 223, 2}, {224, 239, 3}, {240, 247, 4},
        {248, 251, 5}, {252, 253, 6}, {254, 254, 7}, {255, 255, 19},
    };
    for (const auto& run : runs) {
        for (int i = run.first; i <= run.last; i++)
            ASSERT_EQ(lookup[i], run.entry) << "entry " << i;
    }
    // Child values below CODELEN_SYMBOLS are symbols and values from there up are nodes, so both
    // children of node 19 are leaves here.
    EXPECT_EQ(zero_child[19], 8);
    EXPECT_EQ(one_child[19], 9);
    // Eight 1 bits then a 0 reach symbol 8; then a 1 reaches symbol 9.
    EXPECT_EQ(walk_tree(lookup[255], 0xFF00, AUX_TABLE_BITS, CODELEN_SYMBOLS), 8);
    EXPECT_EQ(walk_tree(lookup[255], 0xFF80, AUX_TABLE_BITS, CODELEN_SYMBOLS), 9);
}

TEST(HuffmanTable, ShortCodesFillTheTableAndCreateNoNode)
{
    // Filled before both builds below, so that a node made by either of them would overwrite a
    // sentinel.
    fill_nodes(SENTINEL);
    const std::vector<uint8_t> lengths = padded({1, 1}, POSITION_SYMBOLS);
    uint16_t lookup[AUX_TABLE_SIZE];
    build_decode_table(POSITION_SYMBOLS, lengths.data(), AUX_TABLE_BITS, lookup);
    EXPECT_TRUE(std::all_of(lookup, lookup + 128, [](uint16_t e) { return e == 0; }));
    EXPECT_TRUE(std::all_of(lookup + 128, lookup + 256, [](uint16_t e) { return e == 1; }));

    // Symbols with gaps between them, all of 8 bits, still in symbol order.
    auto symbol_of = [](int k) { return k < 128 ? 2 * k : 255 + (k - 128); };
    // The 256 used symbols are the even numbers 0 to 254 and then 255 to 382. At 8 bits each they
    // use up the code space exactly, so the list is accepted although most of the numbers between
    // them are unused.
    std::vector<uint8_t> eight(LITLEN_SYMBOLS, 0);
    for (int k = 0; k < 256; k++)
        eight[symbol_of(k)] = 8;
    uint16_t big[LITLEN_TABLE_SIZE];
    build_decode_table(LITLEN_SYMBOLS, eight.data(), LITLEN_TABLE_BITS, big);
    // The index has 12 bits and each code 8, so a code covers 16 entries and i >> 4 is its rank.
    // Entry 37 has rank 2 and must hold symbol 4.
    for (int i = 0; i < LITLEN_TABLE_SIZE; i++)
        ASSERT_EQ(big[i], symbol_of(i >> 4)) << "entry " << i;

    EXPECT_TRUE(std::all_of(std::begin(zero_child), std::end(zero_child), [](uint16_t e) { return e == SENTINEL; }));
}

TEST(HuffmanTable, SixteenBitCodeWalksFourNodesBelowTheTable)
{
    // Symbols 100..114 get lengths 1..15, symbols 115 and 116 length 16.
    std::vector<uint8_t> lengths(LITLEN_SYMBOLS, 0);
    for (int k = 0; k < 15; k++)
        lengths[100 + k] = static_cast<uint8_t>(k + 1);
    // Lengths 1 to 15 leave 1/32768 of the code space free, which two 16-bit codes fill exactly.
    // With only one of them the list would be refused as incomplete.
    lengths[115] = 16;
    lengths[116] = 16;
    static uint16_t litlen_lookup[LITLEN_TABLE_SIZE];
    build_decode_table(LITLEN_SYMBOLS, lengths.data(), LITLEN_TABLE_BITS, litlen_lookup);

    EXPECT_EQ(litlen_lookup[0], 100);
    EXPECT_EQ(litlen_lookup[0xFFE], 111);  // 11111111111 0: 12 bits
    const uint16_t root = litlen_lookup[0xFFF];
    // Stops the test if the entry is a symbol, because the walks below need a node to start from.
    ASSERT_GE(root, LITLEN_SYMBOLS);
    // The top 12 bits of each value are ones and select entry 0xFFF; the low four choose the
    // children. 0xFFF8 ends in 1000, so it goes right once, then left to symbol 113, whose code
    // has 14 bits, and the two bits left over don't matter.
    const struct { uint16_t peek; uint16_t symbol; } walks[] = {
        {0xFFF0, 112}, {0xFFF8, 113}, {0xFFFC, 114}, {0xFFFE, 115}, {0xFFFF, 116},
    };
    for (const auto& w : walks)
        EXPECT_EQ(walk_tree(root, w.peek, LITLEN_TABLE_BITS, LITLEN_SYMBOLS), w.symbol) << std::hex << w.peek;
    // Exactly four nodes were made for the codes below entry 0xFFF.
    EXPECT_EQ(root, LITLEN_SYMBOLS);
    // Nodes are numbered upwards from LITLEN_SYMBOLS in the order the path goes down, one for each
    // bit from the 13th to the 16th, so the last one is at offset 3.
    EXPECT_EQ(one_child[LITLEN_SYMBOLS + 2], LITLEN_SYMBOLS + 3);
    EXPECT_EQ(one_child[LITLEN_SYMBOLS + 3], 116);
}

// A list without any code is not an error, unlike an incomplete one: the builder returns and
// writes neither the table nor a node.
TEST(HuffmanTable, AllZeroListLeavesTheTableAsItWas)
{
    fill_nodes(SENTINEL);
    uint16_t lookup[AUX_TABLE_SIZE];
    std::fill(std::begin(lookup), std::end(lookup), SENTINEL);
    const std::vector<uint8_t> zeros(POSITION_SYMBOLS, 0);
    build_decode_table(POSITION_SYMBOLS, zeros.data(), AUX_TABLE_BITS, lookup);
    EXPECT_TRUE(std::all_of(std::begin(lookup), std::end(lookup), [](uint16_t e) { return e == SENTINEL; }));
    EXPECT_EQ(zero_child[POSITION_SYMBOLS], SENTINEL);
}

// Packed tables: every 16-bit stream prefix resolves to the symbol whose code
// starts it, with that code's length, through a subtable where the code is long.
uint32_t symbol_entry(int s)
{
    // The length is left 0 here because the builder adds it: the lookups below expect the same
    // symbol with its code length filled in.
    return packed_entry(static_cast<uint32_t>(s), 0);
}

// The canonical code of each symbol (left-aligned in 16 bits), straight from the lengths.
std::vector<uint32_t> canonical_left_aligned(const std::vector<uint8_t>& lengths)
{
    // Symbols of length 0 keep code 0, which really belongs to another symbol, so callers must
    // skip them.
    std::vector<uint32_t> codes(lengths.size(), 0);
    uint32_t code = 0;
    for (int len = 1; len <= MAX_CODE_LENGTH; len++) {
        for (size_t s = 0; s < lengths.size(); s++) {
            if (lengths[s] == len) {
                codes[s] = code;
                // Shorter codes come first and equal lengths go in symbol order, each taking its
                // share of the 16-bit space. Lengths {2, 1, 2} give symbol 1 code 0, symbol 0 code
                // 0x8000 and symbol 2 code 0xC000. A complete code ends at 0x10000, which needs
                // more than 16 bits.
                code += 1u << (MAX_CODE_LENGTH - len);
            }
        }
    }
    return codes;
}

TEST(PackedTable, EveryPrefixResolvesToItsCode)
{
    std::vector<uint8_t> skewed(LITLEN_SYMBOLS, 0);   // lengths 1..15, 16, 16 as above
    for (int k = 0; k < 15; k++)
        skewed[100 + k] = static_cast<uint8_t>(k + 1);
    skewed[115] = 16;
    skewed[116] = 16;
    // 252 codes of 8 bits and 256 of 14: 64 subtables of four codes each.
    std::vector<uint8_t> many(LITLEN_SYMBOLS, 0);
    // 252 codes of 8 bits take 4032 of the 4096 index entries, and the 256 codes of 14 bits share
    // the other 64, so the code is complete.
    for (int k = 0; k < 508; k++)
        many[k] = k < 252 ? 8 : 14;
    const struct { const char* what; std::vector<uint8_t> lengths; int16_t index_bits; } cases[] = {
        {"skewed", skewed, LITLEN_TABLE_BITS},
        {"eight_bits", std::vector<uint8_t>(256, 8), LITLEN_TABLE_BITS},
        {"many_subtables", many, LITLEN_TABLE_BITS},
        {"position_like", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 16},
         AUX_TABLE_BITS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int16_t count = static_cast<int16_t>(c.lengths.size());
        std::vector<uint32_t> entries(count);
        for (int i = 0; i < count; i++)
            entries[i] = symbol_entry(i);
        // The prefill makes an entry the builder missed differ from the packed entry expected of
        // it.
        std::vector<uint32_t> table(static_cast<size_t>(packed_table_size(count, c.index_bits)), SENTINEL);
        ASSERT_EQ(build_packed_table(count, c.lengths.data(), c.index_bits, table.data(), entries.data()), 1);
        const std::vector<uint32_t> codes = canonical_left_aligned(c.lengths);
        for (int sym = 0; sym < count; sym++) {
            const int len = c.lengths[sym];
            if (len == 0)
                continue;
            // The first and the last prefix the code starts.
            for (uint32_t next16 : {codes[sym], codes[sym] + (1u << (MAX_CODE_LENGTH - len)) - 1})
                ASSERT_EQ(packed_lookup(table.data(), c.index_bits, next16), packed_entry(sym, len))
                    << "symbol " << sym << " prefix " << std::hex << next16;
        }
        if (c.index_bits != LITLEN_TABLE_BITS)
            continue;
        // The literal/length code's 16-bit form resolves every prefix alike.
        static SymbolsByLength lists;
        // The lists are static and still hold the previous case's tallies. Clearing the tallies is
        // enough, since symbols past a tally are not part of the list.
        std::memset(lists.tally, 0, sizeof lists.tally);
        for (int sym = 0; sym < count; sym++)
            if (c.lengths[sym] != 0)
                lists.symbols[c.lengths[sym]][lists.tally[c.lengths[sym]]++] = static_cast<uint16_t>(sym);
        std::vector<uint16_t> narrow(LITLEN_PACKED_SIZE, SENTINEL);
        ASSERT_EQ(fill_litlen_table(lists, narrow.data()), 1);
        // The counter is 32 bits wide because a 16-bit one would wrap from 0xFFFF to 0 and the
        // loop would never end.
        for (uint32_t next16 = 0; next16 <= 0xFFFF; next16++) {
            const uint32_t wide = packed_lookup(table.data(), c.index_bits, next16);
            ASSERT_EQ(litlen_table_lookup(narrow.data(), next16),
                      litlen_entry(wide >> PACKED_VALUE_SHIFT, wide & PACKED_LENGTH_MASK))
                << "prefix " << std::hex << next16;
        }
    }
}

TEST(PackedTable, AllZeroListLeavesTheTableAndSaysSo)
{
    std::vector<uint32_t> table(packed_table_size(POSITION_SYMBOLS, AUX_TABLE_BITS), SENTINEL);
    const std::vector<uint8_t> zeros(POSITION_SYMBOLS, 0);
    std::vector<uint32_t> entries(POSITION_SYMBOLS, 0);
    EXPECT_EQ(build_packed_table(POSITION_SYMBOLS, zeros.data(), AUX_TABLE_BITS, table.data(), entries.data()), 0);
    EXPECT_TRUE(std::all_of(table.begin(), table.end(), [](uint32_t e) { return e == SENTINEL; }));
}

// The text in what also becomes part of the test's name, so it must be unique in the list and use
// only letters, digits and underscores.
struct BadList {
    const char* what;
    std::vector<uint8_t> lengths;
};

// GoogleTest finds this by argument type and prints the list's name where it would otherwise dump
// the object's bytes.
void PrintTo(const BadList& list, std::ostream* os)
{
    *os << list.what;
}

class HuffmanTableRefuses : public testing::TestWithParam<BadList> {};

TEST_P(HuffmanTableRefuses, WithBadHuffmanCode)
{
    const std::vector<uint8_t> lengths = padded(GetParam().lengths, CODELEN_SYMBOLS);
    uint16_t lookup[AUX_TABLE_SIZE];
    const vevkit::DecoderRun run =
        vevkit::run_in_child([&] { build_decode_table(CODELEN_SYMBOLS, lengths.data(), AUX_TABLE_BITS, lookup); });
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.fatal_message, "Bad Huffman code");

    // The packed builder refuses the same lists.
    std::vector<uint32_t> table(packed_table_size(CODELEN_SYMBOLS, AUX_TABLE_BITS));
    const std::vector<uint32_t> entries(CODELEN_SYMBOLS, 0);
    const vevkit::DecoderRun packed = vevkit::run_in_child(
        [&] { build_packed_table(CODELEN_SYMBOLS, lengths.data(), AUX_TABLE_BITS, table.data(), entries.data()); });
    EXPECT_EQ(packed.status, 1);
    EXPECT_EQ(packed.fatal_message, "Bad Huffman code");
}

// The shares 1/2^length must add up to exactly 1. The third list is 1/65536 short and the fourth
// 1/65536 over. In the last, the lengths up to 16 already add up to 1, so a builder that ignored
// the 17s would wrongly accept it.
INSTANTIATE_TEST_SUITE_P(
    Lists, HuffmanTableRefuses,
    testing::Values(BadList{"one_half_used", {1}}, BadList{"one_and_a_half_used", {1, 1, 1}},
                    BadList{"one_16_bit_code_short", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
                    BadList{"overfull_by_one_16_bit_code", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 16, 16}},
                    BadList{"length_above_16", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 17, 17, 16, 16}}),
    [](const testing::TestParamInfo<BadList>& info) { return std::string(info.param.what); });

}  // namespace
