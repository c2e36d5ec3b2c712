// The command line, the banner, the usage text and the simplest archives.
#include <gtest/gtest.h>

#include <unistd.h>

#include "app/entry.h"
#include "e2e_support.h"

namespace {

using namespace e2e;

// Joins the entries of USAGE_TEXT up to its null pointer, which ends the loop, so the terminator
// has to stay the last entry. The table's shape is checked on each call: 19 entries, with the
// fifteenth (index 14) a lone newline.
std::string usage_text()
{
    std::string text;
    int lines = 0;
    for (; USAGE_TEXT[lines] != nullptr; lines++)
        text += USAGE_TEXT[lines];
    EXPECT_EQ(lines, 19);
    EXPECT_STREQ(USAGE_TEXT[14], "\n");
    return text;
}

// No arguments and too many arguments print the same banner and usage text; only the exit status
// tells them apart, 0 for the bare call and 1 for three arguments.
TEST(CommandLine, UsageText)
{
    TempDir dir;
    RunResult none = vevkit::run_deded(dir.path(), {});
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.out, std::string(vevkit::BANNER_LINE) + usage_text());
    RunResult three = vevkit::run_deded(dir.path(), {"l", "a", "b"});
    EXPECT_EQ(three.status, 1);
    EXPECT_EQ(three.out, none.out);

    // The fixed lines, columns included.
    EXPECT_EQ(usage_text().substr(0, 319),
              "Usage:  DEDED archive[.vev]    (list archive)\n"
              "        DEDED e archive        (extract archive)\n"
              "        DEDED l archive        (list archive)\n"
              "        DEDED t archive        (test archive)\n"
              "        DEDED x archive        (extract with pathnames)\n"
              "\n"
              "This is an VEV demonstration program and ** IS NOT OPTIMIZED ** for speed.\n");
}

// With two arguments the first must be exactly one known letter. "ex" and "ll" begin with a valid
// letter and are still refused, and an empty command leaves nothing after the colon in the
// message.
TEST(CommandLine, BadCommandIsShownAsTyped)
{
    TempDir dir;
    for (const char* bad : {"ex", "", "q", "1", "ll"}) {
        RunResult r = vevkit::run_deded(dir.path(), {bad, "archive"});
        EXPECT_EQ(r.status, 1) << bad;
        EXPECT_EQ(r.out, banner_fatal(std::string("Bad DEDED command: ") + bad)) << bad;
    }
}

// A single argument is taken as the archive even when it spells a command letter, so "x" lists
// rather than extracts. The message shows the normalised name: the stem upper-cased, the appended
// extension in lower case.
TEST(CommandLine, LoneLetterIsAnArchiveName)
{
    TempDir dir;
    RunResult r = vevkit::run_deded(dir.path(), {"x"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, banner_fatal("Can't open X.vev"));
}

TEST(CommandLine, CommandLetterInEitherCase)
{
    TempDir dir;
    put_archive(dir, "e.vev", vevkit::simple_archive({}));
    for (const char* letter : {"t", "T"}) {
        RunResult r = vevkit::run_deded(dir.path(), {letter, "e"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, vevkit::run_prologue("E.vev") + files_line(0));
    }
}

// An empty archive whose main header is dated 2001-02-0<day>, so each run shows
// which of several same-named archives it opened.
void put_dated_archive(const TempDir& dir, const std::string& path, int day)
{
    vevkit::ArchiveLayout layout = vevkit::simple_archive({});
    // A DOS date and time, date in the high half. For day 1 the date is 0x2A41: year 21 after
    // 1980, month 2, day 1. The time 0x20A3 is hour 4, minute 5 and 3 two-second units, giving
    // 04:05:06. The day is ORed into the low five bits, which 0x2A40 leaves clear.
    layout.main_header.modified_time = ((0x2A40u | static_cast<uint32_t>(day)) << 16) | 0x20A3u;
    put_archive(dir, path, layout);
}

// The printed name is the same for several candidates, so the header date in the output is what
// proves which file was opened. The trees hold names differing only in case and therefore need a
// case-sensitive file system.
TEST(CommandLine, ArchiveLookupTriesTheTypedPathThenEveryCaseMatch)
{
    struct Entry {
        const char* path;   // directories end in '/'
        int day;            // the archive's date, unused for directories
    };
    struct Case {
        const char* what;
        std::vector<Entry> tree;
        const char* argument;
        const char* printed;   // the normalised name, whatever was opened
        int opened_day;        // 0: no archive found
    };
    // Example of the order: "a.Vev" has no exact file, so the normalised A.VEV (day 3) wins. For
    // "b" neither b.vev nor B.vev exists, and B.vEV (day 2) beats b.Vev because 'B' sorts before
    // 'b' in bytes.
    const std::vector<Case> cases = {
        {"typed path beside a folder differing in case", {{"Proj/", 0}, {"proj/a.vev", 1}}, "proj/a.vev", "PROJ/A.VEV", 1},
        {"only through differently cased folders", {{"Data/Set/x.VEV", 2}}, "data/SET/X.vev", "DATA/SET/X.VEV", 2},
        {"lower-case variant as typed", {{"a.vev", 1}, {"A.vev", 2}, {"A.VEV", 3}, {"a.VEV", 4}}, "a", "A.vev", 1},
        {"extension appended as typed", {{"a.vev", 1}, {"A.vev", 2}, {"A.VEV", 3}, {"a.VEV", 4}}, "A", "A.vev", 2},
        {"upper-case variant as typed", {{"a.vev", 1}, {"A.vev", 2}, {"A.VEV", 3}, {"a.VEV", 4}}, "A.VEV", "A.VEV", 3},
        {"mixed variant as typed", {{"a.vev", 1}, {"A.vev", 2}, {"A.VEV", 3}, {"a.VEV", 4}}, "a.VEV", "A.VEV", 4},
        {"the normalised name next", {{"a.vev", 1}, {"A.vev", 2}, {"A.VEV", 3}, {"a.VEV", 4}}, "a.Vev", "A.VEV", 3},
        {"no exact form: first in byte order", {{"b.Vev", 1}, {"B.vEV", 2}}, "b", "B.vev", 2},
        {"exact component first in a folder found by case", {{"Sub/demo.vev", 1}, {"Sub/DEMO.vev", 2}},
         "sub/demo.vev", "SUB/DEMO.VEV", 1},
        {"first folder match lacks the file", {{"Proj/", 0}, {"pROJ/a.vev", 3}}, "proj/a", "PROJ/A.vev", 3},
        {"a directory is no archive", {{"d.vev/", 0}, {"d.VEV", 4}}, "d", "D.vev", 4},
        {"nothing matches", {{"Proj/b.vev", 1}}, "proj/a", "PROJ/A.vev", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new directory for each case, since an archive left by an earlier one could be matched
        // by a later lookup.
        TempDir dir;
        for (const Entry& e : c.tree) {
            std::string path = e.path;
            // Creates each parent in turn: "Data/Set/x.VEV" makes Data, then Data/Set. The result
            // of mkdir is ignored because two entries may share a folder, as Sub does.
            for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
                mkdir(dir.file(path.substr(0, slash)).c_str(), 0777);
            if (path.back() != '/')
                put_dated_archive(dir, path, e.day);
        }
        RunResult r = vevkit::run_deded(dir.path(), {"t", c.argument});
        if (c.opened_day == 0) {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, banner_fatal(std::string("Can't open ") + c.printed));
        } else {
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out, vevkit::run_prologue(c.printed, "2001-02-0" + std::to_string(c.opened_day) +
                                                                  " 04:05:06") +
                                 files_line(0));
        }
    }
}

// The lower-case argument finds EMPTY.vev through its normalised name. Listing, chosen here by
// giving no letter, adds a totals line, where two zero sizes must print a ratio of 0.000.
TEST(CommandLine, EmptyArchiveUnderEveryCommand)
{
    TempDir dir;
    put_archive(dir, "EMPTY.vev", vevkit::simple_archive({}));
    for (const char* c : {"e", "t", "x"}) {
        RunResult r = vevkit::run_deded(dir.path(), {c, "empty"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, vevkit::run_prologue("EMPTY.vev") + "    0 file(s)\n");
    }
    RunResult l = vevkit::run_deded(dir.path(), {"empty"});
    EXPECT_EQ(l.status, 0);
    EXPECT_EQ(l.out, vevkit::run_prologue("EMPTY.vev") +
                         "------------ ---------- ---------- ----- -----------------\n"
                         "     0 files          0          0 0.000 01-02-03 04:05:06\n");
}

TEST(CommandLine, AnArchiveOnAPipeIsRefusedPlainly)
{
    // As "cat a.vev | deded t /dev/stdin.": the archive is sound, but no seek works
    // on a pipe. The trailing dot keeps the extension off; the name is upper-cased.
    TempDir dir;
    // Holds one real member, so the extracting run would have a file to write if it were not
    // refused.
    const vevkit::Bytes archive = vevkit::build_archive(vevkit::simple_archive({vevkit::stored_member("m", "x")}));
    vevkit::RunOptions options;
    options.stdin_pipe = true;
    options.stdin_bytes.assign(archive.begin(), archive.end());
    for (const char* c : {"l", "t", "x"}) {
        RunResult r = vevkit::run_deded(dir.path(), {c, "/dev/stdin."}, options);
        EXPECT_EQ(r.status, 1) << c;
        EXPECT_EQ(r.out, banner_fatal("Can't seek in /DEV/STDIN: give a file")) << c;
    }
    // The refusal must come before any output: the "x" run leaves no member file behind.
    EXPECT_FALSE(access(dir.file("m").c_str(), F_OK) == 0);
}

}  // namespace
