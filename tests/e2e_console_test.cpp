// What reaches the console: archive text without control bytes, and a lost
// standard output reported instead of passing for success.
#include <gtest/gtest.h>

#include <csignal>

#include "e2e_support.h"

namespace {

using namespace e2e;
using vevkit::stored_member;

// Stored names and how every line shows them: one '?' per control byte.
const struct {
    // These bytes go into the member header unchanged, and extraction uses them again as the file
    // name on disk.
    std::string stored;
    // One stored byte becomes one shown byte, so both strings have the same length and the column
    // width can be worked out from this one.
    std::string shown;
} NAMES[] = {
    {"evil\x1b]0;pwned\x07", "evil?]0;pwned?"},   // retitles the terminal
    {"a\x1b[2Jbcdefgh", "a?[2Jbcdefgh"},          // clears the screen; 12 bytes, stays on its line
    {"two\nFAKE LINE.txt", "two?FAKE LINE.txt"},   // forges a line of the listing
    {"cr\rover", "cr?over"},
    {"tab\there", "tab?here"},
    {"del\x7f", "del?"},
    {std::string("nul\x01\x1f", 5), "nul??"},
    {"caf\xc3\xa9", "caf\xc3\xa9"},   // bytes 0x80 and above stay: UTF-8 names
};

const char* const HEADING =
    "Filename       Original Compressed Ratio DateTime modified CRC-32   AttrBTPMGVX\n"
    "------------ ---------- ---------- ----- ----------------- -------- -----------\n";

// Writes C.vev with the eight NAMES and a ninth member that the program refuses, so one archive
// produces listed, tested, extracted and skipped lines. The members all hold the single byte "x",
// which lets the tests share one size and one CRC.
std::string control_names_archive(const TempDir& dir)
{
    std::vector<vevkit::MemberLayout> members;
    for (const auto& n : NAMES)
        members.push_back(stored_member(n.stored, "x"));
    members.push_back(stored_member("refused\x1b[31m", "x"));
    // Method 7 is refused, which sends this name through the "Unsupported method" message. The
    // assignment has to follow the push_back, because back() is the member added last.
    members.back().header.method = 7;
    return put_archive(dir, "C.vev", vevkit::simple_archive(members));
}

TEST(ControlBytes, ListingShowsThemAsQuestionMarks)
{
    TempDir dir;
    control_names_archive(dir);
    std::string expected = vevkit::run_prologue("C.vev") + HEADING;
    // The part of a row behind the name column. It is the same for the eight NAMES, since their
    // data, date and attributes are equal.
    const std::string numbers = "         1          1 1.000 01-02-03 04:05:06 8CDC1683 A--W B 0   \n";
    for (const auto& n : NAMES) {
        char name_column[64];
        // A name of up to 12 bytes shares its line with the numbers; a longer one gets its own
        // line, and 13 spaces stand in for the name column on the next. "evil?]0;pwned?" has 14
        // bytes and wraps, "a?[2Jbcdefgh" has exactly 12 and does not. The longest name, 17 bytes,
        // needs 32 with the break, the spaces and the final null, so it fits the buffer.
        std::snprintf(name_column, sizeof name_column, n.shown.size() <= 12 ? "%-12s " : "%-12s\n             ",
                      n.shown.c_str());
        expected += name_column + numbers;
    }
    expected += "refused?[31m          1          1 1.000 01-02-03 04:05:06 8CDC1683 A--W B 7   \n";
    // The totals include the refused member: 8 + 1 files of one byte give 9 for both sizes.
    expected += "------------ ---------- ---------- ----- -----------------\n"
                "     9 files          9          9 1.000 01-02-03 04:05:06\n";
    RunResult r = vevkit::run_deded(dir.path(), {"l", "c"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, expected);
}

TEST(ControlBytes, TestingExtractingAndSkippedLinesShowThemAsQuestionMarks)
{
    TempDir dir;
    control_names_archive(dir);
    const std::string skipped = "Unsupported method: 7, Skipped refused?[31m\n";
    std::string tests, extractions;
    // The spinner has four positions and goes on from one member to the next. A one-byte member
    // moves it by two, so the expected start alternates between 0 and 2.
    int tick = 0;
    for (const auto& n : NAMES) {
        tests += tested(n.shown, tick, 2);
        extractions += extracted(n.shown, tick, 2);
        tick = (tick + 2) % 4;
    }
    RunResult t = vevkit::run_deded(dir.path(), {"t", "c"});
    // Under T a skipped member is reported but is no error, so the status stays 0. Under X below,
    // the same member counts as an error and turns the status into 1.
    EXPECT_EQ(t.status, 0);
    EXPECT_EQ(t.out, vevkit::run_prologue("C.vev") + tests + skipped + files_line(8));

    RunResult x = vevkit::run_deded(dir.path(), {"x", "c"});
    EXPECT_EQ(x.status, 1);
    EXPECT_EQ(x.out, vevkit::run_prologue("C.vev") + extractions + skipped + files_line(8) + errors_line(1));
    for (const auto& n : NAMES)   // on disk the stored name stands
        EXPECT_EQ(file_text(dir.file(n.stored)), "x") << n.shown;
}

// Covers three further messages that print a name: a continued file that is missing, one of the
// wrong size, and a path that leads out of the directory.
TEST(ControlBytes, MemberFailureLinesShowThemAsQuestionMarks)
{
    // Flag 0x08 marks a member as the continuation of a file that already exists, and the offset
    // is the size that file must have.
    auto part = [](const std::string& name, uint32_t offset) {
        vevkit::MemberLayout m = stored_member(name, "7");
        m.header.archive_flags = 0x08;
        m.header.continuation_offset = offset;
        return m;
    };
    TempDir dir;
    // Four bytes on disk against an offset of 5 give "bad size" instead of "doesn't exist".
    vevkit::write_file(dir.file("short\x1b"), vevkit::to_bytes("1234"));
    put_archive(dir, "F.vev",
                vevkit::simple_archive({part("gone\a", 0), part("short\x1b", 5), stored_member("../\x1b[2Jup", "x")}));
    RunResult x = vevkit::run_deded(dir.path(), {"x", "f"});
    EXPECT_EQ(x.status, 1);
    EXPECT_EQ(x.out, vevkit::run_prologue("F.vev") +
                         "gone?                     doesn't exist, Skipped gone?\n"
                         "short?                    bad size, Skipped short?\n"
                         "Can't open ../?[2Jup\n" +
                         files_line(0) + errors_line(3));
}

// Enough members that the listing outgrows any pipe and stdio buffer.
std::string long_listing_archive(const TempDir& dir)
{
    std::vector<vevkit::MemberLayout> members;
    // A row takes 80 bytes with its line end, so 2000 members give about 160000 bytes, well above
    // the 65536 a Linux pipe holds by default.
    for (int i = 0; i < 2000; i++)
        members.push_back(stored_member("member" + std::to_string(i), "x"));
    return put_archive(dir, "BIG.vev", vevkit::simple_archive(members));
}

TEST(StandardOutput, AFailedWriteEndsInStatusOneWithTheReason)
{
    TempDir dir;
    put_archive(dir, "S.vev", vevkit::simple_archive({stored_member("kept", "k")}));
    long_listing_archive(dir);
    const struct {
        const char* what;
        vevkit::Stdout to;
        std::vector<std::string> args;
        // The system's text for the errno of the failed write: ENOSPC for the full device, EBADF
        // for the closed descriptor.
        const char* reason;
    } cases[] = {
        {"full, short listing", vevkit::Stdout::DevFull, {"l", "s"}, "No space left on device"},
        {"full, listing larger than the buffer", vevkit::Stdout::DevFull, {"l", "big"}, "No space left on device"},
        {"full, fatal error", vevkit::Stdout::DevFull, {"l", "missing"}, "No space left on device"},
        {"full, test", vevkit::Stdout::DevFull, {"t", "s"}, "No space left on device"},
        {"closed, listing", vevkit::Stdout::Closed, {"l", "s"}, "Bad file descriptor"},
        {"closed, listing larger than the buffer", vevkit::Stdout::Closed, {"l", "big"}, "Bad file descriptor"},
        {"closed, fatal error", vevkit::Stdout::Closed, {"q", "s"}, "Bad file descriptor"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        vevkit::RunOptions options;
        options.stdout_to = c.to;
        options.capture_stderr = true;
        RunResult r = vevkit::run_deded(dir.path(), c.args, options);
        EXPECT_EQ(r.status, 1);
        // The comparison is exact: a single line on standard error, even when the run also had a
        // fatal error of its own, because that message goes to the lost standard output.
        EXPECT_EQ(r.err, std::string("deded: standard output: ") + c.reason + "\n");
    }
}

TEST(StandardOutput, ExtractedFilesStayWhenTheReportIsLost)
{
    TempDir dir;
    put_archive(dir, "S.vev", vevkit::simple_archive({stored_member("kept", "k"), stored_member("also", "a")}));
    // Both rounds use the same directory, so the second one extracts over the files left by the
    // first.
    for (vevkit::Stdout to : {vevkit::Stdout::DevFull, vevkit::Stdout::Closed}) {
        vevkit::RunOptions options;
        options.stdout_to = to;
        options.capture_stderr = true;
        RunResult r = vevkit::run_deded(dir.path(), {"x", "s"}, options);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(file_text(dir.file("kept")), "k");
        EXPECT_EQ(file_text(dir.file("also")), "a");
        // With descriptor 1 closed, the system hands that number to the next file opened, and
        // report text could then land in a file. The archive must still begin with its signature
        // bytes 60 EA.
        EXPECT_EQ(file_text(dir.file("S.vev")).substr(0, 2), "\x60\xea");   // the archive is untouched
    }
}

TEST(StandardOutput, SuccessPrintsNothingOnStandardError)
{
    TempDir dir;
    put_archive(dir, "S.vev", vevkit::simple_archive({stored_member("kept", "k")}));
    vevkit::RunOptions options;
    options.capture_stderr = true;
    RunResult r = vevkit::run_deded(dir.path(), {"l", "s"}, options);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // An ordinary fatal error is part of the report on standard output; standard error is kept for
    // the loss of that output.
    RunResult fatal = vevkit::run_deded(dir.path(), {"l", "missing"}, options);
    EXPECT_EQ(fatal.status, 1);
    EXPECT_EQ(fatal.out, banner_fatal("Can't open MISSING.vev"));
    EXPECT_EQ(fatal.err, "");
}

TEST(StandardOutput, AReaderThatStopsEndsTheRunQuietly)
{
    TempDir dir;
    long_listing_archive(dir);
    vevkit::RunOptions options;
    options.read_limit = 100;   // like "| head -c 100"
    options.capture_stderr = true;
    RunResult r = vevkit::run_deded(dir.path(), {"l", "big"}, options);
    EXPECT_EQ(r.signal, SIGPIPE);
    EXPECT_EQ(r.err, "");
    // The reader's 100 bytes all come from the prologue, which must therefore be at least that
    // long; otherwise the heading would show up here too.
    EXPECT_EQ(r.out, vevkit::run_prologue("BIG.vev").substr(0, 100));
    // A reader gone before the first write (as "| true"), also for a fatal error.
    options.stdout_to = vevkit::Stdout::ReaderGone;
    // With no reader from the start, even the short output of a fatal error meets the broken pipe.
    for (const char* archive : {"big", "missing"}) {
        RunResult gone = vevkit::run_deded(dir.path(), {"l", archive}, options);
        EXPECT_EQ(gone.signal, SIGPIPE) << archive;
        EXPECT_EQ(gone.err, "") << archive;
    }
}

}  // namespace
