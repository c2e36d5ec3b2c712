// Unit tests of the pure routines: CRC, names and paths, dates, ratios, attributes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/fatal.h"
#include "app/progress.h"
#include "app/string_routines.h"
#include "archive/crc32.h"
#include "listing/formatting.h"
#include "archive_writer.h"
#include "listing/list_lines.h"
#include "app/entry.h"
#include "core_reader.h"

namespace {

TEST(Crc32, TableAndCheckValues)
{
    // The table is filled at run time, so it has to be built before its entries are read.
    build_crc32_table();
    EXPECT_EQ(crc32_table[1], 0x77073096u);
    // Index 128 has only its top bit set. Seven shifts bring that bit to the bottom and the eighth
    // drops it and XORs in the polynomial, so this entry is the reflected polynomial itself.
    EXPECT_EQ(crc32_table[128], 0xEDB88320u);
    EXPECT_EQ(crc32_table[255], 0x2D02EF8Du);

    // running_crc is the raw register: the caller presets it and XORs the result with
    // CRC32_PRESET. The two expected values for "abc" are therefore bitwise complements of each
    // other.
    running_crc = CRC32_PRESET;
    crc32_update(reinterpret_cast<const uint8_t*>("abc"), 3);
    EXPECT_EQ(running_crc, 0xCADBBE3Du);
    EXPECT_EQ(running_crc ^ CRC32_PRESET, 0x352441C2u);

    running_crc = CRC32_PRESET;
    crc32_update(reinterpret_cast<const uint8_t*>("123456789"), 9);
    // 0xCBF43926 is the standard CRC-32 check value for the nine digits, used again in the tests
    // below.
    EXPECT_EQ(running_crc ^ CRC32_PRESET, 0xCBF43926u);
}

TEST(Crc32, FoldIsPureAndUpdateFoldsTheRegister)
{
    build_crc32_table();
    const uint8_t* digits = reinterpret_cast<const uint8_t*>("123456789");
    // A value unrelated to the data, so that a fold which read or wrote the global register would
    // show up in one of the two checks that follow.
    running_crc = 0x12345678u;
    EXPECT_EQ(crc32_fold(CRC32_PRESET, digits, 9) ^ CRC32_PRESET, 0xCBF43926u);
    EXPECT_EQ(running_crc, 0x12345678u);
    running_crc = CRC32_PRESET;
    crc32_update(digits, 4);
    // Both sides are raw registers after the same four bytes, so no final XOR is needed to compare
    // them.
    EXPECT_EQ(running_crc, crc32_fold(CRC32_PRESET, digits, 4));
}

TEST(Crc32, SplittingAndEmptyBlocksDoNotMatter)
{
    build_crc32_table();
    const uint8_t* digits = reinterpret_cast<const uint8_t*>("123456789");
    running_crc = CRC32_PRESET;
    crc32_update(digits, 0);
    EXPECT_EQ(running_crc, CRC32_PRESET);
    // Continues from the register the empty update left at its preset. Nine one-byte updates must
    // give the same result as one call, since the register carries all the state between blocks.
    for (int i = 0; i < 9; i++)
        crc32_update(digits + i, 1);
    EXPECT_EQ(running_crc ^ CRC32_PRESET, 0xCBF43926u);
}

// Every engine the CPU has, against the plain byte-table CRC of the test kit.
class Crc32Engines : public ::testing::TestWithParam<Crc32Engine> {
protected:
    // Every engine is instantiated on every machine, and a skip here keeps the test body from
    // running. Without it the body could execute instructions this CPU does not have.
    void SetUp() override
    {
        if (!crc32_engine_supported(GetParam()))
            GTEST_SKIP() << "this CPU lacks the engine";
    }

    // Returns the finished CRC, with preset and final XOR applied, so that it can be compared
    // directly with crc32_of from the test kit.
    static uint32_t fold(const uint8_t* block, size_t count)
    {
        return crc32_fold_with(GetParam(), CRC32_PRESET, block, count) ^ CRC32_PRESET;
    }
};

TEST_P(Crc32Engines, EveryShortLengthAtEveryAlignment)
{
    // Lengths 0-300 cross every lane and tail size of the folding loops.
    const std::vector<uint8_t> data = vevkit::random_bytes(300 + 64, 777);
    // A fixed start value gives the same offsets on each run, so a failure can be repeated. The
    // multiplication wraps, which is well defined for unsigned numbers.
    uint32_t seed = 99;
    for (size_t length = 0; length <= 300; length++) {
        seed = seed * 1103515245u + 12345u;
        // Takes higher bits because the low bits of such a generator repeat after a few steps. The
        // offset is at most 63, so the longest block ends at byte 363 of the 364 available.
        size_t offset = (seed >> 16) % 64;
        const uint8_t* block = data.data() + offset;
        EXPECT_EQ(fold(block, length), vevkit::crc32_of(vevkit::Bytes(block, block + length)))
            << "length " << length << " at offset " << offset;
    }
}

TEST_P(Crc32Engines, LengthsAroundEachFoldStride)
{
    // Just under, at and just over the strides of the folding loops (64 and 128 bytes
    // for 16-byte lanes, 256 for 32-byte lanes, 64 for two braided rounds) and their
    // multiples, at several alignments: the last lane folded onto the first, the
    // braids run into one and the tails after them.
    const std::vector<uint8_t> data = vevkit::random_bytes(4097 + 64, 31337);
    // The longest block, 4097 bytes at offset 63, ends at 4160 and stays inside the 4161 bytes
    // made above. A larger stride or offset needs a larger buffer.
    for (size_t stride : {size_t{64}, size_t{128}, size_t{256}, size_t{512}, size_t{1024}, size_t{4096}}) {
        for (size_t length = stride - 1; length <= stride + 1; length++) {
            for (size_t offset : {size_t{0}, size_t{1}, size_t{7}, size_t{16}, size_t{33}, size_t{63}}) {
                const uint8_t* block = data.data() + offset;
                EXPECT_EQ(fold(block, length), vevkit::crc32_of(vevkit::Bytes(block, block + length)))
                    << "length " << length << " at offset " << offset;
            }
        }
    }
}

TEST_P(Crc32Engines, OneMebibyteWholeAndInUnevenPieces)
{
    const std::vector<uint8_t> data = vevkit::random_bytes(size_t{1} << 20, 4242);
    const uint32_t expected = vevkit::crc32_of(data);
    EXPECT_EQ(fold(data.data(), data.size()), expected);

    // crc32_update takes no engine argument, so the pieces go through the library's own choice,
    // while the whole block above went through the engine under test.
    running_crc = CRC32_PRESET;
    size_t done = 0;
    // The pieces start at 1, 4, 13 and 40 bytes. Once the growing number passes 70000 the
    // remainder is used, so 88573 becomes 18573. The sizes stay uneven and blocks begin at many
    // alignments.
    for (size_t piece = 1; done < data.size(); piece = piece * 3 + 1) {
        // The second bound cuts the last piece to what is left, so that done ends exactly at the
        // size of the data.
        size_t n = std::min(piece % 70000, data.size() - done);
        crc32_update(data.data() + done, n);
        done += n;
    }
    EXPECT_EQ(running_crc ^ CRC32_PRESET, expected);
}

TEST_P(Crc32Engines, ConstantBlocksAndTheCheckValue)
{
    // All-zero and all-one blocks have no carries to hide a wrong fold constant.
    for (uint8_t fill : {uint8_t{0x00}, uint8_t{0xFF}}) {
        for (size_t length : {size_t{64}, size_t{255}, size_t{256}, size_t{4096}, size_t{65536}}) {
            std::vector<uint8_t> block(length, fill);
            // The cast to int makes the fill value print as a number; a uint8_t would be written
            // as a character.
            EXPECT_EQ(fold(block.data(), length), vevkit::crc32_of(block)) << int{fill} << " x " << length;
        }
    }
    EXPECT_EQ(fold(reinterpret_cast<const uint8_t*>("123456789"), 9), 0xCBF43926u);
}

// Lists the engines of all platforms. Those the CPU lacks are reported as skipped by SetUp, so the
// test names are the same everywhere.
INSTANTIATE_TEST_SUITE_P(AllEngines, Crc32Engines,
                         ::testing::Values(Crc32Engine::SLICE_BY_8, Crc32Engine::BRAIDED, Crc32Engine::CLMUL_128,
                                           Crc32Engine::CLMUL_256, Crc32Engine::CLMUL_512, Crc32Engine::ARMV8_CRC32),
                         [](const ::testing::TestParamInfo<Crc32Engine>& info) {
                             switch (info.param) {
                             case Crc32Engine::BRAIDED:
                                 return "Braided";
                             case Crc32Engine::CLMUL_128:
                                 return "Clmul128";
                             case Crc32Engine::CLMUL_256:
                                 return "Clmul256";
                             case Crc32Engine::CLMUL_512:
                                 return "Clmul512";
                             case Crc32Engine::ARMV8_CRC32:
                                 return "Armv8Crc32";
                             // SLICE_BY_8 ends up here. A new engine needs its own case, because
                             // it would otherwise share this name and GoogleTest requires the
                             // names to be unique.
                             default:
                                 return "SliceBy8";
                             }
                         });

TEST(Crc32, TheFastestSupportedEngineIsChosen)
{
    // The local variable has the function's name and hides it from its own initialiser on, so the
    // call needs the leading :: to reach the function.
    const Crc32Engine crc32_engine = ::crc32_engine();
    EXPECT_TRUE(crc32_engine_supported(crc32_engine));
#if defined(DEDED_SLICE_BY_8_CRC)
    EXPECT_EQ(crc32_engine, Crc32Engine::SLICE_BY_8);
#elif defined(__x86_64__) && !defined(DEDED_PORTABLE_CRC)
    // The braids are the fallback where the CPU lacks the carry-less multiply.
    EXPECT_EQ(crc32_engine == Crc32Engine::BRAIDED, !crc32_engine_supported(Crc32Engine::CLMUL_128));
    // Slice-by-8 is used only when the build asks for it, so it must not turn up as the choice
    // here.
    EXPECT_NE(crc32_engine, Crc32Engine::SLICE_BY_8);
#elif defined(__aarch64__) && defined(__linux__) && !defined(DEDED_PORTABLE_CRC)
    // Together these two lines say that the CRC instructions are used exactly when the CPU has
    // them and the braids in every other case.
    EXPECT_EQ(crc32_engine == Crc32Engine::ARMV8_CRC32, crc32_engine_supported(Crc32Engine::ARMV8_CRC32));
    EXPECT_EQ(crc32_engine == Crc32Engine::BRAIDED, !crc32_engine_supported(Crc32Engine::ARMV8_CRC32));
#else
    EXPECT_EQ(crc32_engine, Crc32Engine::BRAIDED);
#endif
#if defined(DEDED_PORTABLE_CRC) || !(defined(__x86_64__) || (defined(__aarch64__) && defined(__linux__)))
    // In these builds the special engines must report themselves as unsupported even if the CPU
    // has the instructions. This check is separate from the chain above so that it also covers a
    // slice-by-8 build.
    EXPECT_FALSE(crc32_engine_supported(Crc32Engine::CLMUL_128));
    EXPECT_FALSE(crc32_engine_supported(Crc32Engine::ARMV8_CRC32));
#endif
}

// A second front end turns the spinner off and reports fatal errors its own way;
// deded's defaults print the spinner and the console form.
TEST(FrontEndSettings, SpinnerOffPrintsNothing)
{
    testing::internal::CaptureStdout();
    // The spinner state is global, so the position is reset to make the first frame shown a known
    // one.
    spinner_index = 0;
    spinner_shown = false;
    progress_ticks(5);
    spinner_shown = true;
    progress_tick();
    // Only the tick after the spinner was turned on may appear: three characters, then three
    // backspaces that return the cursor to where the frame began.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "(|)\b\b\b");
}

// A fatal error unwinds with its message and how far it reaches; the front end
// reports it in its own form.
TEST(FatalErrors, UnwindWithTheMessageAndTheirReach)
{
    const struct {
        const char* format;
        const char* text;
        const char* message;
        FatalScope scope;
    } cases[] = {
        {MESSAGE_CANT_OPEN, "x/y", "Can't open x/y", FatalScope::ARCHIVE},
        {MESSAGE_NOT_AN_ARCHIVE, "A.VEV", "A.VEV is not an VEV archive", FatalScope::ARCHIVE},
        {MESSAGE_UNEXPECTED_END, "", "Can't read file or unexpected end of file", FatalScope::ARCHIVE},
        {MESSAGE_HEADER_CRC, "", "Header CRC error!", FatalScope::ARCHIVE},
        {MESSAGE_BAD_HUFFMAN_CODE, "", "Bad Huffman code", FatalScope::MEMBER},
        {MESSAGE_DISK_FULL, "", "Can't write file. Disk full?", FatalScope::MEMBER},
    };
    for (const auto& c : cases) {
        try {
            // The text replaces the %s of the format; formats without one are given an empty text.
            // The call must throw, so the line after it is reached only if it returned.
            fatal_error(c.format, c.text);
            ADD_FAILURE() << c.message << " returned";
        } catch (const FatalError& error) {
            EXPECT_EQ(error.message(), c.message);
            EXPECT_EQ(error.scope, c.scope) << c.message;
        }
    }
    // deded's form: a line break, the message with the tally, a line break; status 1.
    testing::internal::CaptureStdout();
    // The empty text fills %s and the tally 3 fills %5d, which pads it with four blanks. The
    // return value is the exit status.
    EXPECT_EQ(report_fatal(FatalError{"%sFound %5d error(s)!", "", FatalScope::ARCHIVE}, 3), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nFound     3 error(s)!\n");
}

TEST(ArchiveName, Normalisation)
{
    // The typed form gets the same extension rule without the upper-casing.
    const struct {
        const char* argument;
        const char* expected;
        const char* as_typed;
    } cases[] = {
        {"foo", "FOO.vev", "foo.vev"},
        {"foo.", "FOO", "foo"},
        {"foo..", "FOO.", "foo."},
        {"foo.bak", "FOO.BAK", "foo.bak"},
        {"dir.v/foo", "DIR.V/FOO.vev", "dir.v/foo.vev"},
        {"C:\\dir.v\\foo", "C:\\DIR.V\\FOO", "C:\\dir.v\\foo"},
        {"", ".vev", ".vev"},
        {"x", "X.vev", "x.vev"},
        {"\xe9t\xe9", "\xe9T\xe9.vev", "\xe9t\xe9.vev"},
    };
    for (const auto& c : cases) {
        normalise_archive_name(c.argument);
        EXPECT_STREQ(archive_name, c.expected) << c.argument;
        EXPECT_STREQ(archive_name_as_typed, c.as_typed) << c.argument;
    }
}

TEST(ArchiveName, LongNamesAreCutAndNeverOverrun)
{
    // The name buffer holds 511 characters and the terminator. 507 characters plus ".vev" just
    // fit; with 508 the extension is left out as a whole, never cut.
    std::string long_name(600, 'a');
    normalise_archive_name(long_name.c_str());
    EXPECT_EQ(std::strlen(archive_name), 511u);   // no room for the extension: used as cut
    std::string fits(507, 'a');
    normalise_archive_name(fits.c_str());
    EXPECT_EQ(std::string(archive_name), std::string(507, 'A') + ".vev");
    std::string no_room(508, 'a');
    normalise_archive_name(no_room.c_str());
    EXPECT_EQ(std::string(archive_name), std::string(508, 'A'));
    EXPECT_EQ(std::string(archive_name_as_typed), no_room);
}

TEST(StringRoutines, CopyBounded)
{
    char dest[512];
    std::string s511(511, 'q'), s512(512, 'q');
    copy_bounded(dest, s511.c_str(), 512);
    EXPECT_EQ(std::strlen(dest), 511u);
    copy_bounded(dest, s512.c_str(), 512);
    EXPECT_EQ(std::strlen(dest), 511u);
    std::memset(dest, 'z', 4);
    // The bound includes the terminator, so a bound of 1 leaves room for nothing else. The 'z'
    // after it shows that the rest of the buffer is not padded.
    copy_bounded(dest, "abc", 1);
    EXPECT_EQ(dest[0], '\0');
    EXPECT_EQ(dest[1], 'z');
}

TEST(StringRoutines, SplitPath)
{
    char dir[64], name[64];
    EXPECT_EQ(split_path("abc", dir, name), 0);
    EXPECT_STREQ(dir, "");
    EXPECT_STREQ(name, "abc");
    // The result is the length of the folder part with its final slash, which is also the index at
    // which the name starts: 4 for "a/b/c".
    EXPECT_EQ(split_path("a/b/c", dir, name), 4);
    EXPECT_STREQ(dir, "a/b/");
    EXPECT_STREQ(name, "c");
    // Either output may be null when only the length is wanted.
    EXPECT_EQ(split_path("a/b/", nullptr, nullptr), 4);
    // Only '/' separates folders here, so backslashes and colons are ordinary characters of the
    // name.
    EXPECT_EQ(split_path("a\\b:c", nullptr, nullptr), 0);
}

TEST(Formatting, DateTime)
{
    // The date is in the high half and the time in the low half, with seconds stored halved.
    // 0x2A4320A3 has date 0x2A43, which is year 21 after 1980, month 2, day 3, and time 0x20A3,
    // which is 4 h, 5 min and 3 times 2 s. Values outside the calendar, such as month 15, are
    // printed unchanged.
    const struct {
        uint32_t packed;
        const char* text;
    } cases[] = {
        {0x00210000u, "1980-01-01 00:00:00"}, {0x1C6F6DAFu, "1994-03-15 13:45:30"},
        {0xFF9FBF7Du, "2107-12-31 23:59:58"}, {0x00000000u, "1980-00-00 00:00:00"},
        {0xFFFFFFFFu, "2107-15-31 31:63:62"}, {0x2A4320A3u, "2001-02-03 04:05:06"},
    };
    for (const auto& c : cases) {
        // Room for the 19 characters of the text and its terminator.
        char text[20];
        format_date_time(text, c.packed);
        EXPECT_STREQ(text, c.text);
    }
}

TEST(Formatting, CompressionRatio)
{
    // Ratios are in thousandths, rounded to nearest with halves going up: 1 of 2000 is 0.5 and
    // gives 1, while 1 of 2001 gives 0. An original size of 0 gives 0 instead of a division by
    // zero.
    const struct {
        uint64_t compressed, original, ratio;
    } cases[] = {
        {500, 1000, 500},
        {1234, 5678, 217},
        {1, 3, 333},
        {2, 3, 667},
        {1, 2000, 1},
        {1, 2001, 0},
        {1012, 1000, 1012},
        {9995, 10000, 1000},
        {0, 5, 0},
        {100, 0, 0},
        {30000000, 40000000, 750},
        {300000000, 400000000, 750},
        {214748364, 300000000, 716},
        {300000000, 999, 0},
        {3, 1, 3000},
        {100000, 1, 100000000},              // beyond 16 bits: shown as it is
        {0x80000000u, 0x80000000u, 1000},    // 2^31 and more: wide arithmetic
        {0xFFFFFFFFu, 0x80000000u, 2000},
        {1, 0x80000000u, 0},
        {uint64_t{6} << 32, uint64_t{8} << 32, 750},
    };
    for (const auto& c : cases)
        EXPECT_EQ(compression_ratio(c.compressed, c.original), c.ratio) << c.compressed << "/" << c.original;
}

TEST(Formatting, Attributes)
{
    // Each position shows its letter or '-', except the last, which is R or W. The mode 0xFFD8
    // sets every bit outside 0x27 and must look like 0, so unknown bits are ignored.
    const struct {
        uint16_t mode;
        const char* text;
    } cases[] = {{0x00, "---W"}, {0x20, "A--W"}, {0x21, "A--R"}, {0x06, "-SHW"}, {0x27, "ASHR"}, {0xFFD8, "---W"}};
    for (const auto& c : cases) {
        char text[5];
        format_attributes(text, c.mode);
        EXPECT_STREQ(text, c.text);
    }
}

}  // namespace
