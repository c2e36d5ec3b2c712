// Methods 1 to 3: block headers and code-length lists, the window decoder, refusal
// of damaged data, where the archive is left after a member, and round trips
// through the test encoder. The decoder is checked against the plain reference
// decoder in the test kit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "app/fatal.h"
#include "archive/field_readers.h"
#include "archive/header_record.h"
#include "archive/vev_format.h"
#include "archive_writer.h"
#include "bit_writer.h"
#include "member_setup.h"
#include "decode/bit_reader.h"
#include "decode/code_lengths.h"
#include "decode/method_1_to_3.h"
#include "decode/window.h"
#include "decoder_run.h"
#include "lz_huff_encoder.h"
#include "reference_compare.h"
#include "reference_decoders.h"
#include "members/output_sink.h"
#include "core_reader.h"

namespace {

using Bytes = std::vector<uint8_t>;
using vevkit::Decoder;
using vevkit::DecoderInput;
using vevkit::DecoderRun;
using vevkit::run_decoder;
using vevkit::run_in_child;

constexpr uint16_t MARKER = 0xA5C3;   // follows a field so peek shows how far it was read
const char* const BAD_CODE = "Bad Huffman code";

// The plain decoder, one bit, symbol and byte at a time: the oracle for the fast one.
void plain_decode_method_1_to_3()
{
    reference::decode_method_1_to_3();
}

using vevkit::file_with;

// The member as stored, with a compressed size that may differ from its length.
DecoderRun run_stored(Decoder decode, const Bytes& stored, uint32_t original_size, uint32_t packed_size)
{
    DecoderInput input;
    input.stored = stored;
    input.original_size = original_size;
    input.packed_size = packed_size;
    return run_decoder(decode, input);
}

// The output goes to stdout, so the console shows the order of steps and writes.
DecoderRun run_to_console(const Bytes& packed, uint32_t original_size)
{
    DecoderInput input;
    input.stored = packed;
    input.original_size = original_size;
    input.to_console = true;
    return run_decoder(decode_method_1_to_3, input);
}

// The console of a member whose output goes to stdout: a step, then per full
// window a step before its bytes, then the remainder.
std::string expected_console(const Bytes& output)
{
    static const char SPIN[] = "|/-\\";
    std::string text;
    int tick = 0;
    auto step = [&] {
        text += '(';
        text += SPIN[tick++ % 4];
        text += ")\b\b\b";
    };
    step();
    size_t at = 0;
    for (; output.size() - at >= static_cast<size_t>(WINDOW_SIZE); at += WINDOW_SIZE) {
        step();
        text.append(output.begin() + static_cast<long>(at), output.begin() + static_cast<long>(at) + WINDOW_SIZE);
    }
    text.append(output.begin() + static_cast<long>(at), output.end());
    return text;
}

// ---- bit-level helpers ----

void put_one_code(BitWriter& w, int count_bits, uint32_t value)
{
    w.put(0, count_bits);
    w.put(value, count_bits);
}

// A block whose three codes are one-code forms: every symbol is litlen_value, no bits.
void put_one_code_block(BitWriter& w, uint16_t count, uint16_t litlen_value)
{
    w.put(count, 16);
    put_one_code(w, 5, 0);
    put_one_code(w, 9, litlen_value);
    put_one_code(w, 5, 0);
}

void put_lengths(BitWriter& w, const std::vector<int>& lengths)
{
    for (int len : lengths)
        put_length_field(w, len);
}

// Starts the bit reader on the written bits, followed by MARKER and padding.
void feed(BitWriter w)
{
    w.put(MARKER, 16);
    w.put(0, 32);
    static FILE* source = nullptr;
    if (source)
        vevkit::close_archive(source);
    const Bytes bytes = w.finish();
    source = file_with(bytes);
    vevkit::start_member(source, static_cast<uint32_t>(bytes.size()), 0);
    reset_bit_reader();
}

using vevkit::concat;
using vevkit::random_bytes;
using vevkit::text_like;

std::vector<LzToken> literal_tokens(const Bytes& bytes)
{
    std::vector<LzToken> tokens;
    for (uint8_t b : bytes)
        tokens.push_back({0, b});
    return tokens;
}

EncoderOptions literals_only()
{
    EncoderOptions options;
    options.matches = false;
    return options;
}

// ---- code-length lists ----

TEST(CodeLengthLists, AuxListReadsTheGapFieldOnlyAfterTheThirdLength)
{
    BitWriter two;  // n = 2: no gap field
    two.put(2, 5);
    put_lengths(two, {1, 1});
    feed(two);
    read_aux_lengths(CODELEN_SYMBOLS, 5, 3);
    EXPECT_EQ(bit_reader.peek(), MARKER);
    EXPECT_EQ(aux_lengths[0], 1);
    EXPECT_EQ(aux_lengths[1], 1);
    EXPECT_EQ(aux_lookup[0], 0);
    EXPECT_EQ(aux_lookup[255], 1);

    BitWriter three;  // n = 3, gap field 3: i reaches 6, past n
    three.put(3, 5);
    put_lengths(three, {1, 2, 2});
    three.put(3, 2);
    feed(three);
    read_aux_lengths(CODELEN_SYMBOLS, 5, 3);
    EXPECT_EQ(bit_reader.peek(), MARKER);
    EXPECT_EQ(Bytes(aux_lengths, aux_lengths + CODELEN_SYMBOLS), Bytes({1, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

    BitWriter seven;  // n = 7 counts the gap's zeros: lengths 2,2,2, gap 2, lengths 3,3
    seven.put(7, 5);
    put_lengths(seven, {2, 2, 2});
    seven.put(2, 2);
    put_lengths(seven, {3, 3});
    feed(seven);
    read_aux_lengths(CODELEN_SYMBOLS, 5, 3);
    EXPECT_EQ(bit_reader.peek(), MARKER);
    EXPECT_EQ(Bytes(aux_lengths, aux_lengths + 8), Bytes({2, 2, 2, 0, 0, 3, 3, 0}));
}

TEST(CodeLengthLists, LengthFieldsUpToSixteenAndSixteenBitPositionCodes)
{
    // Position code with lengths 1..15, 16, 16: fields of 3, 4 (for 7) ... 13 (for 16) bits.
    std::vector<int> lengths;
    for (int len = 1; len <= 15; len++)
        lengths.push_back(len);
    lengths.push_back(16);
    lengths.push_back(16);
    BitWriter w;
    w.put(POSITION_SYMBOLS, 5);
    put_lengths(w, lengths);
    w.put_pattern("0");                                   // symbol 0: value 0
    w.put_pattern("10");                                  // symbol 1: value 1, no extra bits
    w.put_pattern("1111111111111111 111111111111111");    // symbol 16, extra all 1: 65535
    w.put_pattern("1111111111111110 00000000000001");     // symbol 15, extra 1: 16385
    feed(w);
    read_aux_lengths(POSITION_SYMBOLS, 5, NO_GAP);
    for (int s = 0; s < POSITION_SYMBOLS; s++)
        ASSERT_EQ(aux_lengths[s], lengths[s]) << "symbol " << s;
    EXPECT_EQ(decode_position(), 0);
    EXPECT_EQ(decode_position(), 1);
    EXPECT_EQ(decode_position(), 65535);
    EXPECT_EQ(decode_position(), 16385);
    EXPECT_EQ(bit_reader.peek(), MARKER);
}

TEST(CodeLengthLists, OneCodeFormsFillTheTableAndTakeNoBits)
{
    BitWriter aux;
    put_one_code(aux, 5, 16);
    feed(aux);
    read_aux_lengths(POSITION_SYMBOLS, 5, NO_GAP);
    EXPECT_EQ(bit_reader.peek(), MARKER);
    EXPECT_TRUE(std::all_of(std::begin(aux_lookup), std::end(aux_lookup), [](uint16_t e) { return e == 16; }));
    EXPECT_TRUE(std::all_of(aux_lengths, aux_lengths + POSITION_SYMBOLS, [](uint8_t e) { return e == 0; }));

    BitWriter litlen;
    put_one_code(litlen, 9, LITLEN_SYMBOLS - 1);
    feed(litlen);
    read_litlen_lengths();
    EXPECT_EQ(bit_reader.peek(), MARKER);
    for (uint32_t next16 : {0x0000u, 0x1234u, 0xFFFFu})
        EXPECT_EQ(litlen_table_lookup(litlen_lookup, next16), litlen_entry(LITLEN_SYMBOLS - 1, 0));
    EXPECT_TRUE(std::all_of(std::begin(litlen_lengths), std::end(litlen_lengths), [](uint8_t e) { return e == 0; }));
}

TEST(CodeLengthLists, LiteralLengthZeroRuns)
{
    // Code-length code: symbols 1 and 2 (the runs) of 2 bits, symbol 3 (length 1) of 1 bit.
    BitWriter w;
    w.put(4, 5);
    put_lengths(w, {0, 2, 2});
    w.put(0, 2);                // gap field
    put_lengths(w, {1});
    // Codes: symbol 3 = 0, symbol 1 = 10, symbol 2 = 11.
    w.put(40, 9);               // n = 40
    w.put_pattern("11 000000000");   // symbol 2, field 0: 20 zeros
    w.put_pattern("10 1111");        // symbol 1, field 15: 18 zeros
    w.put_pattern("0 0");            // two lengths of 1, entries 38 and 39
    feed(w);
    read_aux_lengths(CODELEN_SYMBOLS, 5, 3);
    read_litlen_lengths();
    EXPECT_EQ(bit_reader.peek(), MARKER);
    for (int s = 0; s < LITLEN_SYMBOLS; s++)
        ASSERT_EQ(litlen_lengths[s], s == 38 || s == 39 ? 1 : 0) << "symbol " << s;
    EXPECT_EQ(litlen_table_lookup(litlen_lookup, 0x0000), litlen_entry(38, 1));
    EXPECT_EQ(litlen_table_lookup(litlen_lookup, 0xFFFF), litlen_entry(39, 1));

    // A run that ends exactly at the end of the list is fine (and all-zero).
    BitWriter full;
    put_one_code(full, 5, 2);        // every code-length symbol is 2, no bits
    full.put(LITLEN_SYMBOLS, 9);
    full.put(LITLEN_SYMBOLS - 20, 9);
    feed(full);
    read_aux_lengths(CODELEN_SYMBOLS, 5, 3);
    read_litlen_lengths();
    EXPECT_EQ(bit_reader.peek(), MARKER);
}

// ---- refusals ----

struct BadStream {
    const char* what;
    std::function<void(BitWriter&)> write;
    std::function<void()> read;
};

void PrintTo(const BadStream& bad, std::ostream* os)
{
    *os << bad.what;
}

class DamagedLists : public testing::TestWithParam<BadStream> {};

TEST_P(DamagedLists, EndInBadHuffmanCode)
{
    BitWriter w;
    GetParam().write(w);
    const DecoderRun run = run_in_child([&] {
        feed(w);
        GetParam().read();
    });
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.fatal_message, BAD_CODE);
}

void read_codelen() { read_aux_lengths(CODELEN_SYMBOLS, 5, 3); }
void read_position() { read_aux_lengths(POSITION_SYMBOLS, 5, NO_GAP); }
void read_block_lists()
{
    read_codelen();
    read_litlen_lengths();
}

// Each count is followed by what a reader without the check would accept (zeros),
// so only the check itself can end the run.
INSTANTIATE_TEST_SUITE_P(
    Fields, DamagedLists,
    testing::Values(
        BadStream{"aux_count_above_19", [](BitWriter& w) { w.put(20, 5); w.put(0, 60); }, read_codelen},
        BadStream{"aux_count_above_17", [](BitWriter& w) { w.put(18, 5); w.put(0, 54); }, read_position},
        BadStream{"aux_one_code_19", [](BitWriter& w) { put_one_code(w, 5, 19); }, read_codelen},
        BadStream{"aux_one_code_17", [](BitWriter& w) { put_one_code(w, 5, 17); }, read_position},
        BadStream{"length_field_17",
                  [](BitWriter& w) {
                      w.put(2, 5);
                      w.put_pattern("111 1111111111 0");   // 17
                      w.put_pattern("111 1111111111 0");
                  },
                  read_position},
        BadStream{"length_field_20", [](BitWriter& w) { w.put(1, 5); w.put_pattern("111 1111111111111"); }, read_codelen},
        BadStream{"litlen_count_511",
                  [](BitWriter& w) {
                      put_one_code(w, 5, 0);   // every entry one length 0, no bits
                      w.put(511, 9);
                  },
                  read_block_lists},
        BadStream{"litlen_one_code_510", [](BitWriter& w) { put_one_code(w, 9, 510); }, read_litlen_lengths},
        BadStream{"long_zero_run_past_end",
                  [](BitWriter& w) {
                      put_one_code(w, 5, 2);
                      w.put(LITLEN_SYMBOLS, 9);
                      w.put(LITLEN_SYMBOLS - 19, 9);  // 511 zeros
                  },
                  read_block_lists},
        BadStream{"short_zero_runs_past_end",
                  [](BitWriter& w) {
                      put_one_code(w, 5, 1);
                      w.put(LITLEN_SYMBOLS, 9);
                      for (int run = 0; run < 29; run++)  // runs of 18: the 29th reaches 522
                          w.put(15, 4);
                  },
                  read_block_lists}),
    [](const testing::TestParamInfo<BadStream>& info) { return std::string(info.param.what); });

TEST(DamagedStreams, StaleTreeWalkLongerThanAnyCodeIsRefused)
{
    // Block 1 leaves position-code nodes 17..24 (one_child[17] = 18, one_child[18] = 19).
    // Block 2's code-length code has symbol 18 on the 1-bit code 0 and rebuilds node 19
    // as {16, 17}; its position list is all zeros, so the stale table is used with
    // threshold 17, and 1 bits walk 18 -> 19 -> 17 -> 18 ... past the 8 bits a code has.
    BitWriter w;
    w.put(1, 16);
    put_one_code(w, 5, 0);
    put_one_code(w, 9, 'A');
    w.put(POSITION_SYMBOLS, 5);
    put_lengths(w, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 16});
    // Block 2.
    w.put(1, 16);
    w.put(CODELEN_SYMBOLS, 5);
    put_lengths(w, {2, 3, 4});
    w.put(0, 2);
    put_lengths(w, {5, 6, 7, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9, 9, 1});
    put_one_code(w, 9, 256);   // a match of 3 bytes
    w.put(1, 5);
    put_lengths(w, {0});
    w.put_pattern("0111111111111111");
    const Bytes packed = w.finish();
    EXPECT_EQ(run_decoder(decode_method_1_to_3, packed, 4).fatal_message, BAD_CODE);
    EXPECT_EQ(run_decoder(plain_decode_method_1_to_3, packed, 4).fatal_message, BAD_CODE);
}

TEST(DamagedStreams, AllZeroLiteralListKeepsTheOldCodeAndTakesNoBits)
{
    // Block 1: 'A' and 'B' on the 1-bit codes 0 and 1. Block 2's literal/length list
    // is all zeros: the old table still resolves each symbol from the next bit, and
    // the symbol takes no bits, so the first bit of block 3's header (its count
    // 0x8003) gives 'B' five times; block 3's list is all zeros as well, and the zero
    // bits after it give 'A'.
    BitWriter w;
    w.put(2, 16);
    w.put(4, 5);
    put_lengths(w, {1, 0, 0});
    w.put(0, 2);
    put_lengths(w, {1});
    w.put(67, 9);
    for (int s = 0; s < 65; s++)
        w.put_pattern("0");
    w.put_pattern("1 1");
    put_one_code(w, 5, 0);
    w.put_pattern("0 1");                     // A, B
    for (uint16_t count : {5, 0x8003}) {
        w.put(count, 16);
        put_one_code(w, 5, 0);                // every code-length symbol is 0, no bits
        w.put(1, 9);                          // one length 0
        put_one_code(w, 5, 0);
    }
    const Bytes packed = w.finish();
    const DecoderRun run = run_decoder(decode_method_1_to_3, packed, 10);
    EXPECT_EQ(run.output, Bytes({'A', 'B', 'B', 'B', 'B', 'B', 'B', 'A', 'A', 'A'}));
    EXPECT_EQ(run.status, 0) << run.console;
    const DecoderRun plain = run_decoder(plain_decode_method_1_to_3, packed, 10);
    EXPECT_EQ(plain.output, run.output);
    EXPECT_EQ(plain.archive_pos, run.archive_pos);
}

TEST(DamagedStreams, TreeEntryOffTheNodeArraysIsRefused)
{
    // No stream can put such a number in a table; the walk still checks it.
    EXPECT_EQ(run_in_child([] { walk_tree(TREE_NODES, 0, AUX_TABLE_BITS, POSITION_SYMBOLS); }).fatal_message, BAD_CODE);
}

// ---- the window ----

struct WindowCase {
    const char* what;
    std::vector<LzToken> tokens;
    uint32_t original_size;
    Bytes expected;
};

void PrintTo(const WindowCase& c, std::ostream* os)
{
    *os << c.what;
}

class WindowCases : public testing::TestWithParam<WindowCase> {};

TEST_P(WindowCases, ProduceTheExpectedBytes)
{
    const WindowCase& c = GetParam();
    const Bytes packed = encode_tokens(c.tokens);
    const DecoderRun run = run_decoder(decode_method_1_to_3, packed, c.original_size);
    EXPECT_EQ(run.output, c.expected);
    EXPECT_EQ(run.crc, vevkit::crc32_of(c.expected));
    EXPECT_EQ(run.archive_pos, static_cast<long>(packed.size()));
    EXPECT_EQ(run.packed_left, 0u);
    EXPECT_EQ(run.ticks(), 1 + static_cast<int>(c.expected.size() / WINDOW_SIZE));
    EXPECT_EQ(run_decoder(plain_decode_method_1_to_3, packed, c.original_size).output, c.expected);
}

Bytes counting(int n)
{
    Bytes out;
    for (int i = 0; i < n; i++)
        out.push_back(static_cast<uint8_t>(i));
    return out;
}

std::vector<LzToken> with_match(std::vector<LzToken> tokens, std::initializer_list<LzToken> more)
{
    tokens.insert(tokens.end(), more);
    return tokens;
}

const Bytes NOISE = random_bytes(WINDOW_SIZE, 7);

INSTANTIATE_TEST_SUITE_P(
    Tokens, WindowCases,
    testing::Values(
        WindowCase{"literal_then_overlapping_match", {{0, 0x61}, {5, 0}}, 6, Bytes(6, 0x61)},
        WindowCase{"source_wraps_while_destination_does_not",  // source 26613..26623, then 0..8
                   with_match(literal_tokens(counting(10)), {{20, 20}}), 30,
                   concat({counting(10), Bytes(11, 0), counting(9)})},
        WindowCase{"match_before_first_byte_copies_zeros", {{0, 'x'}, {3, 1}}, 4, Bytes{'x', 0, 'x', 0}},
        WindowCase{"position_beyond_window_gives_zeros",
                   {{0, 'a'}, {5, WINDOW_SIZE}, {0, 'b'}, {4, 30000}, {0, 'c'}, {3, 65535}, {3, 2}}, 18,
                   Bytes{'a', 0, 0, 0, 0, 0, 'b', 0, 0, 0, 0, 'c', 0, 0, 0, 0, 0, 0}},
        WindowCase{"final_match_runs_past_original_size", {{0, 'a'}, {10, 0}}, 5, Bytes(11, 'a')},
        WindowCase{"position_26623_repeats_a_full_window_back",
                   with_match(literal_tokens(NOISE), {{256, WINDOW_SIZE - 1}}), WINDOW_SIZE + 256,
                   concat({NOISE, Bytes(NOISE.begin(), NOISE.begin() + 256)})},
        WindowCase{"match_crosses_the_window_end",
                   with_match(literal_tokens(Bytes(NOISE.begin(), NOISE.end() - 4)), {{10, 99}, {0, 'z'}}),
                   WINDOW_SIZE + 7,
                   concat({Bytes(NOISE.begin(), NOISE.end() - 4), Bytes(NOISE.end() - 104, NOISE.end() - 94),
                           Bytes{'z'}})}),
    [](const testing::TestParamInfo<WindowCase>& info) { return std::string(info.param.what); });

TEST(Window, MatchCopyEqualsTheByteLoopAndStaysInItsOverrun)
{
    // Every distance class (1, the short periods, 8 to 15, 16 to 31 where the
    // first 32 bytes overlap themselves, far) and every length.
    const Bytes history = random_bytes(1024, 17);
    for (uint32_t distance : {1u, 2u, 3u, 5u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 32u, 33u, 300u}) {
        for (uint32_t length = 1; length <= MAX_MATCH; length++) {
            Bytes fast = history;
            fast.resize(history.size() + MAX_MATCH + MATCH_OVERRUN, 0xEE);
            Bytes plain = fast;
            uint8_t* out = fast.data() + history.size();
            ASSERT_EQ(copy_match(out, distance, length), out + length);
            for (size_t i = history.size(); i < history.size() + length; i++)
                plain[i] = plain[i - distance];
            // The bytes past the match are free to change, up to the overrun.
            const size_t end = history.size() + length;
            for (size_t i = end; i < end + MATCH_OVERRUN - 1; i++)
                plain[i] = fast[i];
            ASSERT_TRUE(fast == plain) << "distance " << distance << " length " << length;
        }
    }
}

TEST(Window, FullWindowsGoOutAfterTheirSpinnerStep)
{
    for (size_t size : {size_t{WINDOW_SIZE - 1}, size_t{WINDOW_SIZE}, size_t{WINDOW_SIZE + 1}, size_t{3 * WINDOW_SIZE}}) {
        SCOPED_TRACE(size);
        const Bytes data = random_bytes(size, 11);
        const DecoderRun run = run_to_console(encode_method_1_to_3(data, literals_only()), static_cast<uint32_t>(size));
        EXPECT_EQ(run.console, expected_console(data));
        EXPECT_EQ(run.ticks(), 1 + static_cast<int>(size / WINDOW_SIZE));
    }
}

TEST(Window, OneCodeLiteralsAndZeroCountBlocks)
{
    // A symbol count of 0 is a block of 65536; a one-code literal takes no bits.
    BitWriter w;
    put_one_code_block(w, 0, 'x');
    put_one_code_block(w, 2, 'y');
    const Bytes packed = w.finish();
    const DecoderRun run = run_decoder(decode_method_1_to_3, packed, 65538);
    EXPECT_EQ(run.output, concat({Bytes(65536, 'x'), Bytes(2, 'y')}));
    EXPECT_EQ(run.ticks(), 1 + 65538 / WINDOW_SIZE);
    EXPECT_EQ(run.archive_pos, static_cast<long>(packed.size()));

    // Past the data the zero bits read as one-code blocks of 65536 literal 0x00.
    BitWriter five;
    put_one_code_block(five, 5, 'A');
    const Bytes short_packed = five.finish();
    EXPECT_EQ(run_decoder(decode_method_1_to_3, short_packed, 8).output, Bytes({'A', 'A', 'A', 'A', 'A', 0, 0, 0}));
}

TEST(Window, SizesOfTwoGibibytesAndMoreAreDecoded)
{
    // The decoder really starts: an all-ones block header is refused at once.
    const Bytes ones(8, 0xFF);
    for (uint32_t size : {0x80000000u, 0xFFFFFFFFu})
        EXPECT_EQ(run_decoder(decode_method_1_to_3, ones, size).fatal_message, BAD_CODE);
}

TEST(Window, EmptySizeProducesNothing)
{
    const Bytes junk = {0x12, 0x34, 0x56, 0x78};
    struct { uint32_t original_size; uint32_t packed_size; long drawn; } cases[] = {
        {0, 4, 2}, {0, 1, 1}, {0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.original_size);
        const DecoderRun run = run_stored(decode_method_1_to_3, junk, c.original_size, c.packed_size);
        EXPECT_TRUE(run.output.empty());
        EXPECT_EQ(run.ticks(), 1);
        EXPECT_EQ(run.archive_pos, c.drawn);
        EXPECT_EQ(run.packed_left, c.packed_size - static_cast<uint32_t>(c.drawn));
    }
}

// ---- where the archive is left ----

TEST(ByteAccounting, DrawsTheUsedBitsAndAtMostTwoMoreBytes)
{
    const Bytes data = text_like(5000, 3);
    const Bytes packed = encode_method_1_to_3(data);
    Bytes stored = packed;
    stored.insert(stored.end(), 16, 0xEE);   // the next header, as far as the decoder knows
    const uint32_t size = static_cast<uint32_t>(packed.size());

    // Compressed size as written: every byte drawn. Larger: peek's 16 bits more, no further.
    const struct { uint32_t packed_size; long stops_at; } cases[] = {
        {size, size}, {size + 1, size + 1}, {size + 2, size + 2}, {size + 10, size + 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.packed_size);
        for (Decoder d : {decode_method_1_to_3, plain_decode_method_1_to_3}) {
            const DecoderRun run = run_stored(d, stored, static_cast<uint32_t>(data.size()), c.packed_size);
            EXPECT_EQ(run.output, data);
            EXPECT_EQ(run.archive_pos, c.stops_at);
            EXPECT_EQ(run.packed_left, c.packed_size - static_cast<uint32_t>(c.stops_at));
        }
    }
}

// ---- round trips ----

struct RoundTrip {
    const char* what;
    Bytes input;
    EncoderOptions options;
};

void PrintTo(const RoundTrip& r, std::ostream* os)
{
    *os << r.what;
}

Bytes fibonacci_skew()
{
    // Symbol k appears fib(k) times: an unlimited Huffman code would be 25 bits deep.
    Bytes out;
    uint32_t a = 1, b = 1;
    for (int k = 0; k < 26; k++) {
        out.insert(out.end(), a, static_cast<uint8_t>(k));
        const uint32_t next = a + b;
        a = b;
        b = next;
    }
    std::shuffle(out.begin(), out.end(), std::mt19937(5));
    return out;
}

Bytes every_byte_value(int times)
{
    Bytes out;
    for (int t = 0; t < times; t++)
        for (int v = 0; v < 256; v++)
            out.push_back(static_cast<uint8_t>(v));
    return out;
}

Bytes structured_binary(size_t n)
{
    Bytes out;
    for (uint32_t i = 0; out.size() < n; i++) {
        const uint32_t record[3] = {i, i * 7919u, 0x01000000u | (i % 13)};
        for (uint32_t v : record)
            for (int k = 0; k < 4; k++)
                out.push_back(static_cast<uint8_t>(v >> (8 * k)));
    }
    out.resize(n);
    return out;
}

Bytes repeated_noise()
{
    return concat({NOISE, NOISE, Bytes(NOISE.begin(), NOISE.begin() + 3000)});
}

EncoderOptions blocks_of(uint32_t symbols, UnusedPositionCode unused = UnusedPositionCode::ONE_CODE, bool matches = true)
{
    EncoderOptions options;
    options.block_symbols = symbols;
    options.unused_position = unused;
    options.matches = matches;
    return options;
}

std::vector<RoundTrip> round_trips()
{
    std::vector<RoundTrip> cases = {
        {"empty", {}, {}},
        {"one_byte", {0x5A}, {}},
        {"text", text_like(40000, 1), {}},
        {"binary", structured_binary(30000), {}},
        {"long_runs", concat({Bytes(100000, 0), Bytes(5000, 'z'), Bytes(1, 1)}), {}},
        {"random", random_bytes(30000, 2), {}},
        {"periodic_full_window", repeated_noise(), {}},
        {"many_blocks", text_like(60000, 4), blocks_of(1000)},
        {"one_symbol_blocks", text_like(300, 6), blocks_of(1)},
        {"unused_positions_as_zero_list", concat({random_bytes(3000, 8), text_like(3000, 9)}),
         blocks_of(500, UnusedPositionCode::ZERO_LIST)},
        {"sixteen_bit_codes", fibonacci_skew(), literals_only()},
        {"equal_lengths_one_code_codelen", every_byte_value(40), literals_only()},
    };
    for (int windows = 1; windows <= 2; windows++) {
        for (int delta = -1; delta <= 1; delta++) {
            const size_t size = static_cast<size_t>(windows * WINDOW_SIZE + delta);
            cases.push_back({"window_multiple", text_like(size, 20 + windows * 3 + delta), {}});
        }
    }
    return cases;
}

class RoundTrips : public testing::TestWithParam<RoundTrip> {};

TEST_P(RoundTrips, GiveBackTheInputAndDrawEveryByte)
{
    const RoundTrip& r = GetParam();
    const Bytes packed = encode_method_1_to_3(r.input, r.options);
    const DecoderRun run = run_decoder(decode_method_1_to_3, packed, static_cast<uint32_t>(r.input.size()));
    ASSERT_EQ(run.output.size(), r.input.size());
    EXPECT_TRUE(run.output == r.input);
    EXPECT_EQ(run.crc, vevkit::crc32_of(r.input));
    EXPECT_EQ(run.archive_pos, static_cast<long>(packed.size()));
    EXPECT_EQ(run.packed_left, 0u);
    EXPECT_EQ(run.ticks(), 1 + static_cast<int>(r.input.size() / WINDOW_SIZE));
}

INSTANTIATE_TEST_SUITE_P(Inputs, RoundTrips, testing::ValuesIn(round_trips()),
                         [](const testing::TestParamInfo<RoundTrip>& info) {
                             return std::string(info.param.what) + "_" + std::to_string(info.index);
                         });

TEST(EncoderCoverage, RoundTripsExerciseEveryFormOfTheBlockHeader)
{
    EncoderStats stats;
    for (const RoundTrip& r : round_trips())
        encode_method_1_to_3(r.input, r.options, &stats);
    EXPECT_GT(stats.litlen_one_code, 0);
    EXPECT_GT(stats.codelen_one_code, 0);
    EXPECT_GT(stats.position_one_code, 0);
    EXPECT_GT(stats.position_zero_list, 0);
    EXPECT_GT(stats.gap_fields_nonzero, 0);
    EXPECT_GT(stats.short_zero_runs, 0);
    EXPECT_GT(stats.long_zero_runs, 0);
    EXPECT_EQ(stats.max_litlen_length, 16);
    EXPECT_GT(stats.matches, 0u);
}

// ---- the fast loop against the plain one, on damaged streams ----

TEST(FastLoop, MatchesThePlainDecoderOnDamagedStreams)
{
    const std::vector<std::pair<Bytes, EncoderOptions>> sources = {
        {text_like(20000, 31), blocks_of(700)},
        {concat({structured_binary(9000), repeated_noise()}), blocks_of(4000)},
        {concat({Bytes(30000, 'q'), text_like(2000, 32)}), blocks_of(65536, UnusedPositionCode::ZERO_LIST)},
    };
    std::mt19937 rng(99);
    int fatal = 0, finished = 0;
    for (const auto& source : sources) {
        const Bytes packed = encode_method_1_to_3(source.first, source.second);
        for (int trial = 0; trial < 40; trial++) {
            vevkit::DamageCase c{"trial " + std::to_string(trial) + " of source " +
                                     std::to_string(&source - &sources[0]),
                                 packed,
                                 {{static_cast<uint32_t>(packed.size()), static_cast<uint32_t>(source.first.size())}}};
            Bytes& stored = c.file;
            switch (trial % 4) {
            case 0:  // a few flipped bits
                for (int k = 0; k < 1 + trial % 3; k++)
                    stored[rng() % stored.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
                break;
            case 1:  // a random byte somewhere
                stored[rng() % stored.size()] = static_cast<uint8_t>(rng());
                break;
            case 2:  // the file ends early: the rest reads as 0xFF
                stored.resize(rng() % stored.size());
                break;
            default:  // the data stops early: the rest reads as zero bits
                c.members[0].packed_size = static_cast<uint32_t>(rng() % packed.size());
                break;
            }
            const vevkit::ReferenceComparison result = vevkit::compare_with_reference(false, c);
            EXPECT_EQ(result.difference, "");
            ASSERT_TRUE(result.status == 0 || result.status == 1) << c.what;
            (result.status == 0 ? finished : fatal)++;
        }
    }
    // Both outcomes were seen, so the comparison covered each.
    EXPECT_GT(fatal, 0);
    EXPECT_GT(finished, 0);
}

}  // namespace
