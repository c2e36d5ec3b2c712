// The header checks that report instead of ending the run, the salvage reader and
// the scanner for trustworthy headers, against a plain scan of every offset.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "archive/crc32.h"
#include "archive/header_record.h"
#include "archive/header_scanner.h"
#include "archive_damage.h"
#include "archive_writer.h"
#include "member_setup.h"
#include "plain_header_scan.h"
#include "core_reader.h"

namespace {

using vevkit::Bytes;
using vevkit::StreamOver;

// What is left ends with the four CRC bytes, behind the signature (2), the size (2) and the body.
// The tests below count on that: cutting one byte cuts the CRC, and the body is eight bytes
// shorter than the whole.
Bytes member_header_bytes(const vevkit::HeaderLayout& h)
{
    Bytes b = vevkit::header_bytes(h);
    b.resize(b.size() - 2);   // the extended headers' final zero word is no part of the check
    return b;
}

const Bytes GOOD = member_header_bytes(vevkit::stored_member("dir/name.txt", "abc").header);

// Exactly as many bytes as given, so a read past them is a sanitizer report.
int check_exact(const Bytes& bytes, size_t available)
{
    // The check is called directly on bytes here, so the CRC table is filled first; without it the
    // CRC verdicts would mean nothing.
    build_crc32_table();
    const Bytes copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(available));
    return check_basic_header(copy.data(), copy.size());
}

// The verdict must come as soon as the bytes suffice for it: a wrong signature is reported from
// two bytes and a bad size from four, although both inputs are also cut short.
TEST(CheckBasicHeader, VerdictsInReadingOrder)
{
    Bytes bad_crc = GOOD;
    // The last byte belongs to the stored CRC, so signature, size and body stay sound and only the
    // comparison can fail.
    bad_crc.back() ^= 1;
    Bytes big = GOOD;
    // The size is little-endian: 0x0A * 256 + 0x29 = 2560 + 41. The body is not lengthened to
    // match, so the verdict has to rest on the size field alone.
    big[2] = 0x29, big[3] = 0x0A;   // 2601
    vevkit::HeaderLayout largest;
    // The body is all sevens, which is no valid layout. It still counts as read, because this
    // check judges size and CRC and leaves the fields to check_header_layout.
    largest.body_override = Bytes(MAX_HEADER_SIZE, 7);
    const Bytes largest_bytes = member_header_bytes(largest);
    const struct {
        const char* what;
        Bytes bytes;
        size_t available;
        int verdict;
    } cases[] = {
        {"whole", GOOD, GOOD.size(), HEADER_READ},
        {"nothing", GOOD, 0, HEADER_TRUNCATED},
        {"one byte", GOOD, 1, HEADER_TRUNCATED},
        {"wrong signature, cut after it", {0x60, 0xEB}, 2, HEADER_BAD_SIGNATURE},
        {"signature, cut in the size", GOOD, 3, HEADER_TRUNCATED},
        {"end marker", {0x60, 0xEA, 0, 0}, 4, HEADER_END_MARKER},
        {"size 2601", big, big.size(), HEADER_BAD_SIZE},
        {"size 2601, nothing after it", big, 4, HEADER_BAD_SIZE},
        {"size 2600", largest_bytes, largest_bytes.size(), HEADER_READ},
        {"cut in the body", GOOD, 20, HEADER_TRUNCATED},
        {"cut in the CRC", GOOD, GOOD.size() - 1, HEADER_TRUNCATED},
        {"CRC", bad_crc, bad_crc.size(), HEADER_BAD_CRC},
    };
    for (const auto& c : cases)
        EXPECT_EQ(check_exact(c.bytes, c.available), c.verdict) << c.what;
}

TEST(CheckHeaderLayout, RefusesOnlyWhatNoArchiverWrites)
{
    // Starts from a sound stored member of four bytes and applies one change, so a refusal can be
    // traced to that change. The body begins after signature and size (4 bytes); the 8 taken off
    // the length are those and the CRC.
    auto layout_of = [](auto change) {
        vevkit::MemberLayout m = vevkit::stored_member("name", "abcd");
        change(m.header);
        const Bytes b = member_header_bytes(m.header);
        return check_header_layout(b.data() + 4, static_cast<uint16_t>(b.size() - 8));
    };
    using H = vevkit::HeaderLayout;
    // The pairs mark the limits: a fixed part of 29 is refused, and 30 is refused once archive
    // flag 0x08 is set. Differing sizes pass with method 4 but not with a stored member, and an
    // unknown file type alone is no reason to refuse.
    const struct {
        const char* what;
        int verdict;
        int got;
    } cases[] = {
        {"sound", HEADER_READ, layout_of([](H&) {})},
        {"continued, name at 34", HEADER_READ, layout_of([](H& h) { h.archive_flags = 0x08; })},
        {"method 4, sizes differ", HEADER_READ, layout_of([](H& h) { h.method = 4, h.original_size = 99; })},
        {"file type 7, method 0, empty", HEADER_READ,
         layout_of([](H& h) { h.file_type = 7, h.compressed_size = h.original_size = 0; })},
        {"name at 29", HEADER_BAD_LAYOUT, layout_of([](H& h) { h.fixed_part_size = 29; })},
        {"continued, name at 30", HEADER_BAD_LAYOUT,
         layout_of([](H& h) { h.archive_flags = 0x08, h.fixed_part_size = 30; })},
        {"body of 29 bytes", HEADER_BAD_LAYOUT, layout_of([](H& h) { h.body_override = Bytes(29, 40); })},
        {"name past the body", HEADER_BAD_LAYOUT,
         layout_of([](H& h) { h.body_override = Bytes(40, 0), (*h.body_override)[0] = 40; })},
        {"name without its zero", HEADER_BAD_LAYOUT, layout_of([](H& h) {
             // The name starts at 30 and runs to the end of the 40 bytes without a zero. Bytes 1
             // to 29 are cleared so that method and sizes agree, which leaves the missing zero as
             // the fault.
             h.body_override = Bytes(40, 'n'), (*h.body_override)[0] = 30;
             for (int i = 1; i < 30; i++)
                 (*h.body_override)[i] = 0;
         })},
        {"comment without its zero", HEADER_BAD_LAYOUT, layout_of([](H& h) {
             // The front 4 bytes are signature and size. The 7 at the back are the comment's zero,
             // the CRC (4) and the extended headers' zero word (2).
             Bytes body = vevkit::header_bytes(h);
             body = Bytes(body.begin() + 4, body.end() - 7);   // drops the comment's zero and the CRC
             h.body_override = body;
         })},
        {"method 5", HEADER_BAD_LAYOUT, layout_of([](H& h) { h.method = 5; })},
        {"stored, packed and original sizes differ", HEADER_BAD_LAYOUT,
         layout_of([](H& h) { h.original_size = 5; })},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.verdict) << c.what;
}

// A failed read has to put the stream back at the header's first byte, also when the fault shows
// only in the extended headers behind it, so that a caller can go on searching from the next
// offset.
TEST(ReadBasicHeader, ReportsEachFaultAndStaysAtTheHeader)
{
    vevkit::HeaderLayout runs_off;
    runs_off.name = "x";
    Bytes off = vevkit::header_bytes(runs_off);
    off[off.size() - 2] = 0x10;   // an extended header of 16 bytes, then the end of the file
    Bytes bad_crc = vevkit::header_bytes(vevkit::stored_member("m", "").header);
    // Offset 10 lies in the body, past signature and size, so the header is read in full before
    // the CRC refuses it.
    bad_crc[10] ^= 0x40;
    const struct {
        const char* what;
        Bytes bytes;
        int verdict;
    } cases[] = {
        {"no signature", {1, 2, 3, 4, 5, 6, 7, 8}, HEADER_BAD_SIGNATURE},
        {"size 0xFFFF", {0x60, 0xEA, 0xFF, 0xFF, 0, 0, 0, 0}, HEADER_BAD_SIZE},
        {"CRC", bad_crc, HEADER_BAD_CRC},
        {"cut in the size", {0x60, 0xEA, 5}, HEADER_TRUNCATED},
        {"extended headers run off the end", off, HEADER_TRUNCATED},
    };
    for (const auto& c : cases) {
        for (bool plain : {true, false}) {
            // The 100 filler bytes give the header an offset other than 0, so a reader that went
            // back to the start of the file would be caught.
            Bytes data(100 + c.bytes.size(), 0x11);
            std::copy(c.bytes.begin(), c.bytes.end(), data.begin() + 100);
            StreamOver s(data, plain, 100);
            EXPECT_EQ(read_basic_header(s.get()), c.verdict) << c.what;
            EXPECT_EQ(archive_tell(s.get()), 100) << c.what;
        }
    }
}

TEST(ReadBasicHeader, GoesOnAfterADamagedHeader)
{
    vevkit::ArchiveLayout a = vevkit::simple_archive(
        {vevkit::stored_member("one", "1"), vevkit::stored_member("two", "22"), vevkit::stored_member("three", "333")});
    // Only the second member's stored CRC is replaced; its fields, its data and the third member
    // stay as they were.
    a.members[1].header.header_crc_override = 0;
    const vevkit::ArchiveExtents e = vevkit::archive_extents(a);
    StreamOver s(vevkit::build_archive(a));
    ASSERT_EQ(read_basic_header(s.get()), HEADER_READ);
    EXPECT_STREQ(member_header.member_name, "ARCHIVE.VEV");
    ASSERT_EQ(read_basic_header(s.get()), HEADER_READ);
    EXPECT_STREQ(member_header.member_name, "one");
    EXPECT_EQ(archive_tell(s.get()), static_cast<int64_t>(e.members[0].data_begin));
    // A successful read leaves the stream at the member's data, so the data has to be skipped
    // before the next header can be read.
    archive_seek(s.get(), static_cast<int64_t>(e.members[0].data_end));
    EXPECT_EQ(read_basic_header(s.get()), HEADER_BAD_CRC);
    EXPECT_EQ(archive_tell(s.get()), static_cast<int64_t>(e.members[1].header_begin));
    // The failed read stayed at the damaged header, so the search starts one byte later and passes
    // the rest of that header and its data "22".
    EXPECT_EQ(find_next_header(s.get(), archive_tell(s.get()) + 1), static_cast<int64_t>(e.members[2].header_begin));
    ASSERT_EQ(read_basic_header(s.get()), HEADER_READ);
    EXPECT_STREQ(member_header.member_name, "three");
    EXPECT_EQ(member_header.packed_remaining, 3u);
    archive_advance(s.get(), 3);
    EXPECT_EQ(read_basic_header(s.get()), HEADER_END_MARKER);
    // Unlike a faulty header, the end marker is consumed: the stream ends up behind its four
    // bytes.
    EXPECT_EQ(archive_tell(s.get()), static_cast<int64_t>(e.end_marker + 4));
}

// The reference for the scanner: it works on the bytes in memory, without a stream or its buffer,
// and gives -1 when no offset from the given one on qualifies.
int64_t scan_every_offset(const Bytes& data, size_t from)
{
    build_crc32_table();
    return vevkit::plain_header_scan(data.data(), data.size(), from);
}

// An end marker counts only when the file ends right behind it: garbage and marker give 3000, but
// one more byte gives -1. A marker in front of garbage is passed, so the header is found at 4 +
// 3000.
TEST(FindNextHeader, TrustsOnlySoundHeaders)
{
    const Bytes header = vevkit::header_bytes(vevkit::stored_member("m", "").header);
    const Bytes garbage = vevkit::random_bytes(3000, 5);
    vevkit::MemberLayout odd = vevkit::stored_member("m", "");
    // The method is changed before the bytes are built, so the CRC fits and only the layout check
    // can turn this header down.
    odd.header.method = 7;
    const Bytes bad_layout = vevkit::header_bytes(odd.header);
    Bytes bad_crc = header;
    bad_crc[8] ^= 1;
    auto join = [](std::initializer_list<Bytes> parts) {
        Bytes out;
        for (const Bytes& p : parts)
            out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    const Bytes END = {0x60, 0xEA, 0, 0};
    const struct {
        const char* what;
        Bytes data;
        int64_t expected;
    } cases[] = {
        {"behind garbage", join({garbage, header}), 3000},
        {"behind a header with a bad CRC", join({bad_crc, header}), static_cast<int64_t>(header.size())},
        {"behind a header with a good CRC and method 7", join({bad_layout, header}),
         static_cast<int64_t>(header.size())},
        {"doubled first byte", join({{0x60}, header}), 1},
        {"first bytes in every other byte before it", join({[] {
                                                               Bytes b;
                                                               // Even places hold 0x60, so the last one (300) does
                                                               // too and touches the header's own 0x60. A scanner
                                                               // that skips two bytes after a failed match would
                                                               // miss the header at 301.
                                                               for (int i = 0; i < 301; i++)
                                                                   b.push_back(i % 2 ? 0xEB : 0x60);
                                                               return b;
                                                           }(),
                                                           header}),
         301},
        {"end marker inside garbage is passed", join({END, garbage, header}), 3004},
        {"end marker followed by the end of the file", join({garbage, END}), 3000},
        {"end marker and one byte more", join({garbage, END, {0}}), -1},
        {"first signature byte last", join({garbage, {0x60}}), -1},
        {"signature last", join({garbage, {0x60, 0xEA}}), -1},
        {"header cut in its CRC", join({garbage, Bytes(header.begin(), header.end() - 3)}), -1},
        {"empty", {}, -1},
    };
    for (const auto& c : cases) {
        // The plain scan is held to the same table, so a wrong expectation shows up apart from a
        // fault in the scanner.
        EXPECT_EQ(scan_every_offset(c.data, 0), c.expected) << c.what << " (plain scan)";
        for (bool plain : {true, false}) {
            StreamOver s(c.data, plain);
            EXPECT_EQ(find_next_header(s.get(), 0), c.expected) << c.what << (plain ? " (file)" : " (memory)");
            if (c.expected >= 0) {
                EXPECT_EQ(archive_tell(s.get()), c.expected) << c.what;
            }
        }
    }
}

// The header begins the given number of bytes before offset ARCHIVE_BUFFER_SIZE: 1 splits the
// signature, 3 the size, 9 and 100 fall further in. A header of the largest size takes 2600 + 8 =
// 2608 bytes, so 2607 to 2609 lie around that length.
TEST(FindNextHeader, HeadersAcrossTheEndOfTheBuffer)
{
    const Bytes header = vevkit::header_bytes(vevkit::stored_member("name", std::string(40, 'x')).header);
    for (size_t before_end : {1, 2, 3, 4, 9, 100, 2607, 2608, 2609, 5000}) {
        Bytes data(ARCHIVE_BUFFER_SIZE - before_end, 0x60);   // every byte a first signature byte
        data.insert(data.end(), header.begin(), header.end());
        // Three more buffers of false first bytes separate the two headers, so the second search
        // has to refill several times. The second header ends exactly at the end of the file.
        data.resize(data.size() + 3 * ARCHIVE_BUFFER_SIZE, 0x60);
        data.insert(data.end(), header.begin(), header.end());
        for (bool plain : {true, false}) {
            StreamOver s(data, plain);
            EXPECT_EQ(find_next_header(s.get(), 0), static_cast<int64_t>(ARCHIVE_BUFFER_SIZE - before_end))
                << before_end;
            EXPECT_EQ(find_next_header(s.get(), archive_tell(s.get()) + 1),
                      static_cast<int64_t>(data.size() - header.size()))
                << before_end;
            EXPECT_EQ(find_next_header(s.get(), archive_tell(s.get()) + 1), -1) << before_end;
        }
    }
}

// Damaged archives of every kind: the scanner visits exactly the offsets that the
// plain scan finds, and every header that the damage left whole among them.
TEST(FindNextHeader, AgreesWithThePlainScanOnDamagedArchives)
{
    // The fixed seed makes all rounds repeatable, but each archive depends on the draws before it,
    // so a single round cannot be run alone with this seed.
    std::mt19937 rng(2312);
    size_t headers_left = 0, headers_found = 0;
    for (int round = 0; round < 150; round++) {
        const vevkit::DamagedArchive a = vevkit::random_damaged_archive(rng);
        ASSERT_EQ(a.extents.size, a.sound.size());
        const Bytes& damaged = a.damaged;
        SCOPED_TRACE(vevkit::describe(a));

        std::vector<int64_t> plain_offsets, found;
        // Each search resumes one byte after the last hit, not behind the header found, so hits
        // that overlap are listed as well.
        for (int64_t at = scan_every_offset(damaged, 0); at >= 0; at = scan_every_offset(damaged, at + 1))
            plain_offsets.push_back(at);
        StreamOver s(damaged, round % 2 == 0);
        for (int64_t at = find_next_header(s.get(), 0); at >= 0; at = find_next_header(s.get(), at + 1))
            found.push_back(at);
        EXPECT_EQ(found, plain_offsets);
        for (size_t i = 0; i < a.untouched.size(); i++) {
            if (!a.untouched[i])
                continue;
            headers_left++;
            // The extents describe the sound archive. Damage can shift what follows it, so the
            // offset is translated before it is looked up.
            const int64_t at = static_cast<int64_t>(vevkit::offset_after(a.damage, a.extents.members[i].header_begin));
            if (std::find(found.begin(), found.end(), at) != found.end())
                headers_found++;
            else
                ADD_FAILURE() << "member " << i << " at " << at << " not found";
        }
    }
    EXPECT_EQ(headers_found, headers_left);
    // Guards against an empty success: if the damage left hardly any header whole, the equality
    // above would prove little. It asks for more than two per round on average.
    EXPECT_GT(headers_left, 300u);
}

}  // namespace
