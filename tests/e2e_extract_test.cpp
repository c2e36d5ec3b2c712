// Commands T, E and X on stored members: verdicts, files, times and permissions.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "e2e_support.h"

namespace {

using namespace e2e;
using vevkit::stored_member;

// Packed stamp with two-second resolution: year minus 1980, month, day, hour, minute, then seconds
// halved. Here that gives 2005-06-07 08:09:10, since the last field is 5.
const uint32_t DATE_2005 = (25u << 25) | (6u << 21) | (7u << 16) | (8u << 11) | (9u << 5) | 5u;

// T has to run first, because the check that B is absent would fail once E or X had written it to
// the same directory. The archive is named without its extension and in lower case, so finding
// MIN.vev is covered too.
TEST(Extract, MinimalArchiveUnderEveryCommand)
{
    TempDir dir;
    const std::string name = "MIN.vev";
    put_archive(dir, name, vevkit::simple_archive({stored_member("B", "abc")}));

    RunResult t = vevkit::run_deded(dir.path(), {"t", "min"});
    EXPECT_EQ(t.status, 0);
    EXPECT_EQ(t.out, vevkit::run_prologue(name) + tested("B", 0, 2) + files_line(1));
    EXPECT_FALSE(access(dir.file("B").c_str(), F_OK) == 0);   // testing writes nothing

    for (const char* c : {"e", "x"}) {
        RunResult r = vevkit::run_deded(dir.path(), {c, "min"});
        EXPECT_EQ(r.status, 0);
        // The two numbers act as a running position modulo 4 and a step count. A member that
        // starts at 0 and takes 2 steps makes the next one start at 2, and the one after that at 0
        // again. Adding, removing or reordering members therefore shifts the numbers of those that
        // follow.
        EXPECT_EQ(r.out, vevkit::run_prologue(name) + extracted("B", 0, 2) + files_line(1));
        EXPECT_EQ(file_text(dir.file("B")), "abc");
        EXPECT_EQ(stat_of(dir.file("B")).st_mtime, dos_local_time(0x2A4320A3));
        // Removing B lets the X pass prove that it creates the file itself, instead of finding the
        // one that E left.
        unlink(dir.file("B").c_str());
    }
}

// One archive carries all the variations, so a single run also shows that the settings of one
// member do not leak into the next. The same list is then tested with T and extracted flat with E.
TEST(Extract, PathsDirectoriesTimesAndModes)
{
    std::vector<vevkit::MemberLayout> members;
    members.push_back(stored_member("docs/sub/readme.txt", "read me\n"));
    members.back().header.file_type = 1;
    members.back().header.modified_time = DATE_2005;
    members.push_back(stored_member("ro.bin", std::string("\x00\xff\x80", 3)));
    members.back().header.member_mode = 0x21;   // read-only
    members.push_back(stored_member("docs/Read.me", "\xe9t\xe9"));
    members.back().header.origin_system = 0;    // foreign: upper-cased, bit 7 stripped
    members.back().header.file_type = 1;
    members.back().header.member_mode = 0x01;   // ignored for foreign members
    members.push_back(stored_member("bin.dat", "\xe9"));
    members.back().header.origin_system = 1;    // foreign binary: untouched bytes
    members.push_back(stored_member("bad.crc", "xyz"));
    // Flipping one bit makes the stored checksum differ from the right one whatever its value, so
    // the mismatch does not depend on the data.
    members.back().header.member_crc ^= 1;
    members.push_back(stored_member("zero", ""));
    members.back().header.member_crc = 0;
    members.back().header.modified_time = 0x00200000;   // month 0: no valid time

    TempDir dir;
    put_archive(dir, "P.vev", vevkit::simple_archive(members));
    RunResult x = vevkit::run_deded(dir.path(), {"x", "p"});
    EXPECT_EQ(x.status, 1);
    // The bad checksum still counts among the 6 files and adds the single error that turns the
    // exit status to 1. The member "zero" takes 1 step where those with data take 2.
    EXPECT_EQ(x.out, vevkit::run_prologue("P.vev") + extracted("docs/sub/readme.txt", 0, 2) +
                         extracted("ro.bin", 2, 2) + extracted("DOCS/READ.ME", 0, 2) +
                         extracted("BIN.DAT", 2, 2, true, true) + extracted("bad.crc", 0, 2, false) +
                         extracted("zero", 2, 1) + files_line(6) + errors_line(1));
    EXPECT_EQ(file_text(dir.file("docs/sub/readme.txt")), text_file(std::string("read me\n")));
    EXPECT_EQ(stat_of(dir.file("docs/sub/readme.txt")).st_mtime, dos_local_time(DATE_2005));
    EXPECT_EQ(file_text(dir.file("ro.bin")), std::string("\x00\xff\x80", 3));
    // None of the three write bits may survive on a read-only member. The foreign member below is
    // checked for the owner's bit alone, because the umask may clear the group's and others' bits.
    EXPECT_EQ(stat_of(dir.file("ro.bin")).st_mode & 0222, 0u);
    // Clearing bit 7 turns 0xE9 into 0x69, the letter i, and leaves the t alone, hence "iti".
    // BIN.DAT holds the same 0xE9 but is not a text member, so its byte stays.
    EXPECT_EQ(file_text(dir.file("DOCS/READ.ME")), "iti");
    EXPECT_NE(stat_of(dir.file("DOCS/READ.ME")).st_mode & 0200, 0u);
    EXPECT_EQ(file_text(dir.file("BIN.DAT")), "\xe9");
    EXPECT_EQ(file_text(dir.file("bad.crc")), "xyz");   // kept, with its time
    EXPECT_EQ(stat_of(dir.file("bad.crc")).st_mtime, dos_local_time(0x2A4320A3));
    EXPECT_EQ(file_text(dir.file("zero")), "");
    // In the layout of DATE_2005, the stamp 0x00200000 has 1 in the month bits and 0 in the day
    // bits. The file keeps the moment of its creation, which the test cannot know exactly, so it
    // checks a lower bound.
    EXPECT_GT(stat_of(dir.file("zero")).st_mtime, dos_local_time(DATE_2005));   // left as created

    // T gives the same verdicts, under the stored names.
    RunResult t = vevkit::run_deded(dir.path(), {"t", "p"});
    EXPECT_EQ(t.out, vevkit::run_prologue("P.vev") + tested("docs/sub/readme.txt", 0, 2) + tested("ro.bin", 2, 2) +
                         tested("docs/Read.me", 0, 2) + tested("bin.dat", 2, 2) + tested("bad.crc", 0, 2, false) +
                         tested("zero", 2, 1) + files_line(6) + errors_line(1));

    // E drops the directory part.
    TempDir flat;
    // A fresh directory ensures that the files found below come from E and not from the X run
    // above.
    put_archive(flat, "P.vev", vevkit::simple_archive(members));
    RunResult e = vevkit::run_deded(flat.path(), {"e", "p"});
    EXPECT_EQ(file_text(flat.file("readme.txt")), text_file(std::string("read me\n")));
    EXPECT_EQ(file_text(flat.file("READ.ME")), "iti");
    EXPECT_NE(e.out.find(extracted("readme.txt", 0, 2)), std::string::npos);
}

// Zone rules of the stored year, not today's: dates on both sides of a change of
// rule (New York 2007, Sydney 2008, 2001's early end there), the hour that the
// change to summer time skips (taken in the time before it) and the one that the
// change back repeats (standard time, whatever member came before).
TEST(Extract, FileTimesFollowTheZoneRulesOfTheirYear)
{
    // For a repeated hour the expected value uses the standard offset: 02:30 in Berlin on
    // 2021-10-31 is 01:30 UTC, not 00:30. A skipped 02:30 on 2021-03-28 is also taken at +1,
    // giving 01:30 UTC, which a clock there shows as 03:30.
    const struct {
        const char* zone;
        int year, month, day, hour, minute;
        long long utc;
    } cases[] = {
        {"Europe/Berlin", 2021, 7, 1, 12, 0, 1625133600},
        {"Europe/Berlin", 2021, 10, 31, 2, 30, 1635643800},   // repeated
        {"Europe/Berlin", 2021, 3, 28, 2, 30, 1616895000},    // skipped
        {"Europe/Berlin", 2003, 10, 26, 2, 30, 1067131800},   // repeated
        {"America/New_York", 2007, 7, 15, 12, 0, 1184515200},
        {"America/New_York", 2006, 10, 29, 1, 30, 1162103400},   // repeated
        {"America/New_York", 2006, 3, 15, 12, 0, 1142442000},    // standard before 2007
        {"America/New_York", 2006, 4, 2, 2, 30, 1143963000},     // skipped
        {"America/New_York", 2006, 11, 2, 12, 0, 1162486800},    // standard before 2007
        {"America/New_York", 2007, 3, 11, 2, 30, 1173598200},    // skipped
        {"America/New_York", 2007, 11, 4, 1, 30, 1194157800},    // repeated
        {"Australia/Sydney", 2007, 12, 25, 12, 0, 1198544400},
        {"Australia/Sydney", 2006, 4, 2, 2, 30, 1143909000},   // repeated
        {"Australia/Sydney", 2001, 3, 28, 12, 0, 985744800},   // standard: 2001 ended in March
        {"Australia/Sydney", 2008, 10, 5, 2, 30, 1223137800},  // skipped
    };
    const char* kept = std::getenv("TZ");
    // The text is copied because the pointer from getenv may stop being valid once the environment
    // changes. After that, kept serves only to tell an unset variable from an empty one.
    const std::string old_zone = kept != nullptr ? kept : "";
    for (const char* zone : {"Europe/Berlin", "America/New_York", "Australia/Sydney"}) {
        SCOPED_TRACE(zone);
        std::vector<vevkit::MemberLayout> members;
        std::vector<long long> expected;
        // Members of one zone share an archive and a run, in table order, so that a summer date
        // directly before a standard one would expose an offset carried over between members.
        for (const auto& c : cases) {
            if (std::string(c.zone) != zone)
                continue;
            // The name takes the list's size before the insertion, so member m0 matches
            // expected[0] and the two lists stay in step.
            members.push_back(stored_member("m" + std::to_string(members.size()), "x"));
            // Seven bits hold the year, so 1980 to 2107 can be stored. Seconds stay zero, which is
            // why the expected values all fall on whole minutes.
            members.back().header.modified_time = static_cast<uint32_t>(c.year - 1980) << 25 |
                                                  static_cast<uint32_t>(c.month) << 21 |
                                                  static_cast<uint32_t>(c.day) << 16 |
                                                  static_cast<uint32_t>(c.hour) << 11 |
                                                  static_cast<uint32_t>(c.minute) << 5;
            expected.push_back(c.utc);
        }
        TempDir dir;
        put_archive(dir, "Z.vev", vevkit::simple_archive(members));
        set_zone(zone);
        RunResult x = vevkit::run_deded(dir.path(), {"x", "z"});
        EXPECT_EQ(x.status, 0);
        for (size_t i = 0; i < expected.size(); i++)
            EXPECT_EQ(stat_of(dir.file("m" + std::to_string(i))).st_mtime, expected[i]) << "member " << i;
    }
    // The loop above uses EXPECT checks, which do not leave the test, so this line is reached
    // after a mismatch too. An ASSERT there could leave later tests running in the wrong zone.
    set_zone(kept != nullptr ? old_zone.c_str() : nullptr);
}

// Refusals print the same reasons under T and X, but T exits with 0 and no error count, while X
// counts five errors and exits with 1. In both cases the file count covers just the accepted
// member.
TEST(Extract, RefusedMembersCountUnderExtractionOnly)
{
    std::vector<vevkit::MemberLayout> members;
    const struct {
        const char* name;
        uint8_t version, flags, method, archiver, type;
    } refused[] = {
        {"v4", 4, 0x01, 0, 6, 0},   // version first, although also encrypted
        {"enc", 3, 0x01, 0, 6, 0},
        {"m5", 1, 0, 5, 6, 0},
        {"m4old", 1, 0, 4, 1, 0},
        {"type2", 1, 0, 0, 6, 2},
    };
    for (const auto& r : refused) {
        members.push_back(stored_member(r.name, "data"));
        // The reference points into the vector's storage, and the next push_back may move it, so
        // it must not be kept beyond this iteration.
        auto& h = members.back().header;
        h.min_extract_version = r.version;
        h.archive_flags = r.flags;
        h.method = r.method;
        h.archiver_version = r.archiver;
        h.file_type = r.type;
    }
    members.push_back(stored_member("ok", "fine"));
    // Version 3 is accepted here and 4 is refused above, which pins the limit. It also shows that
    // "enc", likewise version 3, is refused for its flag.
    members.back().header.min_extract_version = 3;
    const std::string reasons =
        "Unsupported version: 4, Skipped v4\n"
        "File is password encrypted, Skipped enc\n"
        "Unsupported method: 5, Skipped m5\n"
        "Unsupported method: 4, Skipped m4old\n"
        "Unsupported file type: 2, Skipped type2\n";

    TempDir dir;
    put_archive(dir, "R.vev", vevkit::simple_archive(members));
    RunResult t = vevkit::run_deded(dir.path(), {"t", "r"});
    EXPECT_EQ(t.status, 0);
    EXPECT_EQ(t.out, vevkit::run_prologue("R.vev") + reasons + tested("ok", 0, 2) + files_line(1));
    RunResult x = vevkit::run_deded(dir.path(), {"x", "r"});
    EXPECT_EQ(x.status, 1);
    EXPECT_EQ(x.out, vevkit::run_prologue("R.vev") + reasons + extracted("ok", 0, 2) + files_line(1) + errors_line(5));
    EXPECT_FALSE(access(dir.file("v4").c_str(), F_OK) == 0);
}

// A continued part is appended when the existing file is exactly as long as its offset. With
// offset 5, the 5-byte file grows to 8 bytes, while those of 6 and 4 bytes are refused and left as
// they were.
TEST(Extract, ContinuedFiles)
{
    auto part = [](const std::string& name, const std::string& bytes, uint32_t offset) {
        vevkit::MemberLayout m = stored_member(name, bytes);
        m.header.archive_flags = 0x08;
        m.header.continuation_offset = offset;
        m.header.modified_time = DATE_2005;
        return m;
    };
    TempDir dir;
    vevkit::write_file(dir.file("exact"), vevkit::to_bytes("12345"));
    vevkit::write_file(dir.file("longer"), vevkit::to_bytes("123456"));
    vevkit::write_file(dir.file("shorter"), vevkit::to_bytes("1234"));
    // The part "missing" has offset 0, yet it is refused: an absent file is not treated as an
    // empty one to be started.
    put_archive(dir, "C.vev",
                vevkit::simple_archive({part("exact", "678", 5), part("longer", "7", 5), part("shorter", "7", 5),
                                        part("missing", "7", 0), stored_member("exact2", "new")}));
    // The old text is longer than the new "new", so leftover bytes would show if the file were not
    // truncated.
    vevkit::write_file(dir.file("exact2"), vevkit::to_bytes("old contents, overwritten"));
    RunResult x = vevkit::run_deded(dir.path(), {"x", "c"});
    EXPECT_EQ(x.status, 1);
    EXPECT_EQ(x.out, vevkit::run_prologue("C.vev") + extracted("exact", 0, 2) +
                         "longer                    bad size, Skipped longer\n"
                         "shorter                   bad size, Skipped shorter\n"
                         "missing                   doesn't exist, Skipped missing\n" +
                         extracted("exact2", 2, 2) + files_line(2) + errors_line(3));
    EXPECT_EQ(file_text(dir.file("exact")), "12345678");
    EXPECT_EQ(stat_of(dir.file("exact")).st_mtime, dos_local_time(DATE_2005));
    EXPECT_EQ(file_text(dir.file("longer")), "123456");
    EXPECT_EQ(file_text(dir.file("shorter")), "1234");
    EXPECT_FALSE(access(dir.file("missing").c_str(), F_OK) == 0);
    EXPECT_EQ(file_text(dir.file("exact2")), "new");   // truncated first, then given its time
    EXPECT_EQ(stat_of(dir.file("exact2")).st_mtime, dos_local_time(0x2A4320A3));

    // Testing a continued member needs no file.
    RunResult t = vevkit::run_deded(dir.path(), {"t", "c"});
    // By now "exact" has 8 bytes instead of 5 and "missing" still does not exist, so a T that
    // looked at the files would have something to complain about.
    EXPECT_EQ(t.status, 0);
}

// The run happens one level below the temporary directory, so a file written through ".." would
// land in outer, where the checks at the end look for it. The name "ok/..x" must pass, because a
// component that merely begins with two dots is an ordinary name.
TEST(Extract, PathsThatWouldLeaveTheCurrentDirectory)
{
    TempDir outer;
    std::string inside = outer.file("inside");
    mkdir(inside.c_str(), 0777);
    std::vector<vevkit::MemberLayout> members;
    for (const char* name : {"/tmp/deded-abs", "../up", "a/../../up2", "..", "a/..", "ok/..x"})
        members.push_back(stored_member(name, "evil"));
    members.push_back(stored_member("ab/../cd/evil", "evil"));
    // Dropping the first 3 characters, "ab/", leaves a name that climbs out even though the full
    // path does not. The name used by E therefore has to be checked after the cut.
    members.back().header.entry_name_pos = 3;   // E would use "../cd/evil"
    vevkit::write_file(inside + "/A.vev", vevkit::build_archive(vevkit::simple_archive(members)));

    RunResult x = vevkit::run_deded(inside, {"x", "a"});
    EXPECT_EQ(x.status, 1);
    EXPECT_EQ(x.out, vevkit::run_prologue("A.vev") +
                         "Can't open /tmp/deded-abs\nCan't open ../up\nCan't open a/../../up2\nCan't open ..\n"
                         "Can't open a/..\n" +
                         extracted("ok/..x", 0, 2) + "Can't open ab/../cd/evil\n" + files_line(1) + errors_line(6));
    RunResult e = vevkit::run_deded(inside, {"e", "a"});
    EXPECT_NE(e.out.find("Can't open ../cd/evil\n"), std::string::npos);
    EXPECT_FALSE(access("/tmp/deded-abs", F_OK) == 0);
    EXPECT_FALSE(access(outer.file("up").c_str(), F_OK) == 0);
    EXPECT_FALSE(access(outer.file("up2").c_str(), F_OK) == 0);
    EXPECT_FALSE(access(outer.file("cd").c_str(), F_OK) == 0);
    // The refused "a/.." and "a/../../up2" must not leave their first directory behind, so the
    // refusal has to come before directories are made.
    EXPECT_FALSE(access((inside + "/a").c_str(), F_OK) == 0);
}

TEST(Extract, BareNamesUnderE)
{
    std::vector<vevkit::MemberLayout> members;
    members.push_back(stored_member("whole/path", "1"));
    members.back().header.entry_name_pos = 0;     // no directory part given: the whole path
    members.push_back(stored_member("past/end", "2"));
    members.back().header.entry_name_pos = 300;   // beyond the name: the whole name as well
    members.push_back(stored_member("dir/bare", "3"));
    TempDir dir;
    put_archive(dir, "N.vev", vevkit::simple_archive(members));
    RunResult e = vevkit::run_deded(dir.path(), {"e", "n"});
    EXPECT_EQ(e.status, 0);
    // E still creates the directories "whole" and "past" when the position yields no bare name.
    // The third member keeps the position it was built with, which drops "dir/".
    EXPECT_EQ(e.out, vevkit::run_prologue("N.vev") + extracted("whole/path", 0, 2) + extracted("past/end", 2, 2) +
                         extracted("bare", 0, 2) + files_line(3));
    EXPECT_EQ(file_text(dir.file("whole/path")), "1");
    EXPECT_EQ(file_text(dir.file("past/end")), "2");
    EXPECT_EQ(file_text(dir.file("bare")), "3");
}

// The three names fail for different reasons: a parent that is a regular file, an empty name, and
// a name ending in a slash. The last member shows that extraction goes on past them to the right
// place in the archive.
TEST(Extract, FilesThatCannotBeOpened)
{
    TempDir dir;
    vevkit::write_file(dir.file("plain"), vevkit::to_bytes("I am a file"));
    put_archive(dir, "O.vev",
                vevkit::simple_archive({stored_member("plain/below", "x"), stored_member("", "x"),
                                        stored_member("sub/", "x"), stored_member("after", "y")}));
    RunResult x = vevkit::run_deded(dir.path(), {"x", "o"});
    EXPECT_EQ(x.status, 1);
    EXPECT_EQ(x.out, vevkit::run_prologue("O.vev") + "Can't open plain/below\nCan't open \nCan't open sub/\n" +
                         extracted("after", 0, 2) + files_line(1) + errors_line(3));
    EXPECT_EQ(file_text(dir.file("plain")), "I am a file");
    EXPECT_EQ(file_text(dir.file("after")), "y");
}

TEST(Extract, TheArchiveItselfIsNeverOverwritten)
{
    // Under its own name and under a second hard link, new and continued.
    TempDir dir;
    // Builds two plain and two continued members that aim at the archive, then a harmless one. The
    // continued ones carry the given size as offset, so their length check would pass and the
    // refusal must rest on the file's identity.
    auto members = [](uint32_t size) {
        std::vector<vevkit::MemberLayout> list;
        for (const char* name : {"SELF.vev", "twin"}) {
            list.push_back(stored_member(name, "clobber"));
            list.push_back(stored_member(name, "more"));
            list.back().header.archive_flags = 0x08;
            list.back().header.continuation_offset = size;
        }
        list.push_back(stored_member("next", "n"));
        return vevkit::simple_archive(list);
    };
    vevkit::Bytes archive = vevkit::build_archive(members(0));
    // The first build, with offset 0, serves to measure the archive. The second puts that length
    // into the offsets, which works because the value of an offset does not change the header's
    // length.
    archive = vevkit::build_archive(members(static_cast<uint32_t>(archive.size())));
    vevkit::write_file(dir.file("SELF.vev"), archive);
    // Both names now lead to the same inode, so comparing names alone would miss "twin".
    ASSERT_EQ(link(dir.file("SELF.vev").c_str(), dir.file("twin").c_str()), 0);
    // UTIME_OMIT leaves the access time alone, and the modification time is set to a fixed old
    // value. Opening the archive for truncation or writing to it would move that time.
    struct timespec old_times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, dir.file("SELF.vev").c_str(), old_times, 0), 0);
    for (const char* command : {"x", "e"}) {
        RunResult x = vevkit::run_deded(dir.path(), {command, "self.vev"});
        EXPECT_EQ(x.status, 1);
        // A typed extension is upper-cased along with the name, so the prologue shows SELF.VEV
        // although the file is SELF.vev. Without an extension, as in the other tests, ".vev" is
        // appended in lower case.
        EXPECT_EQ(x.out, vevkit::run_prologue("SELF.VEV") +
                             "Can't open SELF.vev\nCan't open SELF.vev\nCan't open twin\nCan't open twin\n" +
                             extracted("next", 0, 2) + files_line(1) + errors_line(4));
        EXPECT_EQ(vevkit::read_file(dir.file("SELF.vev")), archive);
        EXPECT_EQ(stat_of(dir.file("SELF.vev")).st_mtime, 1000000000);
    }
}

TEST(Extract, StoredCopyBlocksAlignToTheFile)
{
    // Data at offset 10000, 10000 bytes: reads of 2288, 4096 and 3616 bytes.
    vevkit::ArchiveLayout layout = vevkit::simple_archive({});
    size_t header_size = vevkit::header_bytes(layout.main_header).size();
    // The name and data must be set before the header is measured, because the header's length
    // includes the name.
    vevkit::MemberLayout m = stored_member("blocks", std::string(10000, 'b'));
    size_t member_header = vevkit::header_bytes(m.header).size();
    // The padding fills what the two headers leave of the 10000 bytes, so the data starts there
    // exactly. From 10000 the next multiple of 4096 is 12288, which makes the first read 2288
    // bytes.
    layout.leading = vevkit::Bytes(10000 - header_size - member_header, 0);
    layout.members.push_back(m);
    layout.members.push_back(stored_member("aligned", std::string(4096 + 5, 'c')));
    TempDir dir;
    put_archive(dir, "B.vev", layout);
    RunResult t = vevkit::run_deded(dir.path(), {"t", "b"});
    // The steps are one at the start plus one for each read: 1 + 3 for "blocks" and 1 + 2 for
    // "aligned". The second member's data begins just after 20000, so its first read ends at 20480
    // and the rest fits in one block.
    EXPECT_EQ(t.out, vevkit::run_prologue("B.vev") + tested("blocks", 0, 4) + tested("aligned", 0, 3) + files_line(2));
}

}  // namespace
