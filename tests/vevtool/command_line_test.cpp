// vevtool's command lines, each with its exact standard output, standard error
// and exit status.
#include <gtest/gtest.h>

#include "vevtool_support.h"

namespace {

using namespace vevtest;
using vevkit::stored_member;

// Closes the message of each usage error below, the cases with status 64; failures that leave 1, 2
// or 3 go without it.
const std::string TRY_HELP = "Try 'vevtool --help' for more information.\n";

// Two members with known bytes: a.txt (text) and dir/b.bin.
vevkit::ArchiveLayout small_archive()
{
    // The names and the lengths, 5 and 10 bytes, return in the expected table, so a change here
    // has to be carried there.
    vevkit::MemberLayout a = stored_member("a.txt", "alpha");
    a.header.file_type = 1;
    vevkit::MemberLayout b = stored_member("dir/b.bin", "0123456789");
    // 0x21 is the DOS archive bit 0x20 with the read-only bit 0x01, listed as A--R; a.txt keeps
    // the mode that stored_member gives it, listed as A--W.
    b.header.member_mode = 0x21;
    return vevkit::simple_archive({a, b});
}

// One run of the program: both outputs are compared whole, newlines included. The cases fill the
// fields by position, so their order counts.
struct Case {
    std::vector<std::string> args;
    std::string out;
    std::string err;
    int status;
};

// The cases run one after another in a single folder that is filled first, so none may change a
// file that a later one reads. The extractions keep to that: they write to standard output, are
// refused as usage errors, or fail at t.vev/sub, because t.vev is a file.
TEST(VevtoolCommandLine, EachLineGivesItsExactOutputAndStatus)
{
    TempDir dir;
    put_archive(dir, "t.vev", small_archive());
    vevkit::MemberLayout bad = stored_member("bad.bin", "data");
    // Inverting one bit makes the recorded CRC wrong whatever its value, while the data stays
    // whole: extract -o - still gives "data" along with the complaint.
    bad.header.member_crc ^= 1;
    put_archive(dir, "crc.vev", vevkit::simple_archive({bad}));
    // The leading dash would make the name read as an option, so its case puts -- before it. The
    // contents equal those of t.vev, which lets both share one table.
    vevkit::write_file(dir.file("-odd.vev"), vevkit::build_archive(small_archive()));
    vevkit::write_file(dir.file("plain.txt"), vevkit::to_bytes("no archive here"));
    vevkit::ArchiveLayout hurt = small_archive();
    hurt.members.push_back(stored_member("c", "c"));
    // Index 1 is dir/b.bin, so one sound member stands before the bad header and one after it; the
    // latter is what the message about members that follow the damage needs.
    hurt.members[1].header.header_crc_override = 0;
    put_archive(dir, "hurt.vev", hurt);
    // Taken from the finished layout, with the same index as the damaged header, so the expected
    // offset follows when a.txt changes size.
    const std::string hurt_at = std::to_string(offsets_of(hurt).headers[1]);

    // The CRCs are computed from the members' text, and %08X keeps leading zeros. small_archive
    // sets no date, so the one shown comes from the support builders. The longer line takes 77
    // characters with its newline; much longer names would need larger buffers.
    char line_a[128], line_b[128];
    std::snprintf(line_a, sizeof line_a, "         5          5 1.000 2001-02-03 04:05:06 %08X    0 A--W a.txt\n",
                  vevkit::crc32_of(std::string("alpha")));
    std::snprintf(line_b, sizeof line_b, "        10         10 1.000 2001-02-03 04:05:06 %08X    0 A--R dir/b.bin\n",
                  vevkit::crc32_of(std::string("0123456789")));
    // The listing without its Archive line, which differs from case to case. Stored members pack
    // to their own size, hence the ratio 1.000 and the sum 5 + 10 = 15 in both columns.
    const std::string table = std::string("  Original     Packed Ratio Modified            CRC-32   Meth Attr Name\n"
                                          "---------- ---------- ----- ------------------- -------- ---- ---- ----\n") +
                              line_a + line_b +
                              "---------- ---------- -----                                        ----\n"
                              "        15         15 1.000                                        2 member(s)\n";

    // Indexes count from 0, so --index=1 of t.vev picks dir/b.bin. With --index=0-1,4 on the
    // single member of crc.vev, the range picks member 0 and draws no complaint about 1, while 4
    // is reported.
    const std::vector<Case> cases = {
        {{}, "", "vevtool: a command is missing: list, test, extract, convert, scan, mount or repair\n" + TRY_HELP, 64},
        {{"--version"}, "vevtool " VEVTOOL_VERSION "\n", "", 0},
        {{"list", "--version", "t.vev"}, "vevtool " VEVTOOL_VERSION "\n", "", 0},
        {{"frob", "t.vev"}, "", "vevtool: unknown command 'frob' (list, test, extract, convert, scan, mount or repair)\n" + TRY_HELP, 64},
        {{"list"}, "", "vevtool: an archive is missing\n" + TRY_HELP, 64},
        {{"list", "--bogus", "t.vev"}, "", "vevtool: unknown option '--bogus'\n" + TRY_HELP, 64},
        {{"list", "-x", "t.vev"}, "", "vevtool: unknown option '-x'\n" + TRY_HELP, 64},
        {{"list", "--jsno", "t.vev"}, "", "vevtool: unknown option '--jsno' (did you mean '--json'?)\n" + TRY_HELP, 64},
        {{"extract", "--overwite=always", "t.vev"}, "",
         "vevtool: unknown option '--overwite' (did you mean '--overwrite'?)\n" + TRY_HELP, 64},
        {{"lst", "t.vev"}, "", "vevtool: unknown command 'lst' (list, test, extract, convert, scan, mount or repair) (did you mean 'list'?)\n" + TRY_HELP, 64},
        {{"--version", "--json"},
         "{\"type\":\"version\",\"program\":\"vevtool\",\"version\":\"" VEVTOOL_VERSION "\",\"schema_version\":\"1.3\"}\n", "", 0},
        {{"list", "--flat", "t.vev"}, "", "vevtool: option '--flat' does not go with 'list'\n" + TRY_HELP, 64},
        {{"test", "-o", "out", "t.vev"}, "", "vevtool: option '-o' does not go with 'test'\n" + TRY_HELP, 64},
        {{"list", "--append", "t.vev"}, "", "vevtool: option '--append' does not go with 'list'\n" + TRY_HELP, 64},
        {{"test", "--progress=loud", "t.vev"}, "", "vevtool: --progress wants json, bar or none, not 'loud'\n" + TRY_HELP, 64},
        {{"list", "--spool-limit=12Q", "t.vev"}, "", "vevtool: --spool-limit wants a size such as 512M or 4G, not '12Q'\n" + TRY_HELP, 64},
        {{"test", "--depth-limit=1001", "t.vev"}, "", "vevtool: --depth-limit wants a number from 0 to 1000, not '1001'\n" + TRY_HELP, 64},
        {{"list", "--bytes-limit=-1", "t.vev"}, "", "vevtool: --bytes-limit wants a size such as 512M or 16G, not '-1'\n" + TRY_HELP, 64},
        {{"test", "--ratio-limit=0", "t.vev"}, "", "vevtool: --ratio-limit wants a number from 1 up, not '0'\n" + TRY_HELP, 64},
        {{"extract", "-o", "-", "t.vev", "--recursive"}, "",
         "vevtool: --recursive extracts into files: it does not go with -o -\n" + TRY_HELP, 64},
        {{"scan"}, "", "vevtool: a file is missing\n" + TRY_HELP, 64},
        {{"scan", "--offset=5", "t.vev"}, "", "vevtool: option '--offset' does not go with 'scan'\n" + TRY_HELP, 64},
        {{"list", "--offset=1x", "t.vev"}, "",
         "vevtool: --offset wants a byte count such as 4096 or 64K, not '1x'\n" + TRY_HELP, 64},
        {{"list", "--offset=1", "--search-limit=2", "t.vev"}, "",
         "vevtool: --offset and --search-limit do not go together\n" + TRY_HELP, 64},
        {{"test", "--salvage", "--search-limit=1M", "t.vev"}, "",
         "vevtool: --search-limit does not go with --salvage, which searches the whole file\n" + TRY_HELP, 64},
        {{"list", "--json=yes", "t.vev"}, "", "vevtool: option '--json' takes no value\n" + TRY_HELP, 64},
        {{"list", "t.vev", "--jobs"}, "", "vevtool: option '--jobs' wants a value\n" + TRY_HELP, 64},
        {{"list", "--jobs=0", "t.vev"}, "", "vevtool: --jobs wants a number from 1 to 1024, not '0'\n" + TRY_HELP, 64},
        {{"list", "--names=ebcdic", "t.vev"}, "",
         "vevtool: unknown code page 'ebcdic' (auto or one of cp437, cp850, cp852, cp866, cp1252, latin1, raw)\n" + TRY_HELP, 64},
        {{"extract", "--overwrite=maybe", "t.vev"}, "",
         "vevtool: --overwrite wants never, always or rename, not 'maybe'\n" + TRY_HELP, 64},
        {{"extract", "--text=dos", "t.vev"}, "", "vevtool: --text wants stored or unix, not 'dos'\n" + TRY_HELP, 64},
        {{"extract", "--index=5-3", "t.vev"}, "",
         "vevtool: --index wants indexes and ranges such as 3,5-9, not '5-3'\n" + TRY_HELP, 64},
        {{"extract", "--index=1,,2", "t.vev"}, "",
         "vevtool: --index wants indexes and ranges such as 3,5-9, not '1,,2'\n" + TRY_HELP, 64},
        {{"extract", "t.vev", "-o"}, "", "vevtool: option '-o' wants a value\n" + TRY_HELP, 64},
        {{"list", "t.vev"}, "Archive: t.vev\n" + table, "", 0},
        {{"extract", "-o", "t.vev/sub", "t.vev"}, "", "vevtool: can't create t.vev/sub: Not a directory\n", 1},
        {{"list", "--jobs", "1", "--", "-odd.vev"}, "Archive: -odd.vev\n" + table, "", 0},
        {{"list", "missing.vev"}, "", "vevtool: missing.vev: Can't open: No such file or directory\n", 2},
        {{"list", "plain.txt"}, "", "vevtool: plain.txt: not a VEV archive\n", 2},
        {{"list", "."}, "", "vevtool: .: Can't open: is a folder\n", 2},
        {{"test", "t.vev"}, "Archive: t.vev\nok          a.txt\nok          dir/b.bin\n", "", 0},
        {{"test", "-q", "t.vev", "crc.vev"}, "", "vevtool: crc.vev: bad.bin: CRC-32 differs\n", 1},
        {{"test", "-q", "hurt.vev"}, "",
         "vevtool: hurt.vev: Header CRC error! (header at offset " + hurt_at +
             ")\nvevtool: hurt.vev: members follow the damage: --salvage reads on past it\n",
         2},
        {{"test", "crc.vev", "missing.vev", "t.vev"},
         "Archive: crc.vev\n\nArchive: t.vev\nok          a.txt\nok          dir/b.bin\n",
         "vevtool: crc.vev: bad.bin: CRC-32 differs\nvevtool: missing.vev: Can't open: No such file or directory\n", 2},
        {{"extract", "-o", "-", "t.vev"}, "alpha0123456789", "ok          a.txt\nok          dir/b.bin\n", 0},
        {{"extract", "-qo-", "t.vev", "*.bin"}, "0123456789", "", 0},
        {{"extract", "-q", "-o", "-", "t.vev", "*.txt", "nothing*"}, "alpha",
         "vevtool: t.vev: no member matches 'nothing*'\n", 3},
        {{"extract", "-o", "-", "--index=1", "t.vev"}, "0123456789", "ok          dir/b.bin\n", 0},
        {{"extract", "-o", "-", "--index=0-1,4", "crc.vev"}, "data",
         "vevtool: crc.vev: bad.bin: CRC-32 differs\nvevtool: crc.vev: no member has index 4\n", 3},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& a : c.args)
            shown += " " + a;
        // Tells which command line a failure belongs to. The EXPECT checks below let the remaining
        // cases run after one fails.
        SCOPED_TRACE("vevtool" + shown);
        // Running in the folder lets the cases use bare names, which the messages repeat without a
        // path that would vary between runs.
        RunResult r = run_vevtool(dir.path(), c.args);
        EXPECT_EQ(r.out, c.out);
        // With -o - the ok lines move to standard error, so standard output holds the members'
        // bytes alone: alpha, then 0123456789. -q drops the ok lines but keeps the complaints.
        EXPECT_EQ(r.err, c.err);
        // Where a run meets two troubles, the higher status is expected: a wrong CRC alone gives
        // 1, but 2 with a missing archive beside it and 3 with an index that no member has.
        EXPECT_EQ(r.status, c.status);
    }
}

TEST(VevtoolCommandLine, HelpNamesEveryCommandAndOption)
{
    TempDir dir;
    // Help asked for after a command is the same general text as --help alone. Only the first
    // element spells out its type; the bare braces after it take theirs from it.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--help"}, {"-h"}, {"extract", "--help"}}) {
        RunResult r = run_vevtool(dir.path(), args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        // rfind from position 0 can match only at the very start, so the output must begin with
        // the usage line.
        EXPECT_EQ(r.out.rfind("Usage: vevtool list", 0), 0u);
        // A word may stand anywhere in the text, which leaves the help free to be reworded around
        // these.
        for (const char* word : {"list", "test", "extract", "--json", "--names=CHARSET", "--jobs=N", "-o DIR", "-o -",
                                 "--flat", "--overwrite", "--text", "--index=LIST", "-q", "--help", "--version",
                                 "PATTERN", "Exit status", "64", "scan", "--offset=N", "--search-limit=N"})
            EXPECT_NE(r.out.find(word), std::string::npos) << word;
    }
}

TEST(VevtoolCommandLine, StandardInputIsReadAsAnArchive)
{
    TempDir dir;
    std::string path = put_archive(dir, "t.vev", small_archive());
    vevkit::RunOptions from_file;
    from_file.stdin_path = path;
    // The second dash must give the whole archive again, although the first has already read the
    // same standard input.
    RunResult r = run_vevtool(dir.path(), {"test", "-", "-"}, from_file);
    EXPECT_EQ(r.out, "Archive: -\nok          a.txt\nok          dir/b.bin\n\n"
                     "Archive: -\nok          a.txt\nok          dir/b.bin\n");
    EXPECT_EQ(r.status, 0);
    r = run_vevtool(dir.path(), {"extract", "-q", "-o", "from-stdin", "-"}, from_file);
    EXPECT_EQ(r.status, 0);
    // A member in a subfolder shows that both from-stdin and the dir folder below it were created,
    // since the test makes neither.
    EXPECT_EQ(text_of(dir.file("from-stdin/dir/b.bin")), "0123456789");
}

}  // namespace
