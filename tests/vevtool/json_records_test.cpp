// The JSON Lines records, field by field, against archives whose layout the test
// writes, so every offset and value is known beforehand.
#include <gtest/gtest.h>

#include <cstdio>

#include "vevtool_support.h"

namespace {

using namespace vevtest;
using vevjson::Value;
using vevkit::stored_member;

// Eight digits, zero-padded and in capitals, as the crc32 field is compared letter for letter:
// 0x1AB gives "000001AB". The buffer holds these and the closing null with room to spare.
std::string hex32(uint32_t value)
{
    char text[12];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

// Leading junk, a main header with comment, and members of every kind a field tells.
vevkit::ArchiveLayout mixed_archive()
{
    // The order of the members is part of the contract with the list test, which picks some of
    // them by position: member i comes back as records[i + 1], so foreign is records[3], continued
    // records[4], control records[5] and utf8 records[6]. New kinds go at the end.
    vevkit::ArchiveLayout a;
    // Five bytes, which is the start_offset the list test expects.
    a.leading = vevkit::to_bytes("JUNK!");
    a.main_header.name = "MIXED.VEV";
    a.main_header.comment = "main comment";
    // In DOS form: the upper half 0x2A43 is year 21 after 1980, month 2, day 3, and the lower half
    // 0x20A3 is hour 4, minute 5 and 3 units of two seconds, so 2001-02-03 04:05:06.
    a.main_header.modified_time = 0x2A4320A3;

    vevkit::MemberLayout text = stored_member("docs/readme.txt", "hello\r\n");
    text.header.file_type = 1;
    text.header.comment = "first";
    vevkit::MemberLayout packed = vevkit::packed_member("data/blob.bin", vevkit::random_bytes(3000, 7), 1);
    packed.header.member_mode = 0x01;
    vevkit::MemberLayout foreign = stored_member("DOS\x81.TXT", "x");
    foreign.header.origin_system = 0;
    foreign.header.modified_time = 0x2A0320A3;   // month 0: no valid date
    vevkit::MemberLayout continued = stored_member("docs/readme.txt", "more");
    continued.header.archive_flags = 0x08;
    continued.header.continuation_offset = 7;
    // ESC and BEL around the name are bytes a terminal would act on, so they show whether the
    // output carries them raw.
    vevkit::MemberLayout control = stored_member("bad\x1b]2;name\x07", "c");
    // The literal is split because a hex escape takes in all the hex digits that follow, and the
    // "e" would otherwise join \x9F. The origin system is 0, as for the foreign member, so that
    // the bytes themselves must tell UTF-8 from a code page.
    vevkit::MemberLayout utf8 = stored_member("gr\xC3\xBC\xC3\x9F" "e.txt", "u");
    utf8.header.origin_system = 0;
    vevkit::MemberLayout encrypted = stored_member("secret.bin", "s");
    encrypted.header.archive_flags = 0x01;
    a.members = {text, packed, foreign, continued, control, utf8, encrypted};
    return a;
}

// Compares each record with the layout the archive was built from and with offsets worked out from
// that layout, so the expected values do not come from the tool's own output.
TEST(VevtoolJson, ListRecordsCarryEveryFieldOfTheLayout)
{
    TempDir dir;
    vevkit::ArchiveLayout layout = mixed_archive();
    put_archive(dir, "m.vev", layout);
    Offsets at = offsets_of(layout);
    RunResult r = run_vevtool(dir.path(), {"list", "--json", "m.vev"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::vector<Value> records = records_of(r.out);
    // One record for the archive, one for each of the seven members and one for the end make nine.
    // This stops the test on a mismatch, because the lines below index into the list.
    ASSERT_EQ(records.size(), layout.members.size() + 2);

    const Value& archive = records.front();
    EXPECT_EQ(vevjson::str(archive, "type"), "archive");
    EXPECT_EQ(vevjson::str(archive, "path"), "m.vev");
    EXPECT_EQ(vevjson::num(archive, "start_offset"), 5);
    EXPECT_EQ(vevjson::str(archive, "name"), "MIXED.VEV");
    // The text field is a reading of the name, while the base64 field holds the stored bytes, so
    // both are checked here and for the members.
    EXPECT_EQ(vevjson::from_base64(vevjson::str(archive, "name_bytes")), "MIXED.VEV");
    EXPECT_EQ(vevjson::str(archive, "comment"), "main comment");
    EXPECT_EQ(vevjson::from_base64(vevjson::str(archive, "comment_bytes")), "main comment");
    EXPECT_EQ(vevjson::num(archive, "dos_time"), 0x2A4320A3);
    EXPECT_EQ(vevjson::str(archive, "modified"), "2001-02-03T04:05:06");
    // The layout above sets neither the origin system nor the flags of the main header, so this
    // value and the next are the layout's defaults.
    EXPECT_EQ(vevjson::num(archive, "origin_system"), 2);
    EXPECT_EQ(vevjson::num(archive, "flags"), 0);

    for (size_t i = 0; i < layout.members.size(); i++) {
        SCOPED_TRACE(i);
        // Shifted by one, as the archive's record comes first.
        const Value& m = records[i + 1];
        const vevkit::HeaderLayout& h = layout.members[i].header;
        EXPECT_EQ(vevjson::str(m, "type"), "member");
        EXPECT_EQ(vevjson::num(m, "index"), static_cast<int64_t>(i));
        EXPECT_EQ(vevjson::from_base64(vevjson::str(m, "name_bytes")), h.name);
        EXPECT_EQ(vevjson::from_base64(vevjson::str(m, "comment_bytes")), h.comment);
        EXPECT_EQ(vevjson::num(m, "method"), h.method);
        EXPECT_EQ(vevjson::num(m, "original_size"), h.original_size);
        EXPECT_EQ(vevjson::num(m, "packed_size"), h.compressed_size);
        EXPECT_EQ(vevjson::str(m, "crc32"), hex32(h.member_crc));
        EXPECT_EQ(vevjson::num(m, "dos_time"), h.modified_time);
        EXPECT_EQ(vevjson::num(m, "attributes"), h.member_mode);
        EXPECT_EQ(vevjson::num(m, "file_type"), h.file_type);
        // A flag derived from the file type: true for type 1, which here is the first member
        // alone.
        EXPECT_EQ(vevjson::flag(m, "text"), h.file_type == 1);
        EXPECT_EQ(vevjson::num(m, "origin_system"), h.origin_system);
        EXPECT_EQ(vevjson::num(m, "flags"), h.archive_flags);
        // Bit 0x08 decides this, not the presence of any flag: the encrypted member has 0x01 set
        // and must still read as not continued.
        EXPECT_EQ(vevjson::flag(m, "continued"), (h.archive_flags & 0x08) != 0);
        EXPECT_EQ(vevjson::num(m, "header_offset"), at.headers[i]);
        EXPECT_EQ(vevjson::num(m, "data_offset"), at.data[i]);
        // A listing gives no verdict on the data and writes no files, so these two fields are left
        // out altogether rather than set to null.
        EXPECT_FALSE(vevjson::has(m, "status"));
        EXPECT_FALSE(vevjson::has(m, "path"));
    }
    // Member 3, the one with the continuation flag. The plain member in records[1] has the same
    // name but must show null for the offset, not 0.
    const Value& continued = records[4];
    EXPECT_EQ(vevjson::num(continued, "continuation_offset"), 7);
    EXPECT_TRUE(vevjson::is_null(records[1], "continuation_offset"));
    EXPECT_EQ(vevjson::str(records[1], "comment"), "first");
    EXPECT_EQ(vevjson::str(records[1], "modified"), "2001-02-03T04:05:06");
    EXPECT_TRUE(vevjson::is_null(records[3], "modified"));
    // Bit 7 and case kept for another system's name, read in cp437.
    EXPECT_EQ(vevjson::str(records[3], "name"), "DOS\xC3\xBC.TXT");
    // Control bytes go escaped, and come back exactly.
    EXPECT_EQ(vevjson::str(records[5], "name"), "bad\x1b]2;name\x07");
    // Searched in the raw output, before any parsing: the parsed name above does contain ESC, so
    // the tool must have written it as an escape.
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(vevjson::str(records[6], "name"), "gr\xC3\xBC\xC3\x9F" "e.txt");

    const Value& end = records.back();
    EXPECT_EQ(vevjson::str(end, "type"), "end");
    EXPECT_EQ(vevjson::num(end, "members"), static_cast<int64_t>(layout.members.size()));
    EXPECT_EQ(vevjson::num(end, "errors"), 0);
    // Where the archive stops and where the file stops are separate values. They differ once
    // something trails the archive, as the next test shows.
    EXPECT_EQ(vevjson::num(end, "end_offset"), at.end_offset);
    EXPECT_EQ(vevjson::num(end, "file_size"), at.file_size);
}

// With 1000 bytes before the archive and 333 after it, the two offsets must let a caller cut the
// archive out of the file exactly.
TEST(VevtoolJson, EndOffsetMarksTheArchiveInsideALargerFile)
{
    TempDir dir;
    vevkit::ArchiveLayout layout = vevkit::simple_archive({stored_member("a", "aaa")});
    // The reader has to pass over the planted signature at offset 10 and go on searching until the
    // real header at 1000.
    layout.leading = vevkit::random_bytes(1000, 3);
    layout.leading[10] = 0x60;   // a false signature in the junk
    layout.leading[11] = 0xEA;
    layout.trailing = vevkit::random_bytes(333, 4);
    put_archive(dir, "carved.bin", layout);
    Offsets at = offsets_of(layout);
    RunResult r = run_vevtool(dir.path(), {"list", "--json", "carved.bin"});
    std::vector<Value> records = records_of(r.out);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(vevjson::num(records[0], "start_offset"), 1000);
    EXPECT_EQ(vevjson::num(records[2], "end_offset"), at.end_offset);
    // The difference is the trailing junk alone, so end_offset counts from the start of the file,
    // with the 1000 leading bytes included, and not from start_offset.
    EXPECT_EQ(vevjson::num(records[2], "file_size"), at.end_offset + 333);
}

// Lists one archive once for each name option. The first name must change its text with the page,
// and the second, valid UTF-8, must read the same under all of them.
TEST(VevtoolJson, NamesFollowTheCodePageUnlessTheyAreUtf8)
{
    TempDir dir;
    // Not valid UTF-8, since 0x80 can continue a character but not begin one, so the chosen page
    // decides how it reads.
    vevkit::MemberLayout high = stored_member("\x80\x81\xE4", "x");
    high.header.origin_system = 0;
    vevkit::MemberLayout utf8 = stored_member("\xD0\x90.txt", "y");   // U+0410 in UTF-8
    put_archive(dir, "n.vev", vevkit::simple_archive({high, utf8}));
    struct Page {
        const char* option;
        std::string name;
    };
    // Expected texts are in UTF-8. A byte the page leaves undefined, such as 0x81 in cp1252,
    // becomes U+FFFD, and under raw each of the three bytes does.
    const std::vector<Page> pages = {
        {"--names=cp437", "\xC3\x87\xC3\xBC\xCE\xA3"},        // Ç ü Σ
        {"--names=cp850", "\xC3\x87\xC3\xBC\xC3\xB5"},        // Ç ü õ
        {"--names=cp852", "\xC3\x87\xC3\xBC\xC5\x84"},        // Ç ü ń
        {"--names=cp866", "\xD0\x90\xD0\x91\xD1\x84"},        // А Б ф
        {"--names=cp1252", "\xE2\x82\xAC\xEF\xBF\xBD\xC3\xA4"},   // € (undefined) ä
        {"--names=latin1", "\xC2\x80\xC2\x81\xC3\xA4"},
        {"--names=raw", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},   // JSON text cannot hold the bytes
    };
    for (const Page& page : pages) {
        SCOPED_TRACE(page.option);
        RunResult r = run_vevtool(dir.path(), {"list", "--json", page.option, "n.vev"});
        std::vector<Value> members = vevjson::of_type(records_of(r.out), "member");
        ASSERT_EQ(members.size(), 2u);
        EXPECT_EQ(vevjson::str(members[0], "name"), page.name);
        // The stored bytes stay the same whatever the page, so a name whose text was lost to
        // U+FFFD can still be recovered from the record.
        EXPECT_EQ(vevjson::from_base64(vevjson::str(members[0], "name_bytes")), "\x80\x81\xE4");
        EXPECT_EQ(vevjson::str(members[1], "name"), "\xD0\x90.txt");
    }
}

// --names=auto reads each archive's names in the page that makes names of them,
// and says which and how sure; a page that reads them the same is as good.
TEST(VevtoolJson, AutoNamesGuessTheCodePageOfEachArchive)
{
    struct Case {
        // Serves three times: as the page the guess should name, as the stem of the archive's file
        // name and as the trace label.
        const char* page;
        std::vector<std::string> stored;
        std::string first;   // the first name as UTF-8
    };
    // Fixed in order, since the extraction below takes the cp866 row as cases[3]. Some literals
    // are split so that a following "e" or "D" is not read as part of a hex escape.
    const std::vector<Case> cases = {
        {"cp437", {"\x8Erger.txt", "M\x81ller.doc", "Gr\x81\xE1" "e.txt"}, "\xC3\x84rger.txt"},        // Ärger
        {"cp850", {"P\xC7O.TXT", "CORA\x80\xC7O.DOC"}, "P\xC3\x83O.TXT"},                             // PÃO
        {"cp852", {"\x9D\xE0" "D\x8D.TXT", "ZA\xBD\xE0\xA9\xD2.TXT"}, "\xC5\x81\xC3\x93" "D\xC5\xB9.TXT"},  // ŁÓDŹ
        {"cp866", {"\x8F\xE0\xA8\xA2\xA5\xE2.txt", "\x8C\xAE\xE1\xAA\xA2\xA0.doc"},
         "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82.txt"},                                   // Привет
        {"cp1252", {"Caf\xE9 \x80.txt", "na\xEFve.doc"}, "Caf\xC3\xA9 \xE2\x82\xAC.txt"},            // Café €
        {"latin1", {"Caf\xE9.txt"}, "Caf\xC3\xA9.txt"},
    };
    TempDir dir;
    // All the archives go into a single run, so a guess made for one must not carry over to the
    // next.
    std::vector<std::string> args = {"list", "--json", "--names=auto"};
    for (size_t i = 0; i < cases.size(); i++) {
        std::vector<vevkit::MemberLayout> members;
        for (const std::string& name : cases[i].stored)
            members.push_back(stored_member(name, "x"));
        const std::string path = std::string(cases[i].page) + ".vev";
        put_archive(dir, path, vevkit::simple_archive(members));
        args.push_back(path);
    }
    RunResult r = run_vevtool(dir.path(), args);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<Value> records = records_of(r.out);
    // Each archive's record, then its first member's.
    std::vector<std::pair<Value, Value>> firsts;
    // Written as i + 1 < size so that an empty list does not wrap around to a huge bound, and so
    // that records[i + 1] exists. It relies on the first member's record following its archive's
    // directly.
    for (size_t i = 0; i + 1 < records.size(); i++) {
        if (vevjson::str(records[i], "type") == "archive")
            firsts.emplace_back(records[i], records[i + 1]);
    }
    ASSERT_EQ(firsts.size(), cases.size());
    for (size_t i = 0; i < cases.size(); i++) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.page);
        const std::string guessed = vevjson::str(firsts[i].first, "code_page");
        // The right page, or one that gives every name the same text.
        if (guessed != c.page) {
            // The latin1 sample's one high byte, 0xE9, is é in cp1252 too, so the names cannot
            // tell these two apart. For the other rows the guess must be exact.
            EXPECT_TRUE(std::string(c.page) == "latin1" && guessed == "cp1252") << guessed;
        }
        const int64_t confidence = vevjson::num(firsts[i].first, "code_page_confidence");
        EXPECT_GT(confidence, 0);
        EXPECT_LE(confidence, 100);
        EXPECT_EQ(vevjson::str(firsts[i].second, "name"), c.first);
        // Checked against the guess and not against the row's page, so a latin1 sample read as
        // cp1252 must say cp1252 in both records.
        EXPECT_EQ(vevjson::str(firsts[i].second, "name_encoding"), guessed);
    }

    // Files are made under the guessed names, and a plain archive guesses nothing.
    put_archive(dir, "plain.vev", vevkit::simple_archive({stored_member("plain.txt", "p")}));
    // Extraction has to reach the same guess as the listing, as the file is looked for under the
    // UTF-8 name.
    RunResult x = run_vevtool(dir.path(), {"extract", "--json", "--names=auto", "-o", "out", "cp866.vev"});
    ASSERT_EQ(x.status, 0) << x.err;
    EXPECT_TRUE(exists(dir.file("out/" + cases[3].first)));
    RunResult plain = run_vevtool(dir.path(), {"list", "--json", "--names=auto", "plain.vev"});
    // An ASCII name reads the same in each of these pages, so there is nothing to be confident
    // about and the field is null rather than 0 or 100.
    EXPECT_TRUE(vevjson::is_null(records_of(plain.out)[0], "code_page_confidence"));
    RunResult text = run_vevtool(dir.path(), {"test", "--names=auto", "cp866.vev"});
    // Searching backwards from position 0 tests for a prefix. The prefix ends just before the
    // confidence, so a change in that figure does not break the test.
    EXPECT_EQ(text.out.rfind("Archive: cp866.vev (names read as cp866, ", 0), 0u) << text.out;
}

// Eight members, each with its own outcome, go through test and then extract. The expected rows
// follow the order in which the members are put into the archive, so the two lists must be changed
// together.
TEST(VevtoolJson, TestAndExtractAddStatusesAndPaths)
{
    TempDir dir;
    vevkit::MemberLayout bad = stored_member("bad.bin", "data");
    // Flipping one bit makes the checksum wrong whatever the right value is.
    bad.header.member_crc ^= 1;
    vevkit::MemberLayout method = stored_member("m5.bin", "data");
    method.header.method = 5;
    vevkit::MemberLayout encrypted = stored_member("enc.bin", "data");
    encrypted.header.archive_flags = 0x01;
    vevkit::MemberLayout version = stored_member("v4.bin", "data");
    version.header.min_extract_version = 4;
    vevkit::MemberLayout type = stored_member("t3.bin", "data");
    type.header.file_type = 3;
    vevkit::MemberLayout escape = stored_member("../escape.bin", "data");
    vevkit::MemberLayout good = vevkit::packed_member("sub/good.bin", vevkit::random_bytes(5000, 9), 4);
    // A continuation at offset 4 with no earlier part in the archive or on disk. Its data is
    // sound, so test accepts it, while extract has no file to continue.
    vevkit::MemberLayout orphan = stored_member("orphan.bin", "tail");
    orphan.header.archive_flags = 0x08;
    orphan.header.continuation_offset = 4;
    put_archive(dir, "s.vev", vevkit::simple_archive({bad, method, encrypted, version, type, escape, good, orphan}));

    struct Expect {
        const char* test_status;
        const char* extract_status;
        const char* reason;   // of extract
        const char* path;     // of extract; null: none
    };
    const Expect expected[] = {
        {"crc_error", "crc_error", "CRC-32 differs", "bad.bin"},
        {"unsupported", "unsupported", "unsupported method 5", nullptr},
        {"unsupported", "unsupported", "password encrypted", nullptr},
        {"unsupported", "unsupported", "unsupported version 4", nullptr},
        {"ok", "ok", nullptr, "t3.bin"},   // a folder entry: made as a folder
        {"ok", "refused", "path leaves the output folder", nullptr},
        {"ok", "ok", nullptr, "sub/good.bin"},
        {"ok", "write_error", "continued file missing", nullptr},
    };
    RunResult t = run_vevtool(dir.path(), {"test", "--json", "s.vev"});
    // Status 1 means that the archive was read to its end but some members failed. An archive that
    // cannot be read on gives 2, as in the next test.
    EXPECT_EQ(t.status, 1);
    std::vector<Value> tested = vevjson::of_type(records_of(t.out), "member");
    RunResult x = run_vevtool(dir.path(), {"extract", "--json", "-o", "out", "s.vev"});
    EXPECT_EQ(x.status, 1);
    // With --json the failures are told in the records, and nothing goes to the error stream.
    EXPECT_EQ(x.err, "");
    std::vector<Value> records = records_of(x.out);
    std::vector<Value> extracted = vevjson::of_type(records, "member");
    ASSERT_EQ(tested.size(), 8u);
    ASSERT_EQ(extracted.size(), 8u);
    for (size_t i = 0; i < 8; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(vevjson::str(tested[i], "status"), expected[i].test_status);
        // Test has no path field at all, whereas extract has one that is null where no file was
        // made.
        EXPECT_FALSE(vevjson::has(tested[i], "path"));
        EXPECT_EQ(vevjson::str(extracted[i], "status"), expected[i].extract_status);
        if (expected[i].reason != nullptr)
            EXPECT_EQ(vevjson::str(extracted[i], "reason"), expected[i].reason);
        else
            EXPECT_FALSE(vevjson::has(extracted[i], "reason"));
        if (expected[i].path != nullptr)
            EXPECT_EQ(vevjson::str(extracted[i], "path"), expected[i].path);
        else
            EXPECT_TRUE(vevjson::is_null(extracted[i], "path"));
    }
    // The CRC error and the three unsupported members make four. Extract adds the refused path and
    // the orphaned continuation, which makes six.
    EXPECT_EQ(vevjson::num(vevjson::of_type(records_of(t.out), "end")[0], "errors"), 4);
    EXPECT_EQ(vevjson::num(vevjson::of_type(records, "end")[0], "errors"), 6);
    // This is where "../escape.bin" would land when taken from the output folder "out".
    EXPECT_FALSE(exists(dir.file("escape.bin")));
    // The same size and seed give the same bytes again, so the contents need not be kept from
    // above.
    EXPECT_EQ(vevkit::read_file(dir.file("out/sub/good.bin")), vevkit::random_bytes(5000, 9));
}

// Three archives fail in one run at different stages: at a damaged header, inside a member's data
// and at opening. Each failure must leave the next archive to be tried.
TEST(VevtoolJson, AnArchiveThatCannotBeReadOnEndsInAnErrorRecord)
{
    TempDir dir;
    vevkit::ArchiveLayout layout =
        vevkit::simple_archive({stored_member("one", "1"), stored_member("two", "2"), stored_member("three", "3")});
    layout.members[1].header.header_crc_override = 0;   // the second header is damaged
    put_archive(dir, "d.vev", layout);
    Offsets at = offsets_of(layout);
    vevkit::ArchiveLayout cut = vevkit::simple_archive({stored_member("big.bin", vevkit::random_bytes(20000, 5))});
    vevkit::Bytes truncated = vevkit::build_archive(cut);
    // Takes away the end of the archive and part of the 20000 data bytes, while the member's
    // header stays whole.
    truncated.resize(truncated.size() - 2000);
    vevkit::write_file(dir.file("short.vev"), truncated);

    RunResult r = run_vevtool(dir.path(), {"test", "--json", "d.vev", "short.vev", "missing.vev"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "");
    std::vector<Value> records = records_of(r.out);
    std::vector<std::string> types;
    for (const Value& v : records)
        types.push_back(vevjson::str(v, "type"));
    // The error record stands in place of the end record. d.vev gives an archive, its one good
    // member and an error, short.vev an archive and an error, and missing.vev an error alone,
    // hence the positions 2, 4 and 5 below.
    EXPECT_EQ(types, (std::vector<std::string>{"archive", "member", "error", "archive", "error", "error"})) << r.out;
    EXPECT_EQ(vevjson::str(records[1], "status"), "ok");
    EXPECT_EQ(vevjson::num(records[2], "offset"), at.headers[1]);
    EXPECT_EQ(vevjson::str(records[2], "message"), "Header CRC error!");
    EXPECT_EQ(vevjson::str(records[2], "path"), "d.vev");
    // The member whose data ran out, not where the reading stopped.
    EXPECT_EQ(vevjson::num(records[4], "offset"), offsets_of(cut).headers[0]);
    // Said as the cut it is, whatever the decoder made of the missing bytes.
    EXPECT_EQ(vevjson::str(records[4], "message"), "file ends in member big.bin");
    // True for the damaged header, which still has a member behind it, and false for the cut file
    // and for the one that is not there.
    EXPECT_TRUE(vevjson::flag(records[2], "salvage_may_help"));
    EXPECT_FALSE(vevjson::flag(records[4], "salvage_may_help"));
    EXPECT_FALSE(vevjson::flag(records[5], "salvage_may_help"));
    EXPECT_TRUE(vevjson::is_null(records[5], "offset"));
    // How far each got before its error.
    EXPECT_EQ(vevjson::num(records[2], "members"), 1);
    // The end of the last good member, which is also the start of the damaged header. In the cut
    // archive no member was completed, so the end stays at its first header.
    EXPECT_EQ(vevjson::num(records[2], "end_offset"), at.headers[1]);
    EXPECT_EQ(vevjson::num(records[2], "file_size"), at.file_size);
    EXPECT_EQ(vevjson::num(records[4], "members"), 0);
    EXPECT_EQ(vevjson::num(records[4], "end_offset"), offsets_of(cut).headers[0]);
    // The length on disk, 2000 less than the layout would give.
    EXPECT_EQ(vevjson::num(records[4], "file_size"), static_cast<int64_t>(truncated.size()));
    EXPECT_EQ(vevjson::num(records[5], "members"), 0);
    // Null and not 0, so that a file never opened is not mistaken for an empty one.
    EXPECT_TRUE(vevjson::is_null(records[5], "end_offset"));
    EXPECT_TRUE(vevjson::is_null(records[5], "file_size"));
    EXPECT_EQ(vevjson::from_base64(vevjson::str(records[5], "path_bytes")), "missing.vev");
}

// What an integrator matches records to files by: the exact bytes of every path,
// how each name was read, separators and C1 controls never raw, counts of the
// selection beside the archive's.
TEST(VevtoolJson, PathsComeAsExactBytesAndNoSeparatorOrControlComesRaw)
{
    TempDir dir;
    // Split before "b" and "c", which are hex digits and would otherwise be taken into the
    // escapes.
    const std::string odd = "a\xC2\x85" "b\xE2\x80\xA8" "c\xE2\x80\xA9";   // U+0085, U+2028, U+2029
    vevkit::MemberLayout high = stored_member("\x80x", "h");
    high.header.origin_system = 0;
    // The byte 0xFF does not occur in UTF-8, so the archive's own path cannot be given exactly as
    // text and has to be matched through path_bytes.
    const std::string archive = "arch\xFF.vev";
    put_archive(dir, archive, vevkit::simple_archive({stored_member(odd, "o"), high, stored_member("plain", "p")}));

    struct Run {
        std::vector<std::string> args;
        const char* high_encoding;
    };
    // In both rows the output folder must stay the last argument but one, as the loop finds it by
    // that position.
    for (const Run& run : {Run{{"extract", "--json", "-o", "out", archive}, "cp437"},
                           Run{{"extract", "--json", "--names=raw", "-o", "raw", archive}, "raw"}}) {
        SCOPED_TRACE(run.high_encoding);
        RunResult r = run_vevtool(dir.path(), run.args);
        ASSERT_EQ(r.status, 0) << r.err;
        for (const char* raw : {"\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"})
            EXPECT_EQ(r.out.find(raw), std::string::npos);
        for (const char* escaped : {"\\u0085", "\\u2028", "\\u2029"})
            EXPECT_NE(r.out.find(escaped), std::string::npos) << escaped;
        std::vector<Value> records = records_of(r.out);
        ASSERT_EQ(records.size(), 5u);
        EXPECT_EQ(vevjson::from_base64(vevjson::str(records[0], "path_bytes")), archive);
        EXPECT_EQ(vevjson::str(records[1], "name_encoding"), "utf-8");
        EXPECT_EQ(vevjson::str(records[2], "name_encoding"), run.high_encoding);
        EXPECT_EQ(vevjson::str(records[3], "name_encoding"), "utf-8");
        // For the first run that is args[3], "out", and for the second, with one more option,
        // args[4], "raw".
        const std::string folder = run.args[run.args.size() - 2];
        for (size_t i = 1; i <= 3; i++) {
            // The bytes given are the file's name, whatever the text shows.
            std::string written = vevjson::from_base64(vevjson::str(records[i], "path_bytes"));
            EXPECT_TRUE(exists(dir.file(folder + "/" + written))) << i;
        }
        // In cp437 the byte 0x80 is Ç, written as the two bytes C3 87, while raw keeps the single
        // byte as it was stored.
        EXPECT_EQ(vevjson::from_base64(vevjson::str(records[2], "path_bytes")),
                  std::string(run.high_encoding) == "raw" ? "\x80x" : "\xC3\x87x");
    }

    RunResult some = run_vevtool(dir.path(), {"extract", "--json", "-o", "some", archive, "plain"});
    ASSERT_EQ(some.status, 0) << some.err;
    // Copied out, because the list it comes from lasts no longer than this statement. The end
    // record counts all three members even though the pattern chose one.
    const Value end = vevjson::of_type(records_of(some.out), "end")[0];
    EXPECT_EQ(vevjson::num(end, "members"), 3);
    EXPECT_EQ(vevjson::num(end, "selected"), 1);
}

// A name longer than the reader's record of it comes whole in the records, and is
// never written under its first 511 bytes.
TEST(VevtoolJson, ALongNameComesWholeAndIsNeverCut)
{
    TempDir dir;
    // 300 + 1 + 400 + 4 makes 705 bytes. Cut at 511 it would still look like a usable path, the
    // folder and 210 letters of the file name, so a cut would not show by itself.
    const std::string name = std::string(300, 'd') + "/" + std::string(400, 'f') + ".txt";
    put_archive(dir, "l.vev", vevkit::simple_archive({stored_member(name, "long"), stored_member("short", "s")}));
    RunResult l = run_vevtool(dir.path(), {"list", "--json", "l.vev"});
    ASSERT_EQ(l.status, 0) << l.err;
    const std::vector<Value> listed = vevjson::of_type(records_of(l.out), "member");
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(vevjson::from_base64(vevjson::str(listed[0], "name_bytes")), name);
    EXPECT_EQ(vevjson::str(listed[0], "name"), name);
    RunResult x = run_vevtool(dir.path(), {"extract", "--json", "-o", "out", "l.vev"});
    // The long name fails alone: the short member after it must still be extracted.
    EXPECT_EQ(x.status, 1);
    const std::vector<Value> extracted = vevjson::of_type(records_of(x.out), "member");
    ASSERT_EQ(extracted.size(), 2u);
    EXPECT_EQ(vevjson::str(extracted[0], "status"), "write_error");
    EXPECT_EQ(vevjson::str(extracted[0], "reason"), "path too long");
    EXPECT_EQ(vevjson::str(extracted[1], "status"), "ok");
    // Not even the folder may be left behind, so the length has to be checked before anything is
    // created.
    EXPECT_FALSE(exists(dir.file("out/" + std::string(300, 'd'))));
}

// A failure says why, as the system put it, and a limit is not called a full disk.
TEST(VevtoolJson, WriteErrorsGiveTheSystemsReason)
{
    TempDir dir;
    put_archive(dir, "a.vev", vevkit::simple_archive({stored_member("d/x", "1"), stored_member("ok", "2")}));
    std::filesystem::create_directories(dir.file("out"));
    // A plain file named "d" stands where "d/x" needs a folder, which makes the system refuse with
    // "Not a directory".
    vevkit::write_file(dir.file("out/d"), vevkit::to_bytes("a file where a folder would go"));
    RunResult r = run_vevtool(dir.path(), {"extract", "--json", "-o", "out", "a.vev"});
    EXPECT_EQ(r.status, 1);
    std::vector<Value> members = vevjson::of_type(records_of(r.out), "member");
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(vevjson::str(members[0], "status"), "write_error");
    // The path is given as it is inside the output folder, without "out/", followed by the
    // system's own wording.
    EXPECT_EQ(vevjson::str(members[0], "reason"), "can't open d/x: Not a directory");
    EXPECT_TRUE(vevjson::is_null(members[0], "path_bytes"));
    EXPECT_EQ(vevjson::str(members[1], "status"), "ok");
}

// A date the fields cannot make is shown as none, not as month 15.
TEST(VevtoolJson, AnInvalidDateIsShownAsSuch)
{
    TempDir dir;
    vevkit::MemberLayout undated = stored_member("undated", "u");
    // With all bits set the fields read as year 1980 + 127, month 15 and day 31.
    undated.header.modified_time = 0xFFFFFFFF;
    put_archive(dir, "d.vev", vevkit::simple_archive({undated}));
    RunResult r = run_vevtool(dir.path(), {"list", "d.vev"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The trailing spaces are part of the check: the words must fill the date column so that what
    // follows stays in line.
    EXPECT_NE(r.out.find(" 1.000 invalid date        "), std::string::npos) << r.out;
    // 2107 is the year those bits would give if they were printed unchecked.
    EXPECT_EQ(r.out.find("2107-"), std::string::npos) << r.out;
    RunResult j = run_vevtool(dir.path(), {"list", "--json", "d.vev"});
    EXPECT_TRUE(vevjson::is_null(vevjson::of_type(records_of(j.out), "member")[0], "modified"));
}

// The version record names the schema file's own version, and the schema holds it.
TEST(VevtoolJson, TheVersionRecordNamesTheSchemaItFollows)
{
    TempDir dir;
    RunResult r = run_vevtool(dir.path(), {"--version", "--json"});
    ASSERT_EQ(r.status, 0);
    std::vector<Value> records = records_of(r.out);
    // The version comes as a single record, with no archive or end record around it.
    ASSERT_EQ(records.size(), 1u);
    Value schema;
    std::string error;
    // The macro is joined to the path as a string literal, so the build must define it as one, and
    // the source tree must be present when the test runs.
    ASSERT_TRUE(vevjson::parse(e2e::file_text(DEDED_SOURCE_DIR "/src/vevtool/records.schema.json"), schema, error))
        << error;
    EXPECT_EQ(vevjson::str(records[0], "schema_version"), vevjson::str(schema, "version"));
}

}  // namespace
