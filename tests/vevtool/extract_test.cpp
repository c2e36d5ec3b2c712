// extract: the output folder, standard output, --flat, the overwrite policies,
// continued members, names and text conversion, and paths that would leave DIR.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "vevtool_support.h"

namespace {

using namespace vevtest;
using vevjson::Value;
using vevkit::stored_member;

// Lists what is under root as sorted relative paths, so a result can be compared with a literal
// list whatever order the file system gives. Empty folders don't show. A root that isn't there
// makes the iterator throw, so a test that expects an empty list also requires the folder itself
// to exist.
std::vector<std::string> files_below(const std::string& root)
{
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        // is_directory() follows links, so a link to a folder would be dropped without the
        // is_symlink() test. Such a link is listed as one entry and not descended into, which is
        // the iterator's default.
        if (entry.is_symlink() || !entry.is_directory())
            found.push_back(entry.path().lexically_relative(root).string());
    }
    // Sorting is by byte value: capitals come before small letters, so README stands ahead of
    // doc/guide.txt in the expected lists.
    std::sort(found.begin(), found.end());
    return found;
}

// Runs from a sibling folder with both paths relative, so that the archive and the output are each
// resolved against the working directory. Checks contents, the stored time, the read-only mode and
// the lines printed for a plain run.
TEST(VevtoolExtract, IntoAFolderMadeWithItsParentsWithStoredTimes)
{
    TempDir dir;
    vevkit::MemberLayout text = stored_member("docs/read.me", "words\r\n");
    // Marked as text, yet the CR LF has to come out unchanged below: without --text=unix the bytes
    // are written as stored.
    text.header.file_type = 1;
    vevkit::MemberLayout packed = vevkit::packed_member("data/x.bin", vevkit::random_bytes(40000, 1), 2);
    packed.header.modified_time = 0x3C215A00;   // 2010-01-01 11:16:00
    vevkit::MemberLayout read_only = stored_member("ro.txt", "fixed");
    // Bit 0 of the mode marks the member read-only. It has to show in the extracted file as no
    // write bit for owner, group or others.
    read_only.header.member_mode = 0x01;
    put_archive(dir, "a.vev", vevkit::simple_archive({text, packed, read_only}));
    mkdir(dir.file("work").c_str(), 0777);
    // Neither deep nor deep/er exists yet, so the run has to make the whole chain above out.
    RunResult r = run_vevtool(dir.file("work"), {"extract", "-o", "../deep/er/out", "../a.vev"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "ok          docs/read.me\nok          data/x.bin\nok          ro.txt\n");
    std::string out = dir.file("deep/er/out");
    EXPECT_EQ(files_below(out), (std::vector<std::string>{"data/x.bin", "docs/read.me", "ro.txt"}));
    EXPECT_EQ(text_of(out + "/docs/read.me"), "words\r\n");
    EXPECT_EQ(vevkit::read_file(out + "/data/x.bin"), vevkit::random_bytes(40000, 1));
    struct stat info;
    ASSERT_EQ(stat((out + "/data/x.bin").c_str(), &info), 0);
    std::tm t = {};
    // tm_year counts from 1900 and tm_mon from 0, so 110 and 0 are January 2010. The stored time
    // has no zone and is read as local time; tm_isdst of -1 leaves it to mktime to settle whether
    // summer time applied.
    t.tm_year = 110;
    t.tm_mon = 0;
    t.tm_mday = 1;
    t.tm_hour = 11;
    t.tm_min = 16;
    t.tm_isdst = -1;
    EXPECT_EQ(info.st_mtime, std::mktime(&t));
    ASSERT_EQ(stat((out + "/ro.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0222, 0u);
    // The working folder stays empty: neither output nor a leftover may land where the command was
    // started.
    EXPECT_EQ(files_below(dir.file("work")), std::vector<std::string>{});
}

// With -o - the members' bytes go to standard output back to back and the records move to standard
// error, so the two streams can be checked apart from each other.
TEST(VevtoolExtract, ToStandardOutputInArchiveOrderWithMessagesOnStandardError)
{
    TempDir dir;
    vevkit::Bytes big = vevkit::random_bytes(3 << 20, 2);   // large enough for the mapped copy
    put_archive(dir, "a.vev", vevkit::simple_archive({stored_member("z.txt", "first"), stored_member("big", big),
                                                      vevkit::packed_member("a.txt", vevkit::to_bytes("third"), 3)}));
    // The patterns are given in another order than the members: big comes last here but second in
    // the archive. The expected output is first, big, third, so the selection filters and doesn't
    // reorder.
    RunResult r = run_vevtool(dir.path(), {"extract", "--json", "-o", "-", "a.vev", "*.txt", "big"});
    EXPECT_EQ(r.status, 0);
    // Nothing stands between the members: no names, separators or added line ends.
    EXPECT_EQ(r.out, "first" + std::string(big.begin(), big.end()) + "third");
    std::vector<Value> members = vevjson::of_type(records_of(r.err), "member");
    ASSERT_EQ(members.size(), 3u);
    for (const Value& m : members) {
        EXPECT_EQ(vevjson::str(m, "status"), "ok");
        EXPECT_EQ(vevjson::str(m, "path"), "-");
    }
    // The archive is still the sole file, so no member was also written to disk.
    EXPECT_EQ(files_below(dir.path()), std::vector<std::string>{"a.vev"});
}

TEST(VevtoolExtract, FlatDropsTheStoredFolders)
{
    TempDir dir;
    put_archive(dir, "a.vev", vevkit::simple_archive({stored_member("one/two/deep.txt", "d"),
                                                      stored_member("top.txt", "t")}));
    RunResult r = run_vevtool(dir.path(), {"extract", "--flat", "-o", "out", "a.vev"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "ok          one/two/deep.txt -> deep.txt\nok          top.txt\n");
    EXPECT_EQ(files_below(dir.file("out")), (std::vector<std::string>{"deep.txt", "top.txt"}));
}

// The steps build on one another in the same out folder: each run meets the files the earlier ones
// left, so their order matters.
TEST(VevtoolExtract, OverwritePoliciesKeepReplaceOrRename)
{
    TempDir dir;
    put_archive(dir, "a.vev", vevkit::simple_archive({stored_member("f.txt", "new"), stored_member("g.txt", "gee")}));
    std::string f = dir.file("out/f.txt");
    std::filesystem::create_directories(dir.file("out"));

    vevkit::write_file(f, vevkit::to_bytes("old"));
    // No --overwrite here: keeping the existing file is the default. The file not yet there,
    // g.txt, is still written.
    RunResult never = run_vevtool(dir.path(), {"extract", "-o", "out", "a.vev"});
    EXPECT_EQ(never.status, 0);   // kept back is no failure
    EXPECT_EQ(never.out, "skipped     f.txt (exists)\nok          g.txt\n");
    EXPECT_EQ(text_of(f), "old");

    RunResult rename1 = run_vevtool(dir.path(), {"extract", "--overwrite=rename", "-o", "out", "a.vev", "f.txt"});
    // The option's value may follow after a space as well as after an equals sign. This second run
    // finds f.txt and f.1.txt both taken and so arrives at f.2.txt.
    RunResult rename2 = run_vevtool(dir.path(), {"extract", "--overwrite", "rename", "-o", "out", "a.vev", "f.txt"});
    // The number goes before the extension, which stays what programs look at.
    EXPECT_EQ(rename1.out, "ok          f.txt -> f.1.txt\n");
    EXPECT_EQ(rename2.out, "ok          f.txt -> f.2.txt\n");
    EXPECT_EQ(text_of(f), "old");
    EXPECT_EQ(text_of(dir.file("out/f.1.txt")), "new");
    EXPECT_EQ(text_of(dir.file("out/f.2.txt")), "new");

    // A link standing at the name is replaced, never written through.
    vevkit::write_file(dir.file("outside"), vevkit::to_bytes("keep"));
    std::filesystem::remove(dir.file("out/g.txt"));
    // The link's target is relative to the folder that holds it, so ../outside from out is the
    // file written just above. Writing through the link would change that file to "gee", which the
    // check on "keep" would catch.
    ASSERT_EQ(symlink("../outside", dir.file("out/g.txt").c_str()), 0);
    RunResult always = run_vevtool(dir.path(), {"extract", "--overwrite=always", "-o", "out", "a.vev"});
    EXPECT_EQ(always.status, 0);
    EXPECT_EQ(text_of(f), "new");
    EXPECT_EQ(text_of(dir.file("out/g.txt")), "gee");
    EXPECT_EQ(text_of(dir.file("outside")), "keep");

    // Back to the default policy with both files now present, so both members are skipped. The
    // path is null because the run wrote no file for them.
    RunResult json = run_vevtool(dir.path(), {"extract", "--json", "-o", "out", "a.vev"});
    std::vector<Value> members = vevjson::of_type(records_of(json.out), "member");
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(vevjson::str(members[0], "status"), "skipped");
    EXPECT_EQ(vevjson::str(members[0], "reason"), "exists");
    EXPECT_TRUE(vevjson::is_null(members[0], "path"));
}

// Where every number is taken the search for a free name ends, the member failed
// with the reason and nothing left behind; the next member goes on.
TEST(VevtoolExtract, RenameGivesUpWhenNoNumberIsFree)
{
    // f.txt and the names f.1.txt to f.1000.txt are all occupied before the run, so each candidate
    // the search tries is taken.
    TempDir dir;
    put_archive(dir, "a.vev", vevkit::simple_archive({stored_member("f.txt", "new"), stored_member("g.txt", "gee")}));
    std::filesystem::create_directories(dir.file("out"));
    vevkit::write_file(dir.file("out/f.txt"), vevkit::to_bytes("old"));
    for (int i = 1; i <= 1000; i++)
        vevkit::write_file(dir.file("out/f." + std::to_string(i) + ".txt"), vevkit::to_bytes("old"));
    RunResult r = run_vevtool(dir.path(), {"extract", "--overwrite=rename", "-o", "out", "a.vev"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vevtool: a.vev: f.txt: can't open f.txt: no free name: 1000 numbers taken up to f.1000.txt\n");
    EXPECT_EQ(r.out, "ok          g.txt\n");
    // The search stops at 1000: the next number is free but must not be used.
    EXPECT_FALSE(std::filesystem::exists(dir.file("out/f.1001.txt")));
    size_t files = 0;
    // Counts regular files of any name, so that a temporary file left by the failed member would
    // push the total past the expected one.
    for (const auto& entry : std::filesystem::directory_iterator(dir.file("out")))
        files += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 1002u);   // f.txt, its 1000 numbers and g.txt: no temporary left
}

// A continued member carries an offset that says where in the file it belongs. Whether it may be
// appended depends on what this run did with the first part, or with --append on the size of the
// file already there.
TEST(VevtoolExtract, AContinuedMemberAppendsToTheFileItsFirstPartWentTo)
{
    TempDir dir;
    vevkit::MemberLayout first = stored_member("parts.bin", "12345");
    vevkit::MemberLayout second = stored_member("parts.bin", "678");
    // Flag 0x08 marks the member as a continuation. Its offset of 5 equals the length of "12345",
    // so the two parts meet exactly and make 8 bytes.
    second.header.archive_flags = 0x08;
    second.header.continuation_offset = 5;
    put_archive(dir, "a.vev", vevkit::simple_archive({first, second}));
    for (const char* policy : {"--overwrite=never", "--overwrite=always", "--overwrite=rename"}) {
        SCOPED_TRACE(policy);
        // Each policy starts with no output folder. A parts.bin left from the round before would
        // make never skip and rename choose another name, and the same result could not be
        // expected of all three.
        std::filesystem::remove_all(dir.file("out"));
        RunResult r = run_vevtool(dir.path(), {"extract", policy, "-o", "out", "a.vev"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(text_of(dir.file("out/parts.bin")), "12345678");
    }
    // A file the policy kept is never appended to: under never the first part is
    // skipped and so is the rest; under rename both parts go to the new name.
    vevkit::write_file(dir.file("out/parts.bin"), vevkit::to_bytes("12345"));
    RunResult kept = run_vevtool(dir.path(), {"extract", "-o", "out", "a.vev"});
    // Skipping the first part is no failure in itself; the status of 1 comes from the second part,
    // which has nothing of this run to be added to.
    EXPECT_EQ(kept.status, 1);
    EXPECT_EQ(kept.err, "vevtool: a.vev: parts.bin: first part not written by this run (--append adds to it)\n");
    EXPECT_EQ(text_of(dir.file("out/parts.bin")), "12345");
    // parts.bin is still there, so the first part becomes parts.1.bin. The second part has to
    // follow it to that name, though its stored name says parts.bin.
    RunResult renamed = run_vevtool(dir.path(), {"extract", "--overwrite=rename", "-o", "out", "a.vev"});
    EXPECT_EQ(renamed.status, 0) << renamed.err;
    EXPECT_EQ(text_of(dir.file("out/parts.bin")), "12345");
    EXPECT_EQ(text_of(dir.file("out/parts.1.bin")), "12345678");

    // --append takes an existing first part, of exactly the continuation offset.
    RunResult appended = run_vevtool(dir.path(), {"extract", "-o", "out", "--append", "--index=1", "a.vev"});
    // Indexes count from 0, so --index=1 takes the second part alone. The file on disk holds 5
    // bytes, which matches the offset, and grows to 8.
    EXPECT_EQ(appended.status, 0) << appended.err;
    EXPECT_EQ(text_of(dir.file("out/parts.bin")), "12345678");
    // Now the file holds 4 bytes against an offset of 5. Appending would leave the later bytes one
    // place too early, so the member fails and the file keeps its content.
    vevkit::write_file(dir.file("out/parts.bin"), vevkit::to_bytes("1234"));
    RunResult r = run_vevtool(dir.path(), {"extract", "-o", "out", "--append", "--index=1", "a.vev"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vevtool: a.vev: parts.bin: continued file has another size\n");
    EXPECT_EQ(text_of(dir.file("out/parts.bin")), "1234");
}

// One archive is extracted under three readings of its names. The byte 0x81 changes with the code
// page, while the name that is already valid UTF-8 has to come out the same in each.
TEST(VevtoolExtract, NamesKeepCaseAndBitSevenInTheirCodePage)
{
    TempDir dir;
    vevkit::MemberLayout foreign = stored_member("Docs/Gr\x81n.txt", "g");   // cp437 0x81: ü
    foreign.header.origin_system = 0;
    vevkit::MemberLayout utf8 = stored_member("caf\xC3\xA9", "c");
    utf8.header.origin_system = 0;
    put_archive(dir, "a.vev", vevkit::simple_archive({foreign, utf8}));
    // With no --names the byte is read as cp437 here, where 0x81 is ü, written to disk as the
    // UTF-8 bytes C3 BC.
    RunResult r = run_vevtool(dir.path(), {"extract", "-q", "-o", "cp437", "a.vev"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(files_below(dir.file("cp437")), (std::vector<std::string>{"Docs/Gr\xC3\xBCn.txt", "caf\xC3\xA9"}));
    // In cp866 the same byte is the Cyrillic letter Б, UTF-8 D0 91.
    r = run_vevtool(dir.path(), {"extract", "-q", "--names=cp866", "-o", "cp866", "a.vev"});
    EXPECT_EQ(files_below(dir.file("cp866")), (std::vector<std::string>{"Docs/Gr\xD0\x91n.txt", "caf\xC3\xA9"}));
    // raw makes no conversion, so the file name holds the single byte 0x81 and is not valid UTF-8.
    r = run_vevtool(dir.path(), {"extract", "-q", "--names=raw", "-o", "raw", "a.vev"});
    EXPECT_EQ(files_below(dir.file("raw")), (std::vector<std::string>{"Docs/Gr\x81n.txt", "caf\xC3\xA9"}));
}

// Conversion applies to members marked as text, here by file type 1. The CRC covers the stored
// bytes, so it has to be checked on those and not on the converted ones, which differ in length
// and content.
TEST(VevtoolExtract, TextUnixConvertsLinesCtrlZAndCodePageAfterTheCrcCheck)
{
    TempDir dir;
    // One of each case: a byte above 0x7F, CR LF line ends, a CR standing alone inside a line, and
    // a Ctrl-Z at the end.
    const std::string stored = "line \x81\r\nbare\rcr\r\nend\r\n\x1a";
    vevkit::MemberLayout dos = stored_member("dos.txt", stored);
    dos.header.file_type = 1;
    dos.header.origin_system = 0;
    vevkit::MemberLayout utf8 = vevkit::packed_member("utf8.txt", vevkit::to_bytes("gr\xC3\xBC\xC3\x9F\r\n"), 1);
    utf8.header.file_type = 1;
    // Has the same line end and Ctrl-Z but no text type, so it must stay byte for byte as stored.
    vevkit::MemberLayout binary = stored_member("keep.bin", "a\r\n\x1a");
    vevkit::MemberLayout damaged = stored_member("bad.txt", "x\r\n");
    damaged.header.file_type = 1;
    damaged.header.member_crc ^= 1;
    put_archive(dir, "a.vev", vevkit::simple_archive({dos, utf8, binary, damaged}));

    RunResult r = run_vevtool(dir.path(), {"extract", "--text=unix", "-o", "unix", "a.vev"});
    // The status comes from bad.txt alone. Its converted text is written all the same, and the
    // error tells the user that the content did not check.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vevtool: a.vev: bad.txt: CRC-32 differs\n");
    // 0x81 became ü, each CR LF became LF, the Ctrl-Z is gone, and the lone CR is kept because it
    // ends no line.
    EXPECT_EQ(text_of(dir.file("unix/dos.txt")), "line \xC3\xBC\nbare\rcr\nend\n");
    // Text that is already valid UTF-8 is not put through the code page; otherwise the two bytes
    // of ü would turn into two characters.
    EXPECT_EQ(text_of(dir.file("unix/utf8.txt")), "gr\xC3\xBC\xC3\x9F\n");
    EXPECT_EQ(text_of(dir.file("unix/keep.bin")), "a\r\n\x1a");
    EXPECT_EQ(text_of(dir.file("unix/bad.txt")), "x\n");

    r = run_vevtool(dir.path(), {"extract", "-q", "--text=unix", "--names=cp1252", "-o", "-", "a.vev", "dos.txt"});
    // EF BF BD is U+FFFD, the replacement character. --names therefore sets the code page of the
    // text as well as that of the names.
    EXPECT_EQ(r.out, "line \xEF\xBF\xBD\nbare\rcr\nend\n");   // 0x81 is undefined in cp1252

    r = run_vevtool(dir.path(), {"extract", "-q", "--text=stored", "-o", "stored", "a.vev", "dos.txt"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(text_of(dir.file("stored/dos.txt")), stored);   // deded would strip bit 7 here
}

// The several selectors of one command add up: a member is taken when at least one of them picks
// it.
TEST(VevtoolExtract, PatternsMatchThePathOrTheBareNameAndIndexesSelectToo)
{
    TempDir dir;
    put_archive(dir, "a.vev",
                vevkit::simple_archive({stored_member("src/main.c", "0"), stored_member("src/lib/util.c", "1"),
                                        stored_member("doc/guide.txt", "2"), stored_member("README", "3")}));
    // The selection is put at the end of the command line. The written paths are given in sorted
    // order, as files_below returns them, and not in archive order.
    struct Case {
        std::vector<std::string> selection;
        std::vector<std::string> written;
        int status;
    };
    const std::vector<Case> cases = {
        {{"*.c"}, {"src/lib/util.c", "src/main.c"}, 0},
        {{"src/*"}, {"src/lib/util.c", "src/main.c"}, 0},
        {{"util.c", "README"}, {"README", "src/lib/util.c"}, 0},
        {{"[dR]*"}, {"README", "doc/guide.txt"}, 0},
        {{"--index=0,2-3"}, {"README", "doc/guide.txt", "src/main.c"}, 0},
        {{"--index=3", "main.c"}, {"README", "src/main.c"}, 0},
        {{"*.txt", "*.pdf"}, {"doc/guide.txt"}, 3},
        {{"--index=9"}, {}, 3},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& s : c.selection)
            shown += " " + s;
        SCOPED_TRACE(shown);
        // Cleared for each row, since files from the row before would appear in the listing.
        std::filesystem::remove_all(dir.file("out"));
        std::vector<std::string> args = {"extract", "-q", "-o", "out", "a.vev"};
        args.insert(args.end(), c.selection.begin(), c.selection.end());
        RunResult r = run_vevtool(dir.path(), args);
        EXPECT_EQ(r.status, c.status) << r.err;
        // For the row that selects nothing this also needs the run to have made out, as
        // files_below throws on a missing folder.
        EXPECT_EQ(files_below(dir.file("out")), c.written);
    }
}

// Tries the ways a stored name can lead out of the folder: parent steps at the start or in the
// middle, an absolute path, a bare "..", and a link already standing in the output folder that
// points elsewhere.
TEST(VevtoolExtract, NothingIsWrittenOutsideTheOutputFolder)
{
    TempDir dir;
    std::filesystem::create_directories(dir.file("out"));
    std::filesystem::create_directories(dir.file("elsewhere"));
    // The link leads to dir/elsewhere, so writing link/through.txt by its plain path would put the
    // file there.
    ASSERT_EQ(symlink("../elsewhere", dir.file("out/link").c_str()), 0);
    std::vector<vevkit::MemberLayout> hostile = {
        stored_member("../up.txt", "u"),         stored_member("/tmp/vevtool-absolute-test", "a"),
        stored_member("a/../../up2.txt", "u"),  stored_member("link/through.txt", "l"),
        stored_member("..", "d"),                stored_member("ok/fine.txt", "f"),
    };
    vevkit::MemberLayout backslash = stored_member("sub/../../x", "b");
    backslash.header.archive_flags = 0x10;   // separators translated: still refused
    hostile.push_back(backslash);
    put_archive(dir, "h.vev", vevkit::simple_archive(hostile));
    // Both runs use the same out folder, so the listing at the end is the sum of the two:
    // ok/fine.txt from the first, the bare names from the second.
    for (const char* flat : {"--overwrite=always", "--flat"}) {
        SCOPED_TRACE(flat);
        RunResult r = run_vevtool(dir.path(), {"extract", "--json", flat, "-o", "out", "h.vev"});
        EXPECT_EQ(r.status, 1);
        std::vector<Value> members = vevjson::of_type(records_of(r.out), "member");
        ASSERT_EQ(members.size(), hostile.size());
        // Index 5 is ok/fine.txt, the one ordinary name. It has to succeed among the refused ones,
        // in both runs.
        EXPECT_EQ(vevjson::str(members[5], "status"), "ok");
    }
    EXPECT_EQ(files_below(dir.file("elsewhere")), std::vector<std::string>{});
    EXPECT_FALSE(exists("/tmp/vevtool-absolute-test"));
    EXPECT_FALSE(exists(dir.file("up.txt")));
    EXPECT_FALSE(exists(dir.file("up2.txt")));
    EXPECT_FALSE(exists(dir.file("x")));
    // --flat keeps the bare names, inside the folder.
    EXPECT_EQ(files_below(dir.path()),
              (std::vector<std::string>{"h.vev", "out/fine.txt", "out/link", "out/ok/fine.txt", "out/through.txt",
                                        "out/up.txt", "out/up2.txt", "out/vevtool-absolute-test", "out/x"}));
}

}  // namespace

namespace {

using namespace vevtest;

// A member that cannot be written is that member's failure: the archive goes on,
// and the status is 1. The large member passes the file size limit, as text
// converted through its spool too.
TEST(VevtoolExtract, AFailedWriteFailsOnlyItsMember)
{
    // A fresh folder for each round, so the second cannot pass on files from the first.
    for (bool as_text : {false, true}) {
        SCOPED_TRACE(as_text ? "--text=unix" : "stored bytes");
        TempDir dir;
        vevkit::MemberLayout large = vevkit::stored_member("large", vevkit::random_bytes(300000, 8));
        if (as_text)
            large.header.file_type = 1;
        vevkit::ArchiveLayout layout = vevkit::simple_archive(
            {vevkit::stored_member("small", "s"), large, vevkit::stored_member("after", "a")});
        put_archive(dir, "a.vev", layout);
        vevkit::RunOptions limited;
        // The large member has 300000 bytes, three times the limit, while the members on either
        // side of it have one byte each and fit.
        limited.file_size_limit = 100000;
        std::vector<std::string> args = {"extract", "--json", "-o", "out", "a.vev"};
        // The option goes in at position 1, directly behind the command word, which has to stay
        // first.
        if (as_text)
            args.insert(args.begin() + 1, "--text=unix");
        RunResult r = run_vevtool(dir.path(), args, limited);
        EXPECT_EQ(r.status, 1);
        std::vector<vevjson::Value> records = records_of(r.out);
        // One record opens the output, then come the three members, then the end record: 1 + 3 +
        // 1. The indexes below rest on this order.
        ASSERT_EQ(records.size(), 5u);
        EXPECT_EQ(vevjson::str(records[1], "status"), "ok");
        EXPECT_EQ(vevjson::str(records[2], "status"), "write_error");
        // The limit is named as such: no disk is full.
        EXPECT_EQ(vevjson::str(records[2], "reason"), "Can't write file: File too large");
        EXPECT_EQ(vevjson::str(records[3], "status"), "ok");
        EXPECT_EQ(vevjson::str(records[4], "type"), "end");
        // The end record counts the failed member once; the members before and after it add
        // nothing.
        EXPECT_EQ(vevjson::num(records[4], "errors"), 1);
        EXPECT_EQ(vevkit::read_file(dir.file("out/after")), vevkit::to_bytes("a"));
    }
}

}  // namespace

namespace {

// Folder entries (file type 3) are folders with their times; a volume label (type 4)
// names the archive and is no file. Neither is a failure of test or extract.
TEST(VevtoolExtract, FolderEntriesBecomeFoldersAndALabelNamesTheArchive)
{
    // The same archive is tested, extracted, extracted again over its own output, and finally
    // extracted to a place where a file blocks a folder.
    TempDir dir;
    // Builds an entry without content, so that the name, the type and the time are all that sets
    // the entries apart.
    auto entry = [](const std::string& name, uint8_t type, uint32_t time) {
        vevkit::MemberLayout m = vevkit::stored_member(name, "");
        m.header.file_type = type;
        m.header.modified_time = time;
        return m;
    };
    // Packed local times: the first is 2001-02-03 04:05:06, the second 2010-04-15 11:17:02. Both
    // lie in the past, so a folder left with the time of the run would not match.
    const uint32_t docs_time = 0x2A4320A3, empty_time = 0x3C8F5A21;
    put_archive(dir, "f.vev",
                vevkit::simple_archive({entry("MYDISK", 4, docs_time), entry("docs", 3, docs_time),
                                        vevkit::stored_member("docs/a.txt", "a"), entry("empty/", 3, empty_time),
                                        entry("../up", 3, docs_time)}));

    RunResult t = run_vevtool(dir.path(), {"test", "--json", "f.vev"});
    // test writes nothing, so even ../up is fine here; it is refused further down, when a folder
    // would have to be made outside out.
    EXPECT_EQ(t.status, 0) << t.out;
    std::vector<vevjson::Value> tested = records_of(t.out);
    EXPECT_EQ(vevjson::str(tested[0], "volume_label"), "MYDISK");
    EXPECT_EQ(vevjson::from_base64(vevjson::str(tested[0], "volume_label_bytes")), "MYDISK");
    for (const vevjson::Value& m : vevjson::of_type(tested, "member"))
        EXPECT_EQ(vevjson::str(m, "status"), "ok") << vevjson::str(m, "name");

    RunResult x = run_vevtool(dir.path(), {"extract", "--json", "-o", "out", "f.vev"});
    EXPECT_EQ(x.status, 1);   // ../up only
    std::vector<vevjson::Value> members = vevjson::of_type(records_of(x.out), "member");
    ASSERT_EQ(members.size(), 5u);
    // In archive order: the label, docs, docs/a.txt, empty/ and ../up.
    const char* statuses[] = {"skipped", "ok", "ok", "ok", "refused"};
    for (size_t i = 0; i < 5; i++)
        EXPECT_EQ(vevjson::str(members[i], "status"), statuses[i]) << i;
    EXPECT_EQ(vevjson::str(members[0], "reason"), "volume label");
    EXPECT_TRUE(vevjson::flag(members[1], "directory"));
    EXPECT_FALSE(vevjson::flag(members[2], "directory"));
    // The slash at the end of the stored name is not part of the path reported.
    EXPECT_EQ(vevjson::str(members[3], "path"), "empty");
    EXPECT_FALSE(exists(dir.file("out/MYDISK")));
    EXPECT_FALSE(exists(dir.file("up")));
    // The folder keeps its own time though a file went into it after.
    for (auto [path, time] : {std::pair<std::string, uint32_t>{"out/docs", docs_time}, {"out/empty", empty_time}}) {
        struct stat info;
        // lstat looks at the entry itself, so a link to a folder would not pass for the folder.
        ASSERT_EQ(lstat(dir.file(path).c_str(), &info), 0) << path;
        EXPECT_TRUE(S_ISDIR(info.st_mode)) << path;
        EXPECT_EQ(info.st_mtime, e2e::dos_local_time(time)) << path;
    }
    EXPECT_EQ(vevkit::read_file(dir.file("out/docs/a.txt")), vevkit::to_bytes("a"));

    // Again: a folder that is there is no reason to skip; a file where one goes is.
    RunResult again = run_vevtool(dir.path(), {"extract", "--json", "-o", "out", "f.vev", "docs*"});
    // "docs*" takes the folder entry and docs/a.txt. The file exists and is skipped under the
    // default policy, which is no failure, so the status stays 0.
    EXPECT_EQ(again.status, 0) << again.out;
    members = vevjson::of_type(records_of(again.out), "member");
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(vevjson::str(members[0], "status"), "ok");
    EXPECT_EQ(vevjson::str(members[1], "status"), "skipped");
    std::filesystem::create_directories(dir.file("blocked"));
    vevkit::write_file(dir.file("blocked/docs"), vevkit::to_bytes("a file"));
    // "docs" picks the folder entry alone: docs/a.txt has neither that path nor that bare name.
    RunResult blocked = run_vevtool(dir.path(), {"extract", "--json", "-o", "blocked", "f.vev", "docs"});
    EXPECT_EQ(blocked.status, 1);
    members = vevjson::of_type(records_of(blocked.out), "member");
    ASSERT_EQ(members.size(), 1u);
    EXPECT_EQ(vevjson::str(members[0], "reason"), "can't make folder docs: something else is there");
}

}  // namespace

namespace {

// What a selection takes: patterns as globs, --name as it stands, --exclude out of
// whatever selected, --ignore-case over all three.
TEST(VevtoolExtract, NamesExclusionsAndCaseChooseTheMembers)
{
    TempDir dir;
    put_archive(dir, "s.vev",
                vevkit::simple_archive({vevkit::stored_member("Docs/Read[me].TXT", "1"),
                                        vevkit::stored_member("docs/notes.txt", "2"),
                                        vevkit::stored_member("src/main.c", "3"),
                                        vevkit::stored_member("src/\xD0\x9F\xD1\x80.c", "4")}));   // Пр
    // Unlike the sorted lists used elsewhere, the extracted paths are in archive order, since they
    // are read from the member records.
    struct Case {
        std::vector<std::string> options;
        std::vector<std::string> extracted;
        int status;
    };
    // The brackets tell the two kinds of selector apart: as a glob, [me] would stand for one
    // letter, m or e, whereas --name has to find the brackets themselves. An --exclude without any
    // other selector leaves all the rest selected, and like a pattern it can match by bare name,
    // as main.c does.
    const std::vector<Case> cases = {
        {{"--name=Docs/Read[me].TXT"}, {"Docs/Read[me].TXT"}, 0},
        {{"--name=docs/read[me].txt"}, {}, 3},
        {{"--name=docs/read[me].txt", "--ignore-case"}, {"Docs/Read[me].TXT"}, 0},
        {{"*.txt"}, {"docs/notes.txt"}, 0},
        {{"*.txt", "--ignore-case"}, {"Docs/Read[me].TXT", "docs/notes.txt"}, 0},
        {{"--exclude=*.c"}, {"Docs/Read[me].TXT", "docs/notes.txt"}, 0},
        {{"src/*", "--exclude=main.c"}, {"src/\xD0\x9F\xD1\x80.c"}, 0},
        {{"--exclude=SRC/\xD0\xBF*", "--ignore-case", "src/*"}, {"src/main.c"}, 0},   // п folds П
        {{"*.c", "--exclude=*"}, {}, 0},   // the pattern matched: no "nothing matched"
    };
    for (size_t i = 0; i < cases.size(); i++) {
        const Case& c = cases[i];
        SCOPED_TRACE(i);
        // Each row has its own output folder, so no member is skipped because an earlier row wrote
        // it.
        const std::string out = "out" + std::to_string(i);
        std::vector<std::string> args = {"extract", "--json", "-o", out, "s.vev"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        RunResult r = run_vevtool(dir.path(), args);
        EXPECT_EQ(r.status, c.status) << r.err;
        std::vector<std::string> paths;
        for (const vevjson::Value& m : vevjson::of_type(records_of(r.out), "member"))
            paths.push_back(vevjson::str(m, "path"));
        // This also shows that members not selected, or excluded, get no record at all: one more
        // would add an entry to the paths.
        EXPECT_EQ(paths, c.extracted);
    }
    RunResult none = run_vevtool(dir.path(), {"extract", "-o", "n", "s.vev", "--name=missing"});
    EXPECT_EQ(none.status, 3);
    EXPECT_EQ(none.err, "vevtool: s.vev: no member is named 'missing'\n");
}

// --files-from adds archives, a line or a NUL-ended name each, from a file or standard input.
TEST(VevtoolExtract, FilesFromNamesTheArchivesOfListAndTest)
{
    TempDir dir;
    put_archive(dir, "a.vev", vevkit::simple_archive({vevkit::stored_member("a", "1")}));
    put_archive(dir, "b c.vev", vevkit::simple_archive({vevkit::stored_member("b", "2")}));
    // The list mixes line ends on purpose: the CR before the first LF must not become part of the
    // name, the empty line names nothing, and the space inside "b c.vev" separates nothing.
    vevkit::write_file(dir.file("lines"), vevkit::to_bytes("b c.vev\r\n\nmissing.vev\n"));
    // The length is given because the literal holds NULs, at which the constructor without it
    // would stop: 8 bytes for "b c.vev" with its NUL and 6 for "a.vev" with its own make 14.
    vevkit::write_file(dir.file("nuls"), vevkit::to_bytes(std::string("b c.vev\0a.vev\0", 14)));
    // Takes the paths of archive and error records alike, so an archive that can't be opened still
    // shows at its place in the order.
    auto archives_of = [](const RunResult& r) {
        std::vector<std::string> paths;
        for (const vevjson::Value& v : records_of(r.out))
            if (vevjson::str(v, "type") == "archive" || vevjson::str(v, "type") == "error")
                paths.push_back(vevjson::str(v, "path"));
        return paths;
    };
    RunResult lines = run_vevtool(dir.path(), {"test", "--json", "--files-from=lines", "a.vev"});
    EXPECT_EQ(lines.status, 2);   // missing.vev
    // The archive on the command line comes before those of the list, though the option was
    // written first.
    EXPECT_EQ(archives_of(lines), (std::vector<std::string>{"a.vev", "b c.vev", "missing.vev"}));
    RunResult nuls = run_vevtool(dir.path(), {"list", "--json", "--files-from", "nuls", "--null"});
    EXPECT_EQ(nuls.status, 0);
    EXPECT_EQ(archives_of(nuls), (std::vector<std::string>{"b c.vev", "a.vev"}));
    vevkit::RunOptions piped;
    piped.stdin_pipe = true;
    piped.stdin_bytes = "a.vev\n";
    RunResult from_input = run_vevtool(dir.path(), {"list", "--json", "--files-from=-"}, piped);
    EXPECT_EQ(archives_of(from_input), (std::vector<std::string>{"a.vev"}));
    RunResult unreadable = run_vevtool(dir.path(), {"list", "--files-from=nothing"});
    // A list that can't be read is a usage error, 64, unlike an archive in the list that can't be
    // opened, which gives 2.
    EXPECT_EQ(unreadable.status, 64);
    // rfind with position 0 can match at the start alone, so this compares the beginning of the
    // message and leaves open what follows it.
    EXPECT_EQ(unreadable.err.rfind("vevtool: --files-from: can't open nothing: No such file or directory\n", 0), 0u);
}

}  // namespace

namespace {

// --into-folders: several archives in one run, each into a folder named after it,
// a taken name giving the next number; --files-from names them too.
TEST(VevtoolExtract, IntoFoldersGivesEachArchiveAFolderOfItsOwn)
{
    // x/a.vev and y/a.vev share a file name, so both want the folder a; the contents "from x" and
    // "from y" show which archive went where.
    TempDir dir;
    std::filesystem::create_directories(dir.file("x"));
    std::filesystem::create_directories(dir.file("y"));
    put_archive(dir, "x/a.vev", vevkit::simple_archive({vevkit::stored_member("f", "from x")}));
    put_archive(dir, "y/a.vev", vevkit::simple_archive({vevkit::stored_member("f", "from y")}));
    put_archive(dir, "b.old.vev", vevkit::simple_archive({vevkit::stored_member("g/h", "bee"),
                                                          vevkit::stored_member("skip.me", "no")}));
    std::filesystem::create_directories(dir.file("out"));
    // A plain file holds the name that b.old.vev would give its folder. The last extension alone
    // is dropped from the archive's name, so the folder wanted is b.old and the next free one
    // b.old.1.
    vevkit::write_file(dir.file("out/b.old"), vevkit::to_bytes("a file of the user's"));
    RunResult r = run_vevtool(dir.path(), {"extract", "--json", "--into-folders", "-o", "out", "--exclude=*.me",
                                           "x/a.vev", "y/a.vev", "b.old.vev"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> paths;
    for (const vevjson::Value& m : vevjson::of_type(records_of(r.out), "member"))
        paths.push_back(vevjson::str(m, "path"));
    // Paths are relative to out and begin with the archive's folder. skip.me is missing because
    // --exclude applies to every archive of the run.
    EXPECT_EQ(paths, (std::vector<std::string>{"a/f", "a.1/f", "b.old.1/g/h"}));
    EXPECT_EQ(text_of(dir.file("out/a/f")), "from x");
    EXPECT_EQ(text_of(dir.file("out/a.1/f")), "from y");
    EXPECT_EQ(text_of(dir.file("out/b.old")), "a file of the user's");
    EXPECT_EQ(text_of(dir.file("out/b.old.1/g/h")), "bee");

    vevkit::write_file(dir.file("list"), vevkit::to_bytes("y/a.vev\n"));
    // The output folder is new, so y/a.vev gets the plain name a this time: the numbers depend on
    // what is already taken there.
    RunResult listed = run_vevtool(dir.path(), {"extract", "-q", "--into-folders", "--files-from=list", "-o", "again"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(text_of(dir.file("again/a/f")), "from y");

    // Without --into-folders extract won't take a list of archives, and says so as a usage error.
    RunResult plain = run_vevtool(dir.path(), {"extract", "--files-from=list", "-o", "no"});
    EXPECT_EQ(plain.status, 64);
    EXPECT_EQ(plain.err.rfind("vevtool: extract takes --files-from with --into-folders\n", 0), 0u);
    // Standard output has no folders to sort the archives into, so the two options together are
    // refused.
    RunResult to_stdout = run_vevtool(dir.path(), {"extract", "--into-folders", "-o", "-", "x/a.vev"});
    EXPECT_EQ(to_stdout.status, 64);
}

}  // namespace
