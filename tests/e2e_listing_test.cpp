// The L command: heading, member lines and footer, byte for byte.
#include <gtest/gtest.h>

#include "e2e_support.h"

namespace {

using namespace e2e;

// Builds small archives, writes them to a temporary directory, runs the program on them and checks
// the listing it prints. Three tests compare the complete output, joined from the run's prologue,
// HEADING, literal rows, FOOTER_RULE and the totals, so a single changed space fails them. The
// last one has many rows and searches for them in order instead. Header fields are altered after
// stored_member has filled them in, so a row can show values that do not follow from the data.
const char* const HEADING =
    "Filename       Original Compressed Ratio DateTime modified CRC-32   AttrBTPMGVX\n"
    "------------ ---------- ---------- ----- ----------------- -------- -----------\n";
const char* const FOOTER_RULE = "------------ ---------- ---------- ----- -----------------\n";

// The footer sums the rows: original sizes 1+2+3+1+0+0+4294967295 give 4294967302, which no longer
// fits 32 bits, and compressed sizes 1+2+3+3 give 9. The ratio is compressed over original size,
// and an original size of 0 prints 0.000.
TEST(Listing, ColumnsAndFlags)
{
    using vevkit::stored_member;
    std::vector<vevkit::MemberLayout> members;
    members.push_back(stored_member("twelve_chars", "x"));            // name fits the column
    members.push_back(stored_member("thirteen_char", "xy"));          // name on a line of its own
    members.push_back(stored_member("a/b/c.txt", "abc"));             // directory part: '+'
    // This reference, like the one for the next member, is used only before the following
    // push_back, which may move the elements and leave it dangling.
    auto& text = members.back().header;
    text.file_type = 1;
    text.member_mode = 0x27;
    text.modified_time = (25u << 25) | (6u << 21) | (7u << 16) | (8u << 11) | (9u << 5) | 5u;   // 2005
    members.push_back(stored_member("foreign", "q"));
    auto& foreign = members.back().header;
    // With this origin the Attr column stays blank, although member_mode is set.
    foreign.origin_system = 0;
    foreign.member_mode = 0x01;
    foreign.archive_flags = 0x20 | 0x01 | 0x04 | 0x08;
    foreign.file_type = 2;
    foreign.method = 7;
    foreign.compressed_size = 3;   // 1 byte packed into 3: ratio 3.000
    // The length has to agree with compressed_size, by which the listing steps to the next header.
    // The CRC in the row is the header's, not one computed from these bytes.
    members.back().data = {1, 2, 3};
    members.push_back(stored_member("types", ""));
    members.back().header.file_type = 3;
    members.push_back(stored_member("v", ""));
    members.back().header.file_type = 4;
    members.push_back(stored_member("big", ""));
    members.back().header.original_size = 0xFFFFFFFFu;   // unsigned, same field width
    // Prints D, as types 2 and 3 do; 0, 1 and 4 print B, T and V.
    members.back().header.file_type = 200;

    TempDir dir;
    put_archive(dir, "LIST.VEV", vevkit::simple_archive(members));
    RunResult r = vevkit::run_deded(dir.path(), {"l", "list.vev"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, vevkit::run_prologue("LIST.VEV") + HEADING +
                         "twelve_chars          1          1 1.000 01-02-03 04:05:06 8CDC1683 A--W B 0   \n"
                         "thirteen_char\n"
                         "                      2          2 1.000 01-02-03 04:05:06 8FE62899 A--W B 0   \n"
                         "c.txt                 3          3 1.000 05-06-07 08:09:10 352441C2 ASHR T+0   \n"
                         "foreign               1          3 3.000 01-02-03 04:05:06 F500AE27     *D 7GVX\n"
                         "types                 0          0 0.000 01-02-03 04:05:06 00000000 A--W D 0   \n"
                         "v                     0          0 0.000 01-02-03 04:05:06 00000000 A--W V 0   \n"
                         "big          4294967295          0 0.000 01-02-03 04:05:06 00000000 A--W D 0   \n" +
                         FOOTER_RULE + "     7 files 4294967302          9 0.000 01-02-03 04:05:06\n");
}

// entry_name_pos marks where the part after the directories starts. 200 lies beyond the 8
// characters of dir/name, so the row shows the name whole and keeps the + for its directory part.
TEST(Listing, EntryNamePositionPastTheNameShowsTheWholeName)
{
    auto member = vevkit::stored_member("dir/name", "");
    member.header.entry_name_pos = 200;
    TempDir dir;
    put_archive(dir, "A.vev", vevkit::simple_archive({member}));
    RunResult r = vevkit::run_deded(dir.path(), {"a"});
    EXPECT_EQ(r.out, vevkit::run_prologue("A.vev") + HEADING +
                         "dir/name              0          0 0.000 01-02-03 04:05:06 00000000 A--W B+0   \n" +
                         FOOTER_RULE + "     1 files          0          0 0.000 01-02-03 04:05:06\n");
}

TEST(Listing, LeadingDataAndArchiveDate)
{
    vevkit::ArchiveLayout layout = vevkit::simple_archive({vevkit::stored_member("m", "data")});
    layout.leading = vevkit::to_bytes("MZ some program before the archive \x60\xEA junk");
    // In the DOS layout 0x1C6F is 1994-03-15 and 0x6DAF is 13:45:30, with the seconds stored
    // halved as 15. Prologue and footer show this date, the member's row its own.
    layout.main_header.modified_time = 0x1C6F6DAF;
    TempDir dir;
    put_archive(dir, "SFX.EXE", layout);
    RunResult r = vevkit::run_deded(dir.path(), {"sfx.exe"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, vevkit::run_prologue("SFX.EXE", "1994-03-15 13:45:30") + HEADING +
                         "m                     4          4 1.000 01-02-03 04:05:06 ADF3F363 A--W B 0   \n" +
                         FOOTER_RULE + "     1 files          4          4 1.000 94-03-15 13:45:30\n");
}

TEST(Listing, HeadersAcrossTheListingReadsAreAllFound)
{
    // Among large members the listing reads a few KiB at a time and skips the data
    // between headers, among small ones it reads many headers at once: the large
    // ones here keep it to small reads, and the others put the next header just
    // before, on and just after page and read boundaries; the last ones turn it back.
    const size_t sizes[] = {40000, 40000, 40000, 0,     40000, 1,     40000, 4000, 40000, 4096, 40000,
                            8100,  40000, 8192,  40000, 8193,  40000, 12258, 40000, 16384, 3,   65553,
                            5,     6,     7,     8,     9,     10,    11,    12};
    std::vector<vevkit::MemberLayout> members;
    uint64_t total = 0;
    for (size_t i = 0; i < sizeof sizes / sizeof sizes[0]; i++) {
        members.push_back(vevkit::stored_member("m" + std::to_string(i),
                                                vevkit::random_bytes(sizes[i], static_cast<uint32_t>(i))));
        total += sizes[i];
    }
    TempDir dir;
    put_archive(dir, "SIZES.VEV", vevkit::simple_archive(members));
    RunResult r = vevkit::run_deded(dir.path(), {"l", "sizes.vev"});
    EXPECT_EQ(r.status, 0);
    // Carried from row to row, so the rows must also come in archive order.
    size_t at = 0;
    for (size_t i = 0; i < members.size(); i++) {
        char line[64];
        // The leading newline and the padding pin the match to a whole name at the start of a row:
        // m1 cannot match m10.
        std::snprintf(line, sizeof line, "\n%-12s %10zu %10zu ", ("m" + std::to_string(i)).c_str(), sizes[i], sizes[i]);
        at = r.out.find(line, at);
        ASSERT_NE(at, std::string::npos) << line << r.out;
    }
    char footer[80];
    std::snprintf(footer, sizeof footer, "%6zu files %10llu %10llu 1.000", members.size(),
                  static_cast<unsigned long long>(total), static_cast<unsigned long long>(total));
    EXPECT_NE(r.out.find(FOOTER_RULE + std::string(footer), at), std::string::npos) << r.out;
}

}  // namespace
