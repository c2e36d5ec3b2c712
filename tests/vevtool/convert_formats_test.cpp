// The records of convert's formats where no reader of the tests can reach them:
// zip64 fields past 4 GiB, and pax records whose length gains a digit.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "vevtool/convert_formats.h"

namespace {

uint64_t le(const std::string& bytes, size_t at, int width)
{
    uint64_t value = 0;
    for (int i = width - 1; i >= 0; i--)
        value = value << 8 | static_cast<unsigned char>(bytes.at(at + static_cast<size_t>(i)));
    return value;
}

constexpr uint64_t GIB = uint64_t{1} << 30;

TEST(ConvertFormats, ZipSizesAndOffsetsPastFourGibGoToZip64Fields)
{
    ConvertEntry entry;
    entry.name = "big";
    entry.size = 5 * GIB;
    entry.stored_size = 4 * GIB + 1;
    entry.deflated = true;
    const std::string local = zip_local_header(entry);
    EXPECT_EQ(le(local, 4, 2), 45u);                // version needed
    EXPECT_EQ(le(local, 18, 4), 0xFFFFFFFFu);       // both sizes in the extra field
    EXPECT_EQ(le(local, 22, 4), 0xFFFFFFFFu);
    ASSERT_EQ(le(local, 28, 2), 20u);
    EXPECT_EQ(le(local, 33, 2), 1u);                // zip64 extra: uncompressed, then compressed
    EXPECT_EQ(le(local, 37, 8), 5 * GIB);
    EXPECT_EQ(le(local, 45, 8), 4 * GIB + 1);

    const std::string central = zip_central_header(entry, 6 * GIB);
    EXPECT_EQ(le(central, 20, 4), 0xFFFFFFFFu);
    EXPECT_EQ(le(central, 24, 4), 0xFFFFFFFFu);
    EXPECT_EQ(le(central, 42, 4), 0xFFFFFFFFu);     // the local header's offset
    ASSERT_EQ(le(central, 30, 2), 28u);
    const size_t extra = 46 + entry.name.size();
    EXPECT_EQ(le(central, extra, 2), 1u);
    EXPECT_EQ(le(central, extra + 2, 2), 24u);
    EXPECT_EQ(le(central, extra + 4, 8), 5 * GIB);
    EXPECT_EQ(le(central, extra + 12, 8), 4 * GIB + 1);
    EXPECT_EQ(le(central, extra + 20, 8), 6 * GIB);

    // Only the offset past 4 GiB: the extra field holds it alone.
    entry.size = entry.stored_size = 10;
    const std::string small = zip_central_header(entry, 6 * GIB);
    EXPECT_EQ(le(small, 24, 4), 10u);
    ASSERT_EQ(le(small, 30, 2), 12u);
    EXPECT_EQ(le(small, extra + 4, 8), 6 * GIB);
    EXPECT_EQ(le(zip_central_header(entry, 100), 30, 2), 0u);
}

TEST(ConvertFormats, ZipEndPastFourGibHasTheZip64EndAndItsLocator)
{
    const uint64_t at = 5 * GIB + 100;
    const std::string end = zip_end(3, 5 * GIB, 100, at);
    ASSERT_EQ(end.size(), 56u + 20u + 22u);
    EXPECT_EQ(le(end, 0, 4), 0x06064B50u);
    EXPECT_EQ(le(end, 32, 8), 3u);
    EXPECT_EQ(le(end, 40, 8), 100u);
    EXPECT_EQ(le(end, 48, 8), 5 * GIB);
    EXPECT_EQ(le(end, 56, 4), 0x07064B50u);
    EXPECT_EQ(le(end, 64, 8), at);                  // where the zip64 end record begins
    EXPECT_EQ(le(end, 76, 4), 0x06054B50u);
    EXPECT_EQ(le(end, 86, 2), 3u);
    EXPECT_EQ(le(end, 88, 4), 100u);
    EXPECT_EQ(le(end, 92, 4), 0xFFFFFFFFu);
    EXPECT_EQ(zip_end(3, 1000, 100, 1100).size(), 22u);
}

// "LENGTH path=NAME\n" counts its own digits: around 100 the length gains one.
TEST(ConvertFormats, PaxRecordLengthsCountTheirOwnDigits)
{
    for (size_t length = 85; length <= 100; length++) {
        ConvertEntry entry;
        entry.name = std::string(length - 2, 'n') + "\xc3\xa9";
        const std::string headers = tar_headers(entry);
        ASSERT_EQ(headers.size(), 3 * TAR_BLOCK);
        const std::string records = headers.substr(TAR_BLOCK, std::stoul(headers.substr(124, 11), nullptr, 8));
        const size_t space = records.find(' ');
        EXPECT_EQ(std::stoul(records.substr(0, space)), records.size()) << length;
        EXPECT_EQ(records.substr(space + 1), "path=" + entry.name + "\n");
    }
}

}  // namespace
