// Header locator and header record, run on archives built in memory.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "archive/crc32.h"
#include "archive/field_readers.h"
#include "archive/header_locator.h"
#include "archive/header_record.h"
#include "archive_writer.h"
#include "member_setup.h"
#include "core_reader.h"

namespace {

using vevkit::Bytes;

using StreamOf = vevkit::StreamOver;

// Literal bytes instead of the builders from archive_writer.h, so the test using them does not
// depend on the writer and the reader sharing one view of the layout.
const Bytes MINIMAL_ARCHIVE = {
    0x60, 0xEA, 0x21, 0x00, 0x1E, 0x03, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00, 0xA3, 0x20, 0x43, 0x2A,
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0,    0,    0x41, 0x00, 0x00, 0x4D, 0x71, 0x80, 0x0D, 0x00, 0x00, 0x60, 0xEA, 0x21, 0x00, 0x1E,
    0x03, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00, 0xA3, 0x20, 0x43, 0x2A, 0x03, 0x00, 0x00, 0x00, 0x03,
    0x00, 0x00, 0x00, 0xC2, 0x41, 0x24, 0x35, 0,    0,    0,    0,    0,    0,    0x42, 0x00, 0x00,
    0x32, 0x59, 0xA0, 0x49, 0x00, 0x00, 0x61, 0x62, 0x63, 0x60, 0xEA, 0x00, 0x00,
};

// Follows the order a walk needs: locate_header leaves the stream on the first header, a load with
// 1 takes the archive header, and loads with 0 take what follows. Each load refills the global
// member_header, so its checks must come before the next load.
TEST(HeaderRecord, MinimalArchive)
{
    ASSERT_EQ(MINIMAL_ARCHIVE.size(), 93u);
    StreamOf s(MINIMAL_ARCHIVE);
    EXPECT_EQ(locate_header(s.get()), 0);
    EXPECT_EQ(archive_tell(s.get()), 0);
    ASSERT_EQ(load_basic_header(1, s.get(), "X"), 1);
    EXPECT_EQ(member_header.modified_time, 0x2A4320A3u);
    EXPECT_STREQ(member_header.member_name, "A");
    ASSERT_EQ(load_basic_header(0, s.get(), "X"), 1);
    EXPECT_STREQ(member_header.member_name, "B");
    EXPECT_EQ(member_header.method, 0);
    EXPECT_EQ(member_header.packed_remaining, 3u);
    EXPECT_EQ(member_header.original_size, 3u);
    EXPECT_EQ(member_header.member_crc, 0x352441C2u);
    EXPECT_EQ(archive_tell(s.get()), 86);
    // Loading a header stops at the member's data, which the caller must step over: 86 + 3 is 89,
    // and the remaining 4 of the 93 bytes make the next load return 0.
    archive_seek(s.get(), archive_tell(s.get()) + 3);
    EXPECT_EQ(load_basic_header(0, s.get(), "X"), 0);
}

TEST(HeaderRecord, EveryFieldIsDecoded)
{
    vevkit::HeaderLayout h;
    h.archiver_version = 7;
    h.min_extract_version = 3;
    h.origin_system = 2;
    h.archive_flags = 0x08 | 0x10 | 0x20;
    h.method = 4;
    h.file_type = 1;
    h.modified_time = 0x1C6F6DAF;
    // Both sizes have the top bit set, so a detour through a signed 32-bit value would show once
    // widened.
    h.compressed_size = 0x80000001u;
    h.original_size = 0xFFFFFFFEu;
    h.member_crc = 0xDEADBEEF;
    h.entry_name_pos = 4;
    h.member_mode = 0x1234;
    h.continuation_offset = 0x01020304;
    h.name = "dir/n\xe9me";
    h.comment = "c\xe9";
    h.extended_headers = {Bytes(5, 7), Bytes(1, 9)};
    Bytes data = vevkit::header_bytes(h);
    // A marker unlike the 7s and 9s of the extended headers: stopping early would read one of
    // those, and going too far would miss it.
    data.push_back(0x55);
    StreamOf s(data);
    ASSERT_EQ(load_basic_header(0, s.get(), "X"), 1);
    const MemberHeader& m = member_header;
    EXPECT_EQ(m.fixed_part_size, 34);
    EXPECT_EQ(m.archiver_version, 7);
    EXPECT_EQ(m.min_extract_version, 3);
    EXPECT_EQ(m.archive_flags, 0x38);
    EXPECT_EQ(m.method, 4);
    EXPECT_EQ(m.file_type, 1);
    EXPECT_EQ(m.modified_time, 0x1C6F6DAFu);
    EXPECT_EQ(m.packed_remaining, 0x80000001u);
    EXPECT_EQ(m.original_size, 0xFFFFFFFEu);
    EXPECT_EQ(m.member_crc, 0xDEADBEEFu);
    EXPECT_EQ(m.entry_name_pos, 4);
    EXPECT_EQ(m.member_mode, 0x1234);
    EXPECT_EQ(m.continuation_offset, 0x01020304u);
    EXPECT_STREQ(m.member_name, "dir/n\xe9me");   // native: bit 7 kept
    EXPECT_STREQ(m.member_comment, "c\xe9");
    EXPECT_STREQ(bare_member_name(), "n\xe9me");
    // The extended headers (5 and 1 bytes) are skipped: the stream stands on the data.
    EXPECT_EQ(archive_getc(s.get()), 0x55);
}

TEST(HeaderRecord, ForeignNamesLoseBitSevenAndOffsetIsKept)
{
    // Planted in the global before the load, so that a reader which clears or overwrites the field
    // is caught.
    member_header.continuation_offset = 777;
    vevkit::HeaderLayout h;
    h.origin_system = 0;
    // The literal is split because a hex escape takes in every hex digit after it, and the "ad"
    // would become part of it.
    h.name = "R\xe9" "ad.me";
    h.comment = "\xe9";
    StreamOf s(vevkit::header_bytes(h));
    ASSERT_EQ(load_basic_header(0, s.get(), "X"), 1);
    // 0xE9 without bit 7 is 0x69, the letter i.
    EXPECT_STREQ(member_header.member_name, "Riad.me");
    EXPECT_STREQ(member_header.member_comment, "i");
    EXPECT_EQ(member_header.continuation_offset, 777u);   // flag clear: untouched
}

// The comment has to be looked for after all 600 bytes of the name as stored, not after the 511
// that are kept; otherwise it would begin with leftover n's.
TEST(HeaderRecord, LongNameIsCutButCommentFollowsIt)
{
    vevkit::HeaderLayout h;
    h.name = std::string(600, 'n');
    h.comment = "the comment";
    StreamOf s(vevkit::header_bytes(h));
    ASSERT_EQ(load_basic_header(0, s.get(), "X"), 1);
    EXPECT_EQ(std::strlen(member_header.member_name), 511u);
    EXPECT_STREQ(member_header.member_comment, "the comment");
}

TEST(HeaderRecord, InconsistentLayoutStaysInsideTheBuffers)
{
    // A 2600-byte body without a single zero: name and comment run to the end.
    vevkit::HeaderLayout h;
    h.body_override = Bytes(MAX_HEADER_SIZE, 0xFF);
    StreamOf s(vevkit::header_bytes(h));
    ASSERT_EQ(load_basic_header(0, s.get(), "X"), 1);
    EXPECT_EQ(std::strlen(member_header.member_name), 511u);
    EXPECT_EQ(std::strlen(member_header.member_comment), 0u);

    // A body shorter than its numeric fields reads zeros, not the previous header.
    vevkit::HeaderLayout tiny;
    // The first byte claims a fixed part of 40, but the body has only 9 bytes. The last one is the
    // low byte of modified_time, whose other three must read as zero; values left from the header
    // before would show up as 0xFF.
    tiny.body_override = Bytes{40, 1, 1, 2, 0, 0, 0, 0, 0xAA};
    StreamOf t(vevkit::header_bytes(tiny));
    ASSERT_EQ(load_basic_header(0, t.get(), "X"), 1);
    EXPECT_EQ(member_header.modified_time, 0xAAu);
    EXPECT_EQ(member_header.packed_remaining, 0u);
    EXPECT_STREQ(member_header.member_name, "");
}

// The position is checked along with the result, because load_basic_header reads from wherever the
// stream stands.
TEST(HeaderLocator, FindsTheFirstValidHeader)
{
    vevkit::ArchiveLayout archive = vevkit::simple_archive({});
    Bytes real = vevkit::build_archive(archive);

    // Each candidate must be turned down without losing the real header behind it. Size bytes
    // 0x29, 0x0A give 0x0A29, or 2601, one more than the 2600 allowed. In the doubled case the
    // second 0x60 begins the signature, so a failed match must not swallow it.
    const struct {
        const char* what;
        Bytes leading;
        int64_t expected;
    } cases[] = {
        {"at offset 0", {}, 0},
        {"behind junk", Bytes(1000, 0x33), 1000},
        {"behind a false signature with a bad CRC", {0x60, 0xEA, 0x02, 0x00, 1, 2, 0, 0, 0, 0}, 10},
        {"behind a candidate of size 2601", {0x60, 0xEA, 0x29, 0x0A}, 4},
        {"doubled first byte", {0x60}, 1},
    };
    for (const auto& c : cases) {
        Bytes data = c.leading;
        data.insert(data.end(), real.begin(), real.end());
        StreamOf s(data);
        EXPECT_EQ(locate_header(s.get()), c.expected) << c.what;
        EXPECT_EQ(archive_tell(s.get()), c.expected) << c.what;
    }
}

// Covers input that ends before a signature could be followed by its size, and a run in which
// every byte looks like the first half of a signature.
TEST(HeaderLocator, GivesUp)
{
    const struct {
        const char* what;
        Bytes data;
    } cases[] = {
        {"empty", {}},
        {"two bytes", {0x60, 0xEA}},
        {"signature in the last two bytes", {0, 0, 0, 0x60, 0xEA}},
        {"no signature", Bytes(3000, 0x60)},
    };
    for (const auto& c : cases) {
        StreamOf s(c.data);
        EXPECT_EQ(locate_header(s.get()), -1) << c.what;
    }
    // A size-0 candidate followed by a zero CRC is acceptable.
    StreamOf zero(Bytes{0x60, 0xEA, 0, 0, 0, 0, 0, 0});
    // The CRC-32 of no bytes is 0, so the stored zero matches and the empty header is taken at
    // offset 0.
    EXPECT_EQ(locate_header(zero.get()), 0);
}

// Pins the limit from both sides: a header starting at HEADER_SCAN_LIMIT - 1 is still found, one
// starting a byte later is not. The filler is zeros, so it holds no signature of its own.
TEST(HeaderLocator, ScanStopsAtTheLimit)
{
    Bytes real = vevkit::build_archive(vevkit::simple_archive({}));
    Bytes before = real;
    before.insert(before.begin(), HEADER_SCAN_LIMIT - 1, 0);
    StreamOf found(before);
    EXPECT_EQ(locate_header(found.get()), HEADER_SCAN_LIMIT - 1);

    Bytes after = real;
    after.insert(after.begin(), HEADER_SCAN_LIMIT, 0);
    StreamOf missed(after);
    EXPECT_EQ(locate_header(missed.get()), -1);
}

}  // namespace
