// Damaged archives: every fatal message reachable with stored members, and counts
// and sizes beyond 16 and 31 bits.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "archive/vev_format.h"
#include "e2e_support.h"

namespace {

using namespace e2e;
using vevkit::stored_member;

const std::string READ_FAILURE = "Can't read file or unexpected end of file";

// Writes the bytes as D.vev, replacing the one from an earlier call, and runs the command on it.
// Loops over many cases can therefore share one directory.
RunResult run_on_bytes(const TempDir& dir, const Bytes& data, const char* command = "t")
{
    vevkit::write_file(dir.file("D.vev"), data);
    return vevkit::run_deded(dir.path(), {command, "d"});
}

// Files in which no usable main header is found. The output stops after the "Processing archive"
// line and a blank line, so the full run_prologue is not expected here.
TEST(Damage, NotAnArchive)
{
    TempDir dir;
    const struct {
        const char* what;
        Bytes data;
        std::string message;
    } cases[] = {
        {"empty file", {}, "D.vev is not an VEV archive"},
        {"text", vevkit::to_bytes("just some text, no archive here\n"), "D.vev is not an VEV archive"},
        // The scan passes the broken main header and takes the end marker as a
        // candidate, whose CRC lies past the end of the file.
        {"main header with a bad CRC", [] {
             // An archive without members is just the main header and the end marker, which leaves
             // the scan nothing else to find.
             vevkit::ArchiveLayout a = vevkit::simple_archive({});
             a.main_header.header_crc_override = 1;
             return vevkit::build_archive(a);
         }(), READ_FAILURE},
        {"size-0 header first", {0x60, 0xEA, 0, 0, 0, 0, 0, 0}, "Invalid comment header"},
        {"candidate cut in its size", {0, 0, 0x60, 0xEA, 0x01}, READ_FAILURE},
    };
    for (const auto& c : cases) {
        RunResult r = run_on_bytes(dir, c.data);
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.out, std::string(vevkit::BANNER_LINE) + "Processing archive: D.vev\n\n" + c.message + "\n")
            << c.what;
    }
    // A directory with the archive's name exists but cannot be read as a file, and it gets the
    // same message as a missing archive.
    mkdir(dir.file("DIR.vev").c_str(), 0777);
    RunResult d = vevkit::run_deded(dir.path(), {"t", "dir"});
    EXPECT_EQ(d.status, 1);
    EXPECT_EQ(d.out, banner_fatal("Can't open DIR.vev"));
}

TEST(Damage, BrokenMemberHeaders)
{
    // Builds an archive whose first member is intact and whose second has its header altered by
    // the given function. The first must still be tested and reported before the run ends.
    auto with_member = [](auto change) {
        vevkit::MemberLayout m = stored_member("m", "data");
        change(m.header);
        return vevkit::build_archive(vevkit::simple_archive({stored_member("first", "1"), m}));
    };
    // The two size cases lie on either side of the limit. 2601 is refused at once as a bad header,
    // while 4000 - 1400 = 2600 is accepted as a size, and reading that many bytes then runs into
    // the end of the file.
    const struct {
        const char* what;
        Bytes data;
        std::string message;
    } cases[] = {
        {"bad signature", with_member([](vevkit::HeaderLayout& h) { h.signature = 0xEA61; }), "Bad header"},
        {"size 2601", with_member([](vevkit::HeaderLayout& h) { h.size_override = 2601; }), "Bad header"},
        {"header CRC", with_member([](vevkit::HeaderLayout& h) { h.header_crc_override = 0x12345678; }),
         "Header CRC error!"},
        {"body cut short", with_member([](vevkit::HeaderLayout& h) { h.size_override = 4000 - 1400; }), READ_FAILURE},
    };
    TempDir dir;
    for (const auto& c : cases) {
        RunResult r = run_on_bytes(dir, c.data);
        EXPECT_EQ(r.status, 1) << c.what;
        // The extra line break sets the fatal message apart from the finished line of the first
        // member.
        EXPECT_EQ(r.out, vevkit::run_prologue("D.vev") + tested("first", 0, 2) + "\n" + c.message + "\n") << c.what;
    }
}

TEST(Damage, HeaderOfExactlyTheLargestSize)
{
    vevkit::MemberLayout m = stored_member("big", "b");
    // The header body has 30 fixed bytes, "big" with its null takes 4, and the null behind the
    // comment takes 1. A comment of MAX_HEADER_SIZE - 35 bytes fills the body to the limit
    // exactly.
    m.header.comment = std::string(MAX_HEADER_SIZE - 30 - 5, 'c');
    // Around the body there are 4 bytes of signature and size in front, then a 4-byte CRC and the
    // 2-byte zero that ends the extended headers. The check makes sure that the test really sits
    // on the limit.
    ASSERT_EQ(vevkit::header_bytes(m.header).size(), 4u + MAX_HEADER_SIZE + 4 + 2);
    TempDir dir;
    RunResult r = run_on_bytes(dir, vevkit::build_archive(vevkit::simple_archive({m})));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, vevkit::run_prologue("D.vev") + tested("big", 0, 2) + files_line(1));
}

TEST(Damage, ArchiveCutShort)
{
    vevkit::MemberLayout m = stored_member("cut", std::string(9000, 'x'));
    m.header.extended_headers = {Bytes(7, 1)};
    Bytes whole = vevkit::build_archive(vevkit::simple_archive({m}));
    // Counted from the end of the archive: the end marker takes 4 bytes and the stored data 9000.
    // The cuts below are given relative to this point.
    size_t data_start = whole.size() - 4 - 9000;
    const struct {
        const char* what;
        size_t keep;
        // What must be printed before the failure. The spinner moves once at the start and once
        // for each block read, so the cut after 5000 bytes shows two steps, the first block being
        // complete and the second not. With the data complete it shows four steps for three
        // blocks, and the failure comes only at the next header.
        std::string before_message;
    } cases[] = {
        {"in the member's signature", data_start - 53, ""},
        {"in the member's body", data_start - 30, ""},
        {"in the extended header", data_start - 5, ""},
        {"in the stored data", data_start + 5000, "Testing    cut                        " + vevkit::spinner(0, 2)},
        {"before the end marker", whole.size() - 4,
         "Testing    cut                        " + vevkit::spinner(0, 4) + "CRC OK\n"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        Bytes data(whole.begin(), whole.begin() + static_cast<long>(c.keep));
        RunResult r = run_on_bytes(dir, data);
        EXPECT_EQ(r.status, 1) << c.what;
        // substr throws when its start lies past the end of the string. The min turns output that
        // is too short into a failed expectation, so the remaining cases still run.
        std::string out = r.out.substr(std::min(r.out.size(), vevkit::run_prologue("D.vev").size()));
        EXPECT_TRUE(ends_with(out, "\n" + READ_FAILURE + "\n")) << c.what;
        EXPECT_EQ(out.substr(0, c.before_message.size()), c.before_message) << c.what;
    }
    // Cut inside the data while extracting: the message starts on a line of its own.
    Bytes data(whole.begin(), whole.begin() + static_cast<long>(data_start + 100));
    // Only 100 bytes of the first block exist, so the spinner has made its starting step and no
    // other.
    RunResult x = run_on_bytes(dir, data, "x");
    EXPECT_EQ(x.out, vevkit::run_prologue("D.vev") + "Extracting cut                        " +
                         vevkit::spinner(0, 1) + "\n" + READ_FAILURE + "\n");
    EXPECT_EQ(x.status, 1);
}

TEST(Damage, MainHeaderCutShort)
{
    Bytes whole = vevkit::build_archive(vevkit::simple_archive({}));
    TempDir dir;
    // The locator's candidate check meets the end of the file inside the body or CRC.
    for (size_t keep : {size_t{6}, size_t{20}, whole.size() - 10}) {
        RunResult r = run_on_bytes(dir, Bytes(whole.begin(), whole.begin() + static_cast<long>(keep)));
        EXPECT_EQ(r.status, 1) << keep;
        EXPECT_EQ(r.out, std::string(vevkit::BANNER_LINE) + "Processing archive: D.vev\n\n" + READ_FAILURE + "\n")
            << keep;
    }
}

// The name is 100 times "dir45/" plus "file", 604 bytes. Cut to 511 it holds 85 directories (510
// bytes) and a file called "d", which extraction has to create at that depth.
TEST(Damage, NameOfSixHundredBytes)
{
    std::string name;
    while (name.size() < 600)
        name += "dir45/";
    name += "file";
    vevkit::MemberLayout m = stored_member(name, "deep");
    // In the header the comment stands behind the full name, so the reader must pass the bytes
    // that did not fit its buffer as well.
    m.header.comment = "comment after the long name";
    TempDir dir;
    vevkit::write_file(dir.file("LONG.vev"), vevkit::build_archive(vevkit::simple_archive({m})));
    RunResult x = vevkit::run_deded(dir.path(), {"x", "long"});
    const std::string kept = name.substr(0, 511);   // the stored name, cut to the buffer
    EXPECT_EQ(x.status, 0);
    EXPECT_EQ(x.out, vevkit::run_prologue("LONG.vev") + extracted(kept, 0, 2) + files_line(1));
    EXPECT_EQ(file_text(dir.file(kept)), "deep");
}

// 40000 is above 32767, the largest signed 16-bit number; a counter of that type would show
// -25536.
TEST(Damage, CountsBeyondSixteenBits)
{
    const int MEMBERS = 40000;
    // The CRC of no data is 0, so a stored CRC of 1 makes the member fail without costing any
    // data. It then counts as a file and as an error.
    vevkit::MemberLayout bad = stored_member("e", "");
    bad.header.member_crc = 1;
    std::vector<vevkit::MemberLayout> members(MEMBERS, bad);
    TempDir dir;
    vevkit::write_file(dir.file("MANY.vev"), vevkit::build_archive(vevkit::simple_archive(members)));
    RunResult t = vevkit::run_deded(dir.path(), {"t", "many"});
    EXPECT_EQ(t.status, 1);
    EXPECT_TRUE(ends_with(t.out, "CRC error!\n40000 file(s)\n\nFound 40000 error(s)!\n"));
    RunResult l = vevkit::run_deded(dir.path(), {"l", "many"});
    EXPECT_EQ(l.status, 0);
    // With an original size of 0 there is nothing to divide by, and the ratio is shown as 0.000.
    EXPECT_TRUE(ends_with(l.out, "\n 40000 files          0          0 0.000 01-02-03 04:05:06\n"));
    // The heading comes once, before the first member only.
    EXPECT_EQ(l.out.find("Filename"), l.out.rfind("Filename"));
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang answers through __has_feature. The test needs an #if of its own, because a preprocessor
// that lacks __has_feature cannot parse the call, not even behind a false defined().
#define SLOW_BUILD 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
// GCC defines this macro instead of offering the feature test.
#define SLOW_BUILD 1
#endif

// Sizes with the top bit set must be printed, added up, skipped over and copied as unsigned
// values. As a signed 32-bit number 2147483651 would be -2147483645.
TEST(Damage, SizesOfTwoGibibytesAndMore)
{
    // A sparse archive: one stored member of 2^31 + 3 zero bytes, then one more member.
    const uint32_t BIG = 0x80000003u;
    vevkit::ArchiveLayout layout = vevkit::simple_archive({});
    // Without the end marker the bytes stop where a member can follow, so the two members can be
    // added by hand.
    layout.end_marker = false;
    Bytes head = vevkit::build_archive(layout);
    // The member is created without data and its sizes and CRC are set afterwards, which avoids
    // holding 2 GiB in memory.
    vevkit::MemberLayout big = stored_member("big", "");
    big.header.compressed_size = BIG;
    big.header.original_size = BIG;
    big.header.member_crc = 0x7927CF45u;   // CRC of 2^31 + 3 zero bytes
    Bytes big_header = vevkit::header_bytes(big.header);
    head.insert(head.end(), big_header.begin(), big_header.end());
    Bytes tail = vevkit::header_bytes(stored_member("after", "tail").header);
    for (char c : std::string("tail"))
        tail.push_back(static_cast<uint8_t>(c));
    // The end marker: a signature followed by a header size of 0.
    tail.insert(tail.end(), {0x60, 0xEA, 0, 0});

    TempDir dir;
    std::string path = dir.file("HUGE.vev");
    int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
    // The addition is done in off_t, so it does not wrap. The range between the two writes is a
    // hole that reads as zeros and takes up next to no disk space.
    off_t tail_at = static_cast<off_t>(head.size()) + BIG;
    ASSERT_EQ(pwrite(fd, tail.data(), tail.size(), tail_at), static_cast<ssize_t>(tail.size()));
    close(fd);

    RunResult l = vevkit::run_deded(dir.path(), {"l", "huge"});
    EXPECT_EQ(l.status, 0);
    // Finding "after" shows that the skip over the big member's data ended exactly on the next
    // header.
    EXPECT_NE(l.out.find("big          2147483651 2147483651 1.000 01-02-03 04:05:06 7927CF45 A--W B 0   \n"
                         "after                 4          4 1.000 01-02-03 04:05:06"),
              std::string::npos)
        << l.out;
    // The total is 2147483651 + 4.
    EXPECT_NE(l.out.find("     2 files 2147483655 2147483655 1.000 01-02-03 04:05:06\n"), std::string::npos);

#ifdef SLOW_BUILD
    // The listing checks above have run by now; only the pass that reads the whole data is left
    // out.
    GTEST_SKIP() << "2 GiB copy skipped in sanitizer builds";
#else
    RunResult t = vevkit::run_deded(dir.path(), {"t", "huge"});
    EXPECT_EQ(t.status, 0);
    EXPECT_EQ(t.out.find("CRC error"), std::string::npos);
    EXPECT_TRUE(ends_with(t.out, ")\b\b\bCRC OK\n    2 file(s)\n"));
    EXPECT_NE(t.out.find("CRC OK\nTesting    after "), std::string::npos);
#endif
}

}  // namespace
