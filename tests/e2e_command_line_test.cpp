// The command line, the banner, the usage text and the simplest archives.
#include <gtest/gtest.h>

#include "app/entry.h"
#include "e2e_support.h"

namespace {

using namespace e2e;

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

TEST(CommandLine, BadCommandIsShownAsTyped)
{
    TempDir dir;
    for (const char* bad : {"ex", "", "q", "1", "ll"}) {
        RunResult r = vevkit::run_deded(dir.path(), {bad, "archive"});
        EXPECT_EQ(r.status, 1) << bad;
        EXPECT_EQ(r.out, banner_fatal(std::string("Bad DEDED command: ") + bad)) << bad;
    }
}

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

TEST(CommandLine, ArchiveFoundWhateverTheCaseOfItsName)
{
    TempDir dir;
    mkdir(dir.file("Sub").c_str(), 0777);
    put_archive(dir, "Sub/demo.vev", vevkit::simple_archive({}));
    RunResult r = vevkit::run_deded(dir.path(), {"t", "sub/Demo.vev"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, vevkit::run_prologue("SUB/DEMO.VEV") + files_line(0));

    // Two names that differ only in case: no single match.
    put_archive(dir, "Sub/DEMO.vev", vevkit::simple_archive({}));
    RunResult both = vevkit::run_deded(dir.path(), {"t", "sub/demo.vev"});
    EXPECT_EQ(both.status, 1);
    EXPECT_EQ(both.out, banner_fatal("Can't open SUB/DEMO.VEV"));
}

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

}  // namespace
