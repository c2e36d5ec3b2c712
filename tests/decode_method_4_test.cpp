// Method 4: the codes and the holder's refill points (they decide how many archive
// bytes a member draws) on the reference's code routines, the decoder's oracle;
// then the decoder: window flushing, round trips, and arbitrary streams against
// the reference.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "app/fatal.h"
#include "app/progress.h"
#include "archive/crc32.h"
#include "archive/field_readers.h"
#include "archive/header_record.h"
#include "archive/vev_format.h"
#include "decode/method_4.h"
#include "archive_writer.h"
#include "bit_writer.h"
#include "decoder_run.h"
#include "m4_encoder.h"
#include "member_setup.h"
#include "reference_compare.h"
#include "reference_decoders.h"
#include "core_reader.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Method-4 items on the bit writer: "0 01000001" is a literal 0x41, as is literal(0x41).
struct M4Bits {
    BitWriter writer;

    M4Bits& bits(const char* pattern)
    {
        writer.put_pattern(pattern);
        return *this;
    }
    M4Bits& bits(const std::string& pattern) { return bits(pattern.c_str()); }
    M4Bits& literal(uint8_t byte)
    {
        writer.put(0, 1);
        writer.put(byte, 8);
        return *this;
    }
    M4Bits& literals(const Bytes& bytes)
    {
        for (uint8_t b : bytes)
            literal(b);
        return *this;
    }
    Bytes bytes() const { return writer.finish(); }
};

using vevkit::concat;
using vevkit::file_with;
using vevkit::crc32_of;
using vevkit::start_member;
using vevkit::DecoderInput;
using vevkit::DecoderRun;

// Decodes one member from the archive's current position, in this process.
DecoderRun decode_member(FILE* archive, uint32_t packed_size, uint32_t original_size)
{
    return vevkit::decode_here(decode_method_4, archive, packed_size, original_size);
}

DecoderRun decode_bytes(const Bytes& data, uint32_t original_size, uint32_t packed_size)
{
    DecoderInput input;
    input.stored = data;
    input.original_size = original_size;
    input.packed_size = packed_size;
    return vevkit::run_decoder(decode_method_4, input);
}

DecoderRun decode_bytes(const Bytes& data, uint32_t original_size)
{
    return vevkit::run_decoder(decode_method_4, data, original_size);
}

// Starts the reference's holder on a stream, as the decoder does, for its code
// routines: they are the oracle of the decoder, so they are held to the codes here.
void start_codes(FILE* archive, uint32_t packed_size)
{
    start_member(archive, packed_size, 0);
    reference::reset_bit_reader();
    reference::m4_bits = 0;
    reference::m4_count = 0;
}

// The next 8 stream bits after what the holder has handed out.
uint32_t next_stream_byte()
{
    uint32_t ahead = (static_cast<uint32_t>(reference::m4_bits) << 16) |
                     (static_cast<uint32_t>(reference::plain_bits.peek) << (16 - reference::m4_count));
    return ahead >> 24;
}

const std::string MARKER = "10100101";   // 0xA5

struct CodeCase {
    const char* bits;
    uint16_t value;
};

// The code decodes to its value and takes exactly its bits: the marker comes next.
void expect_code(const CodeCase& c, uint32_t (*decode)())
{
    SCOPED_TRACE(c.bits);
    const Bytes stream = M4Bits().bits(c.bits).bits(MARKER).bytes();
    FILE* archive = file_with(stream);
    start_codes(archive, static_cast<uint32_t>(stream.size()));
    EXPECT_EQ(decode(), static_cast<uint32_t>(c.value));
    EXPECT_EQ(next_stream_byte(), 0xA5u);
    vevkit::close_archive(archive);
}

TEST(Method4Codes, LengthCodeValuesAndWidths)
{
    const CodeCase cases[] = {
        {"0", 0},
        {"1 0 0", 1},
        {"1 0 1", 2},
        {"11 0 00", 3},
        {"11 0 11", 6},
        {"111 0 000", 7},
        {"111111 0 111111", 126},
        {"1111111 0000000", 127},   // seven 1 bits end the prefix without a 0
        {"11111111111111", 254},
    };
    for (const CodeCase& c : cases)
        expect_code(c, reference::m4_length);
}

TEST(Method4Codes, PositionCodeValuesAndWidths)
{
    const CodeCase cases[] = {
        {"0 000000000", 0},
        {"0 111111111", 511},
        {"10 0000000000", 512},
        {"10 1111111111", 1535},
        {"110 00000000000", 1536},
        {"1110 000000000000", 3584},
        {"1110 111111111111", 7679},
        {"1111 0000000000000", 7680},   // four 1 bits end the prefix without a 0
        {"1111 1111111111111", 15871},
    };
    for (const CodeCase& c : cases)
        expect_code(c, reference::m4_position);
}

TEST(Method4Codes, FieldLongerThanHolderRefillsFirst)
{
    // Two length codes (12 bits) and the position's 0 bit leave 3 held when its
    // 9-bit field is due: the holder is topped up with 13 bits from peek first,
    // leaving 7. The next code then starts with 3 bits of a drawn byte still
    // outside peek.
    Bytes stream = M4Bits()
                       .bits("11 0 10")
                       .bits("111 0 101")
                       .bits("0 000000101")
                       .bits("1111111 1010101")
                       .bits(MARKER)
                       .bytes();
    stream.resize(10);
    FILE* archive = file_with(stream);
    start_codes(archive, 10);
    const auto drawn = [] { return 10u - member_header.packed_remaining; };
    EXPECT_EQ(reference::m4_length(), 5u);
    EXPECT_EQ(reference::m4_length(), 12u);
    EXPECT_EQ(reference::m4_count, 4);
    EXPECT_EQ(drawn(), 4u);   // peek + first 16 bits
    EXPECT_EQ(reference::m4_position(), 5u);
    EXPECT_EQ(reference::m4_count, 7);
    // 16 + 13 bits moved into the holder, 16 more in peek: 45 bits, 6 bytes.
    EXPECT_EQ(drawn(), 6u);
    EXPECT_EQ(reference::plain_bits.spare_left, 3);
    EXPECT_EQ(reference::m4_length(), 127u + 0x55);
    EXPECT_EQ(next_stream_byte(), 0xA5u);
    // The 7-bit field found the holder empty: 16 more bits, 61 in all, 8 bytes.
    EXPECT_EQ(drawn(), 8u);
    EXPECT_EQ(reference::plain_bits.spare_left, 3);
    EXPECT_EQ(vevkit::archive_position(), 8);
    vevkit::close_archive(archive);
}

Bytes repeat(uint8_t byte, size_t count)
{
    return Bytes(count, byte);
}

Bytes numbered(size_t count)
{
    Bytes out(count);
    for (size_t i = 0; i < count; ++i)
        out[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
    return out;
}

TEST(Method4Decode, HandBuiltStreams)
{
    struct Case {
        const char* name;
        Bytes stream;
        uint32_t original_size;
        Bytes expected;
    };
    const Bytes far = numbered(15872);
    const Case cases[] = {
        {"literal 0x41", M4Bits().bits("0 01000001").bytes(), 1, {0x41}},
        {"match of 4, position 0 repeats the last byte",
         M4Bits().literal('a').bits("1 0 1").bits("0 000000000").bytes(), 5, repeat('a', 5)},
        {"fourteen 1 bits: match of 256",
         M4Bits().literal('b').bits("11111111111111").bits("0 000000000").bytes(), 257,
         repeat('b', 257)},
        {"overlapping match repeats a pattern",
         M4Bits().literals({1, 2, 3}).bits("11 0 01").bits("0 000000010").bytes(), 9,
         {1, 2, 3, 1, 2, 3, 1, 2, 3}},
        {"position 15871 reaches 15872 bytes back",
         M4Bits().literals(far).bits("1 0 0").bits("1111 1111111111111").bytes(), 15875,
         concat({far, {far[0], far[1], far[2]}})},
        {"final match past the size is copied in full",
         M4Bits().literal('c').bits("111 0 001").bits("0 000000000").bytes(), 5,
         repeat('c', 11)},
        {"match before the first byte copies zeros",
         M4Bits().bits("1 0 0").bits("0 000000100").literal('d').bytes(), 4, {0, 0, 0, 'd'}},
        {"data ending early gives zero bytes", M4Bits().literal('A').bytes(), 4,
         {'A', 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DecoderRun d = decode_bytes(c.stream, c.original_size);
        EXPECT_EQ(d.output, c.expected);
        EXPECT_EQ(d.crc, crc32_of(c.expected));
    }
}

TEST(Method4Decode, SizesOfTwoGibibytesAndMoreAreDecoded)
{
    // Decoding really starts: the first full window fails to reach a full disk.
    for (uint32_t size : {0x80000000u, 0xFFFFFFFFu}) {
        DecoderInput input;
        input.stored = Bytes(8, 0);
        input.original_size = size;
        input.output_path = "/dev/full";
        const DecoderRun run = vevkit::run_decoder(decode_method_4, input);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.fatal_message, "Can't write file. Disk full?");
        EXPECT_EQ(run.ticks(), 2);   // the start, then the first full window
    }
}

TEST(Method4Decode, EmptySizeDrawsOnlyThePeek)
{
    const struct {
        uint32_t packed_size;
        uint32_t original_size;
        long drawn;
    } cases[] = {{0, 0, 0}, {1, 0, 1}, {5, 0, 2}};
    const Bytes stream = {0x20, 0x80, 0x11, 0x22, 0x33};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.packed_size) + " " + std::to_string(c.original_size));
        DecoderRun d = decode_bytes(stream, c.original_size, c.packed_size);
        EXPECT_TRUE(d.output.empty());
        EXPECT_EQ(d.ticks(), 1);
        EXPECT_EQ(d.archive_pos, c.drawn);
        EXPECT_EQ(d.packed_left, c.packed_size - c.drawn);
    }
}

std::string tick(char c)
{
    return std::string("(") + c + ")\b\b\b";
}

TEST(Method4Decode, SpinnerStepsBeforeEachFullWindowWrite)
{
    // Output goes to the console too, so the order of ticks and writes shows.
    const Bytes data = numbered(WINDOW_SIZE + 1);
    const Bytes window(data.begin(), data.begin() + WINDOW_SIZE);
    const Bytes head(data.begin(), data.begin() + WINDOW_SIZE - 4);
    struct Case {
        const char* name;
        Bytes stream;
        Bytes expected;
    };
    const Case cases[] = {
        {"exactly one window of literals", M4Bits().literals(window).bytes(), window},
        {"one window and one byte", M4Bits().literals(data).bytes(), data},
        {"a match of 8 fills the window after 4",
         M4Bits().literals(head).bits("11 0 11").bits("0 000000000").bytes(),
         concat({head, repeat(head.back(), 8)})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DecoderInput input;
        input.stored = c.stream;
        input.original_size = static_cast<uint32_t>(c.expected.size());
        input.to_console = true;
        const DecoderRun run = vevkit::run_decoder(decode_method_4, input);
        EXPECT_EQ(run.console, tick('|') + tick('/') + std::string(c.expected.begin(), c.expected.end()));
    }
}

TEST(Method4Decode, MembersInARowLeaveTheArchiveAtEachNext)
{
    const Bytes text = [] {
        std::string s;
        for (int i = 0; i < 300; ++i)
            s += "line " + std::to_string(i % 17) + " of the member\n";
        return Bytes(s.begin(), s.end());
    }();
    const Bytes first = encode_method_4(text);
    // Two literals, 18 bits in 3 bytes; the second literal's byte refills the
    // holder at 26 bits, so peek ends at bit 42 and 6 bytes are drawn of the 40
    // declared. The 3 bytes after the data are drawn but unused.
    const Bytes second = concat({M4Bits().literal('X').literal('Y').bytes(), {0xEE, 0xEE, 0xEE}});
    const Bytes third = encode_method_4(numbered(70000));
    Bytes archive_bytes = concat({first, second, third});
    archive_bytes.push_back(0x60);   // whatever follows the last member

    FILE* archive = file_with(archive_bytes);
    DecoderRun a = decode_member(archive, static_cast<uint32_t>(first.size()),
                              static_cast<uint32_t>(text.size()));
    EXPECT_EQ(a.output, text);
    EXPECT_EQ(a.archive_pos, static_cast<long>(first.size()));
    DecoderRun b = decode_member(archive, 40, 2);
    EXPECT_EQ(b.output, Bytes({'X', 'Y'}));
    EXPECT_EQ(b.packed_left, 40u - 6u);
    EXPECT_EQ(b.archive_pos, static_cast<long>(first.size() + second.size()));
    DecoderRun c = decode_member(archive, static_cast<uint32_t>(third.size()), 70000);
    EXPECT_EQ(c.output, numbered(70000));
    EXPECT_EQ(c.packed_left, 0u);
    EXPECT_EQ(archive_getc(archive_stream), 0x60);
    vevkit::close_archive(archive);
}

// Bytes produced after each item, as the reference decodes the member.
std::vector<uint32_t> item_ends(uint32_t original_size)
{
    std::vector<uint32_t> ends;
    reference::reset_bit_reader();
    reference::m4_bits = 0;
    reference::m4_count = 0;
    for (uint32_t produced = 0; produced < original_size;) {
        const uint32_t v = reference::m4_length();
        if (v == 0) {
            reference::m4_field(8);
            produced++;
        } else {
            produced += v + 2;
            reference::m4_position();
        }
        ends.push_back(produced);
    }
    return ends;
}

TEST(Method4Decode, MatchesThePlainAlgorithmOnArbitraryStreams)
{
    // The holder's bookkeeping can drift and heal again within a few items, so
    // each stream is also cut right after several of its items.
    std::mt19937 rng(4);
    // Rounds go one after the other in the file of a case, each member at its own
    // stream; a stream that the file must end short of closes its case.
    vevkit::DamageCase c;
    for (int round = 0; round < 600; ++round) {
        // Uniform bytes, mostly-ones bytes (long codes), mostly-zero bytes
        // (literals), and runs of all three.
        const int mode = round % 4;
        Bytes stream(rng() % 300);
        int run_kind = 0;
        for (uint8_t& b : stream) {
            const uint32_t r = rng();
            if (mode == 3 && r % 5 == 0)
                run_kind = static_cast<int>(rng() % 3);
            const int kind = mode == 3 ? run_kind : mode;
            b = static_cast<uint8_t>(kind == 0 ? r : kind == 1 ? (r | rng()) : (r & rng() & rng()));
        }
        // Sometimes the file is shorter than the declared size.
        const uint32_t packed_size =
            static_cast<uint32_t>(stream.size() + (round % 7 == 0 ? rng() % 5 : 0));
        uint32_t original_size = rng() % 1500;
        if (round % 10 == 0)
            original_size = WINDOW_SIZE - 300 + rng() % 600;

        FILE* archive = file_with(stream);
        start_member(archive, packed_size, original_size);
        std::vector<uint32_t> sizes = {original_size};
        const std::vector<uint32_t> ends = item_ends(original_size);
        vevkit::close_archive(archive);
        for (size_t i = 0; i < ends.size() && i < 6; ++i)
            sizes.push_back(ends[i]);
        for (int i = 0; i < 6 && !ends.empty(); ++i)
            sizes.push_back(ends[rng() % ends.size()]);

        // Each size as a member of its own, from the start of the stream.
        if (c.members.empty())
            c.what = "rounds " + std::to_string(round);
        const long start = static_cast<long>(c.file.size());
        c.file.insert(c.file.end(), stream.begin(), stream.end());
        for (uint32_t size : sizes)
            c.members.push_back({packed_size, size, start});
        if (round % 7 == 0 || round == 599) {
            c.what += " to " + std::to_string(round);
            const vevkit::ReferenceComparison result = vevkit::compare_with_reference(true, c);
            ASSERT_EQ(result.difference, "");
            ASSERT_EQ(result.status, 0) << c.what;
            c = vevkit::DamageCase();
        }
    }
}

using vevkit::random_bytes;
using vevkit::text_like;

// Mixed content whose matches cross window ends at many phases.
Bytes mixed(size_t count)
{
    Bytes out;
    uint32_t seed = 1;
    while (out.size() < count) {
        for (const Bytes& part : {text_like(1000 + seed * 37 % 3000, seed),
                                  random_bytes(seed * 131 % 700, seed),
                                  repeat(static_cast<uint8_t>(seed), seed * 53 % 900)})
            out.insert(out.end(), part.begin(), part.end());
        ++seed;
    }
    out.resize(count);
    return out;
}

TEST(Method4RoundTrip, EncodedInputsDecodeExactly)
{
    const Bytes echo = random_bytes(300, 9);
    struct Case {
        const char* name;
        Bytes input;
        size_t max_packed;   // 0: no bound; else the encoder must use matches
    };
    const Case cases[] = {
        {"empty", {}, 0},
        {"one byte", {0x7F}, 0},
        {"three equal bytes", repeat(0, 3), 0},
        {"text", text_like(5000, 1), 2500},
        {"binary words", numbered(40000), 0},
        {"long run", repeat('z', 100000), 1500},
        {"random", random_bytes(1000, 2), 0},
        {"echo at the farthest position", concat({echo, random_bytes(15872 - 300, 3), echo}),
         (15872 + 300) * 9 / 8 - 200},
        {"echo one byte too far", concat({echo, random_bytes(15873 - 300, 3), echo}), 0},
        {"window - 1", mixed(WINDOW_SIZE - 1), 0},
        {"window", mixed(WINDOW_SIZE), 0},
        {"window + 1", mixed(WINDOW_SIZE + 1), 0},
        {"two windows - 1", mixed(2 * WINDOW_SIZE - 1), 0},
        {"two windows", mixed(2 * WINDOW_SIZE), 0},
        {"two windows + 1", mixed(2 * WINDOW_SIZE + 1), 0},
        {"large mixed", mixed(400000), 0},
        {"large random", random_bytes(150000, 5), 0},
        {"large text", text_like(300000, 6), 150000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes packed = encode_method_4(c.input);
        if (c.max_packed != 0) {
            EXPECT_LT(packed.size(), c.max_packed);
        }
        DecoderRun d = decode_bytes(packed, static_cast<uint32_t>(c.input.size()));
        EXPECT_EQ(d.output, c.input);
        EXPECT_EQ(d.crc, crc32_of(c.input));
        EXPECT_EQ(d.packed_left, 0u);
        EXPECT_EQ(d.archive_pos, static_cast<long>(packed.size()));
        EXPECT_EQ(d.ticks(), 1 + static_cast<int>(c.input.size() / WINDOW_SIZE));
    }
}

}  // namespace
