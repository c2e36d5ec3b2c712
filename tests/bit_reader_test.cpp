// The bit reader alone: reads and skips of 0 to 17 bits across byte boundaries,
// at the end of the member's bytes and for tiny compressed sizes, with the bytes
// drawn after every step. The block reader runs the same steps as the plain one,
// which draws a byte at a time, and must account for the same state.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "archive/header_record.h"
#include "archive_writer.h"
#include "bit_reader_state.h"
#include "decode/bit_reader.h"
#include "member_setup.h"
#include "reference_decoders.h"
#include "core_reader.h"

namespace {

using vevkit::Bytes;

struct Step {
    char op;          // 'r' read, 's' skip
    int n;
    uint16_t value;   // what a read returns
    uint16_t peek;    // afterwards
    uint32_t drawn;   // bytes counted off packed_remaining since the start
};

struct BitCase {
    const char* what;
    Bytes stored;          // the file may be shorter than packed_size
    uint32_t packed_size;
    uint16_t reset_peek;
    uint32_t reset_drawn;
    std::vector<Step> steps;
};

void PrintTo(const BitCase& c, std::ostream* os)
{
    *os << c.what;
}

// Bits: A5 10100101, 3C 00111100, F0 11110000, 0F 00001111, 96 10010110, 69 01101001.
const Bytes SIX = {0xA5, 0x3C, 0xF0, 0x0F, 0x96, 0x69};

const BitCase CASES[] = {
    {"reads_across_byte_boundaries", SIX, 6, 0xA53C, 2,
     {{'r', 0, 0, 0xA53C, 2},
      {'r', 3, 5, 0x29E7, 3},         // the third byte is drawn for the last bit of peek
      {'r', 5, 0x05, 0x3CF0, 3},
      {'s', 9, 0, 0xE01F, 5},
      {'r', 16, 0xE01F, 0x2CD2, 6},   // 7 bits of 0x96, 0x69, then a zero bit
      {'r', 16, 0x2CD2, 0x0000, 6},
      {'r', 1, 0, 0x0000, 6}}},
    {"skips_to_the_end_of_the_bytes", SIX, 6, 0xA53C, 2,
     {{'s', 16, 0, 0xF00F, 4},
      {'s', 16, 0, 0x9669, 6},        // 8 * 6 - 16 bits gone: peek is the last 16 bits
      {'s', 1, 0, 0x2CD2, 6},
      {'s', 15, 0, 0x0000, 6},        // 8 * 6 bits gone: only zeros from here
      {'r', 16, 0, 0x0000, 6}}},
    {"skip_of_17_from_the_start", SIX, 6, 0xA53C, 2, {{'s', 17, 0, 0xE01F, 5}, {'r', 16, 0xE01F, 0x2CD2, 6}}},
    {"skip_of_17_inside_a_byte", SIX, 6, 0xA53C, 2,
     {{'r', 3, 5, 0x29E7, 3}, {'s', 17, 0, 0x00F9, 5}, {'s', 0, 0, 0x00F9, 5}, {'r', 16, 0x00F9, 0x6690, 6}}},
    {"packed_size_2", SIX, 2, 0xA53C, 2,
     {{'r', 8, 0xA5, 0x3C00, 2}, {'r', 8, 0x3C, 0x0000, 2}, {'r', 4, 0, 0x0000, 2}}},
    {"packed_size_1", SIX, 1, 0xA500, 1,
     {{'r', 4, 0xA, 0x5000, 1}, {'r', 12, 0x500, 0x0000, 1}, {'s', 17, 0, 0x0000, 1}}},
    {"packed_size_0", SIX, 0, 0x0000, 0,
     {{'r', 16, 0, 0x0000, 0}, {'s', 17, 0, 0x0000, 0}, {'r', 1, 0, 0x0000, 0}}},
    {"file_shorter_than_packed_size", {0xA5}, 3, 0xA5FF, 2,   // missing bytes read as 0xFF
     {{'r', 8, 0xA5, 0xFFFF, 3}, {'r', 16, 0xFFFF, 0x0000, 3}}},
};

struct State {
    uint16_t peek;
    uint8_t spare;
    int16_t spare_left;
    uint32_t drawn;
};

class BitReaderSteps : public testing::TestWithParam<BitCase> {};

// The reader and its state after every step, and where the archive stands after
// the last; plain runs the reader that draws a byte at a time.
std::vector<State> run_steps(const BitCase& c, bool plain, long& file_pos)
{
    FILE* file = vevkit::file_with(c.stored);
    vevkit::start_member(file, c.packed_size, 0);
    if (plain)
        reference::reset_bit_reader();
    else
        reset_bit_reader();
    auto state = [&] {
        if (plain)
            return State{reference::plain_bits.peek, reference::plain_bits.spare, reference::plain_bits.spare_left,
                         c.packed_size - member_header.packed_remaining};
        return State{bit_reader.peek(), vevkit::spare_of(bit_reader), vevkit::spare_left_of(bit_reader),
                     bit_reader.drawn()};
    };
    std::vector<State> states = {state()};
    for (const Step& s : c.steps) {
        SCOPED_TRACE(testing::Message() << s.op << s.n);
        const int16_t n = static_cast<int16_t>(s.n);
        uint16_t value = 0;
        if (s.op == 'r')
            value = plain ? reference::read_bits(n) : read_bits(n);
        else if (plain)
            reference::skip_bits(n);
        else
            skip_bits(n);
        EXPECT_EQ(value, s.value);
        states.push_back(state());
    }
    if (!plain) {
        stop_bit_reader();
        EXPECT_EQ(member_header.packed_remaining, c.packed_size - states.back().drawn);
    }
    file_pos = vevkit::archive_position();
    vevkit::close_archive(file);
    return states;
}

TEST_P(BitReaderSteps, GiveTheBitsAndDrawOnlyWhatPeekNeeds)
{
    const BitCase& c = GetParam();
    for (bool plain : {true, false}) {
        SCOPED_TRACE(plain ? "plain" : "blocks");
        long file_pos = -1;
        const std::vector<State> states = run_steps(c, plain, file_pos);
        ASSERT_EQ(states.size(), c.steps.size() + 1);
        for (size_t i = 0; i < states.size(); i++) {
            SCOPED_TRACE(testing::Message() << "after step " << i);
            EXPECT_EQ(states[i].peek, i == 0 ? c.reset_peek : c.steps[i - 1].peek);
            EXPECT_EQ(states[i].drawn, i == 0 ? c.reset_drawn : c.steps[i - 1].drawn);
        }
        EXPECT_EQ(file_pos, static_cast<long>(std::min<size_t>(states.back().drawn, c.stored.size())));
    }
}

TEST_P(BitReaderSteps, TheBlockReaderAccountsForTheSameState)
{
    const BitCase& c = GetParam();
    long plain_pos = -1, block_pos = -1;
    const std::vector<State> plain = run_steps(c, true, plain_pos);
    const std::vector<State> blocks = run_steps(c, false, block_pos);
    ASSERT_EQ(blocks.size(), plain.size());
    for (size_t i = 0; i < blocks.size(); i++) {
        SCOPED_TRACE(testing::Message() << "after step " << i);
        EXPECT_EQ(blocks[i].peek, plain[i].peek);
        EXPECT_EQ(blocks[i].spare, plain[i].spare);
        EXPECT_EQ(blocks[i].spare_left, plain[i].spare_left);
        EXPECT_EQ(blocks[i].drawn, plain[i].drawn);
    }
    EXPECT_EQ(block_pos, plain_pos);
}

INSTANTIATE_TEST_SUITE_P(Cases, BitReaderSteps, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<BitCase>& info) { return std::string(info.param.what); });

// Every width 0 to 16 from every bit offset 0 to 15, against the stream as a
// string of bits: value, peek and min(P, ceil((k + 16) / 8)) bytes after k bits.
TEST(BitReaderWidths, EveryWidthFromEveryOffset)
{
    const Bytes stored = vevkit::random_bytes(8, 3);
    std::string bits;
    for (uint8_t b : stored)
        for (int i = 7; i >= 0; i--)
            bits += ((b >> i) & 1) ? '1' : '0';
    auto bits_at = [&](size_t from, int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; i++)
            v = (v << 1) | (from + i < bits.size() && bits[from + i] == '1' ? 1u : 0u);
        return v;
    };
    for (uint32_t packed_size : {8u, 5u}) {
        bits.resize(8 * packed_size);
        for (int offset = 0; offset < 16; offset++) {
            for (int n = 0; n <= 16; n++) {
                SCOPED_TRACE(testing::Message() << "P " << packed_size << " offset " << offset << " n " << n);
                FILE* file = vevkit::file_with(stored);
                vevkit::start_member(file, packed_size, 0);
                reset_bit_reader();
                skip_bits(static_cast<int16_t>(offset));
                EXPECT_EQ(read_bits(static_cast<int16_t>(n)), bits_at(offset, n));
                const size_t k = static_cast<size_t>(offset + n);
                EXPECT_EQ(bit_reader.peek(), bits_at(k, 16));
                const uint32_t drawn = std::min<uint32_t>(packed_size, static_cast<uint32_t>((k + 16 + 7) / 8));
                EXPECT_EQ(bit_reader.drawn(), drawn);
                stop_bit_reader();
                EXPECT_EQ(packed_size - member_header.packed_remaining, drawn);
                EXPECT_EQ(vevkit::archive_position(), static_cast<long>(drawn));
                vevkit::close_archive(file);
            }
        }
    }
}

}  // namespace
