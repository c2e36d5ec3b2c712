// vevtool --salvage on hand-damaged archives: the exact members recovered, the
// exact damage records and exit status, the files written; over randomly damaged
// ones, every member the damage left whole back byte for byte; and over the kept
// fuzz inputs, valid records and nothing written outside the folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>

#include "archive_damage.h"
#include "vevtool_support.h"

namespace {

using namespace vevtest;
using vevjson::Value;
using vevkit::HandDamage;

// One damage record in comparable form. Tests compare whole vectors of these, so number, order and
// contents of the records are checked together.
struct Damage {
    int64_t offset;
    int64_t length;
    std::string kind;
    std::string message;
    // The message counts as well, so a change of wording in vevtool has to be made in the expected
    // tables too.
    bool operator==(const Damage& o) const
    {
        return offset == o.offset && length == o.length && kind == o.kind && message == o.message;
    }
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Damage. Without it a failed comparison would print the raw bytes of the struct.
void PrintTo(const Damage& d, std::ostream* os)
{
    *os << "{" << d.offset << ", " << d.length << ", " << d.kind << ", " << d.message << "}";
}

// Keeps the order in which vevtool printed the records. The braces fill Damage by position, so
// they must follow the order of its fields.
std::vector<Damage> damage_of(const std::vector<Value>& records)
{
    std::vector<Damage> out;
    for (const Value& v : vevjson::of_type(records, "damage"))
        out.push_back({vevjson::num(v, "offset"), vevjson::num(v, "length"), vevjson::str(v, "kind"),
                       vevjson::str(v, "message")});
    return out;
}

// "name status" per member record; "name" alone where there is no status (list).
std::vector<std::string> members_of(const std::vector<Value>& records)
{
    // A record of "two" with status "damaged" becomes "two damaged"; from list, the same member is
    // just "two". One string per member lets a test state a whole run in one line.
    std::vector<std::string> out;
    for (const Value& v : vevjson::of_type(records, "member"))
        out.push_back(vevjson::str(v, "name") + (vevjson::has(v, "status") ? " " + vevjson::str(v, "status") : ""));
    return out;
}

// Turns what test prints into what list prints: "one ok" becomes "one". Without a space, find
// gives npos and substr keeps the whole string. A name with a space in it would be cut, so this
// suits only names without one.
std::vector<std::string> names_only(std::vector<std::string> members)
{
    for (std::string& m : members)
        m = m.substr(0, m.find(' '));
    return members;
}

// Writes offsets as the human lines do, with a small "0x" and capital digits: 26 gives 0x1A. The
// longest result is 18 characters and the closing zero, so the buffer has room to spare.
std::string hex(int64_t v)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(v));
    return text;
}

// The helpers give places in the sound archive, in the signed type that the JSON numbers are
// compared in. They hold for a damaged copy only up to the first byte that was inserted or
// deleted, which the expected records below respect.
class VevtoolSalvage : public ::testing::Test {
protected:
    const vevkit::SalvageFixture f = vevkit::salvage_fixture();
    int64_t header(int i) const { return static_cast<int64_t>(f.extents.members[static_cast<size_t>(i)].header_begin); }
    int64_t data(int i) const { return static_cast<int64_t>(f.extents.members[static_cast<size_t>(i)].data_begin); }
    // The size of the member's data as stored in the archive, not its size once extracted.
    int64_t packed(int i) const { return static_cast<int64_t>(f.layout.members[static_cast<size_t>(i)].data.size()); }
};

// Puts each kind of damage through test, list and extract, and asks all three for the same account
// of it. The rows differ only in their data, so a new kind of damage needs a row here and seldom
// any code.
TEST_F(VevtoolSalvage, HandDamagedArchives)
{
    // A lost member is reported as the whole stretch from its header to the next header that reads
    // well. With header(1) at 400 and header(2) at 900 the record is offset 400, length 500,
    // covering the header and the data behind it.
    const struct {
        const char* what;
        HandDamage damage;
        std::vector<std::string> members;   // as test gives them
        // In the order they are printed; an empty list means that the archive counts as sound.
        std::vector<Damage> damage_records;
    } cases[] = {
        {"sound, with a false signature inside the first member's data", HandDamage::NONE,
         {"one ok", "two ok", "three ok", "four ok"}, {}},
        // The scan goes from the first member's header end over the false signature.
        {"a flipped byte in a header", HandDamage::FLIPPED_HEADER_BYTE,
         {"one ok", "three ok", "four ok"}, {{header(1), header(2) - header(1), "header", "header CRC"}}},
        {"a zeroed sector across two members", HandDamage::ZEROED_SECTOR,
         {"one crc_error", "three ok", "four ok"},
         {{header(1), header(2) - header(1), "garbage", "no header signature"}}},
        {"a range deleted inside a member's data", HandDamage::DELETED_IN_DATA,
         {"one crc_error", "two ok", "three ok", "four ok"},
         {{data(0), 900, "data", "data cut short by the next header"}}},
        {"garbage inserted between members", HandDamage::INSERTED_GARBAGE,
         {"one ok", "two ok", "three ok", "four ok"}, {{header(2), 500, "garbage", "no header signature"}}},
        {"a cut in the middle of a member", HandDamage::CUT_IN_MEMBER,
         {"one ok", "two ok", "three crc_error"}, {{data(2), 50, "truncated", "file ends in the data"}}},
        {"a cut where the end marker begins", HandDamage::CUT_AT_END_MARKER,
         {"one ok", "two ok", "three ok", "four ok"},
         {{static_cast<int64_t>(f.extents.end_marker), 0, "truncated", "no end marker"}}},
        {"a damaged main header", HandDamage::MAIN_HEADER_FLIPPED,
         {"one ok", "two ok", "three ok", "four ok"}, {{0, header(0), "header", "main header"}}},
        {"zeros that leave an end marker before more members", HandDamage::EARLY_END_MARKER,
         {"one ok", "three ok", "four ok"},
         {{header(1), header(2) - header(1), "header", "end marker before more members"}}},
        {"compressed data that does not decode", HandDamage::DATA_BROKEN,
         {"one ok", "two damaged", "three ok", "four ok"}, {{data(1), packed(1), "data", "Bad Huffman code"}}},
    };
    TempDir dir;
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        vevkit::write_file(dir.file("d.vev"), vevkit::hand_damaged(f, c.damage));
        // Whatever the damage, a run that got something out ends in 1; only the sound archive
        // gives 0.
        const int status = c.damage == HandDamage::NONE ? 0 : 1;

        RunResult t = run_vevtool(dir.path(), {"test", "--salvage", "--json", "d.vev"});
        EXPECT_EQ(t.status, status);
        // With --json the damage is told in the records alone, and nothing goes to stderr.
        EXPECT_EQ(t.err, "");
        const std::vector<Value> tested = records_of(t.out);
        EXPECT_EQ(members_of(tested), c.members);
        EXPECT_EQ(damage_of(tested), c.damage_records);

        // The map: the same members and stretches, without what only decoding shows.
        RunResult l = run_vevtool(dir.path(), {"list", "--salvage", "--json", "d.vev"});
        const std::vector<Value> listed = records_of(l.out);
        EXPECT_EQ(members_of(listed), names_only(c.members));
        // Starts from the records that test gave. Only the row whose data fails to decode loses
        // its record, as list does not decode and so sees a sound archive.
        std::vector<Damage> mapped = c.damage_records;
        if (c.damage == HandDamage::DATA_BROKEN)
            mapped.clear();
        EXPECT_EQ(damage_of(listed), mapped);
        // The status of list follows what list itself could see, so it can be 0 where test gives
        // 1.
        EXPECT_EQ(l.status, mapped.empty() ? 0 : 1);

        // Extraction: every good member exactly; a damaged one keeps what it had under its name.
        const std::string out = "out" + std::to_string(run++);
        RunResult x = run_vevtool(dir.path(), {"extract", "--salvage", "--json", "-o", out, "d.vev"});
        EXPECT_EQ(x.status, status);
        const std::vector<Value> extracted = records_of(x.out);
        EXPECT_EQ(members_of(extracted), c.members);
        for (const Value& m : vevjson::of_type(extracted, "member")) {
            const std::string name = vevjson::str(m, "name");
            // The position in names is also the index into contents. A name that is not found
            // gives 4, and the ASSERT stops there before contents is read out of range.
            const size_t i = static_cast<size_t>(std::find(f.names, f.names + 4, name) - f.names);
            ASSERT_LT(i, 4u);
            const Bytes written = vevkit::read_file(dir.file(out + "/" + name));
            // The file has the member's own name: damage is no reason to rename it.
            EXPECT_EQ(vevjson::str(m, "path"), name);
            // Compared inside EXPECT_TRUE, so a failure prints the member's name and not two long
            // runs of bytes.
            if (vevjson::str(m, "status") == "ok") {
                EXPECT_TRUE(written == f.contents[i]) << name;
            } else {
                EXPECT_TRUE(exists(dir.file(out + "/" + name))) << name;
            }
            // When decoding stopped early, the file must be a beginning of the true content, with
            // no wrong byte in it. The size is compared first, because std::equal reads as many
            // bytes of the content as were written. A crc_error member gets no such check, since
            // its wrong bytes may be anywhere.
            if (vevjson::str(m, "status") == "damaged") {
                EXPECT_TRUE(written.size() <= f.contents[i].size() &&
                            std::equal(written.begin(), written.end(), f.contents[i].begin()))
                    << name;
            }
        }
    }
}

TEST_F(VevtoolSalvage, MainHeaderLostAndWithoutSalvage)
{
    TempDir dir;
    vevkit::write_file(dir.file("d.vev"), vevkit::hand_damaged(f, HandDamage::MAIN_SIGNATURE_GONE));
    RunResult l = run_vevtool(dir.path(), {"list", "--salvage", "--json", "d.vev"});
    EXPECT_EQ(l.status, 1);
    const std::vector<Value> records = records_of(l.out);
    // If there is no such record, at(0) throws and GoogleTest reports the test as failed.
    const Value archive = vevjson::of_type(records, "archive").at(0);
    // With no main header found there is no start to give, so the offset is null and not 0, which
    // would be a real place.
    EXPECT_TRUE(vevjson::is_null(archive, "start_offset"));
    EXPECT_EQ(vevjson::str(archive, "name"), "");
    EXPECT_EQ(members_of(records), (std::vector<std::string>{"one", "two", "three", "four"}));
    // The same record as for a main header with a flipped byte: all that lies before the first
    // member.
    EXPECT_EQ(damage_of(records), (std::vector<Damage>{{0, header(0), "header", "main header"}}));
    const Value end = vevjson::of_type(records, "end").at(0);
    // The members are followed right up to the end marker, so the end is that of the sound archive
    // although its beginning was lost.
    EXPECT_EQ(vevjson::num(end, "end_offset"), static_cast<int64_t>(f.sound.size()));

    // Without --salvage vevtool stops at the first damaged header, after what came before.
    vevkit::write_file(dir.file("f.vev"), vevkit::hand_damaged(f, HandDamage::FLIPPED_HEADER_BYTE));
    RunResult plain = run_vevtool(dir.path(), {"test", "--json", "f.vev"});
    // The same damage gives 1 with --salvage and 2 without, since here the walk could not go on.
    EXPECT_EQ(plain.status, 2);
    const std::vector<Value> stopped = records_of(plain.out);
    // "three" and "four" are sound but lie behind the bad header, so a plain run never reaches
    // them.
    EXPECT_EQ(members_of(stopped), (std::vector<std::string>{"one ok"}));
    EXPECT_EQ(vevjson::of_type(stopped, "error").size(), 1u);

    // Not an archive at all, not even with --salvage.
    vevkit::write_file(dir.file("r.vev"), vevkit::random_bytes(3000, 8));
    // Salvage needs at least one thing it can recognise; in random bytes it finds none, and the
    // status is 2, not 1.
    EXPECT_EQ(run_vevtool(dir.path(), {"test", "--salvage", "--json", "r.vev"}).status, 2);
}

// The members after one whose decoding failed keep their indexes, and a pattern
// that selected only the failed one has selected something.
TEST_F(VevtoolSalvage, ADamagedMemberKeepsItsPlace)
{
    TempDir dir;
    vevkit::write_file(dir.file("d.vev"), vevkit::hand_damaged(f, HandDamage::DATA_BROKEN));
    RunResult t = run_vevtool(dir.path(), {"test", "--salvage", "--json", "d.vev"});
    std::vector<int64_t> indexes;
    for (const Value& m : vevjson::of_type(records_of(t.out), "member"))
        indexes.push_back(vevjson::num(m, "index"));
    // The failed member is number 1 and still uses up its index, so those after it are numbered as
    // in a sound archive.
    EXPECT_EQ(indexes, (std::vector<int64_t>{0, 1, 2, 3}));
    // The failure of one member is one error, although it shows both as a member status and as a
    // damage record.
    EXPECT_EQ(vevjson::num(vevjson::of_type(records_of(t.out), "end").at(0), "errors"), 1);

    // The pattern f* selects only "four". "two" is named outright and fails to decode, which must
    // not look like a name that matched nothing.
    RunResult x = run_vevtool(dir.path(), {"extract", "--salvage", "--json", "-o", "out", "d.vev", "two", "f*"});
    EXPECT_EQ(x.status, 1) << x.err;
    EXPECT_EQ(members_of(records_of(x.out)), (std::vector<std::string>{"two damaged", "four ok"}));
    // An empty stderr shows that there was no complaint about an unmatched pattern.
    EXPECT_EQ(x.err, "");
}

TEST_F(VevtoolSalvage, HumanLinesSayWhatWasSkipped)
{
    TempDir dir;
    vevkit::write_file(dir.file("d.vev"), vevkit::hand_damaged(f, HandDamage::FLIPPED_HEADER_BYTE));
    // Built from the layout, so the text stays right if the fixture's sizes change.
    const std::string skipped = "skipped " + std::to_string(header(2) - header(1)) + " bytes at " + hex(header(1)) +
                                " (header CRC)";
    RunResult t = run_vevtool(dir.path(), {"test", "--salvage", "-q", "d.vev"});
    EXPECT_EQ(t.status, 1);
    // With -q the sound members are not mentioned and stdout stays empty; the damage still goes to
    // stderr.
    EXPECT_EQ(t.out, "");
    EXPECT_EQ(t.err, "vevtool: d.vev: " + skipped + "\n");

    // In a listing the stretch has its place between the members.
    RunResult l = run_vevtool(dir.path(), {"list", "--salvage", "d.vev"});
    EXPECT_EQ(l.status, 1);
    EXPECT_EQ(l.err, "");
    // The line breaks on both sides make this match a complete line, so in a listing the text
    // stands alone, without the "vevtool: d.vev:" in front of it.
    const size_t one = l.out.find(" one\n"), at = l.out.find("\n" + skipped + "\n"), three = l.out.find(" three\n");
    // Checked by itself because npos is the largest value and would pass as coming after "one".
    EXPECT_NE(at, std::string::npos) << l.out;
    EXPECT_LT(one, at);
    EXPECT_LT(at, three);

    vevkit::write_file(dir.file("c.vev"), vevkit::hand_damaged(f, HandDamage::CUT_AT_END_MARKER));
    // This damage has no length, so the line names only the place and does not speak of 0 bytes
    // skipped.
    EXPECT_EQ(run_vevtool(dir.path(), {"test", "--salvage", "-q", "c.vev"}).err,
              "vevtool: c.vev: no end marker at " + hex(static_cast<int64_t>(f.extents.end_marker)) + "\n");

    vevkit::write_file(dir.file("b.vev"), vevkit::hand_damaged(f, HandDamage::DATA_BROKEN));
    // Two lines for one fault: the first names the member and why it failed, the second gives the
    // stretch of the file. It says "damaged" and not "skipped", because the data was read and not
    // passed over.
    EXPECT_EQ(run_vevtool(dir.path(), {"test", "--salvage", "-q", "b.vev"}).err,
              "vevtool: b.vev: two: Bad Huffman code\nvevtool: b.vev: damaged " + std::to_string(packed(1)) +
                  " bytes at " + hex(data(1)) + " (Bad Huffman code)\n");
}

// A large member whose data breaks in the middle keeps what was decoded before the
// fault, and never passes for good.
TEST(VevtoolSalvageData, DamagedMemberKeepsWhatWasDecoded)
{
    std::string text;
    // The numbers jump about instead of counting up: 0, 7919, 5831. Each line has at least 26
    // characters, so the text is over 312000 bytes, many times the 26624 that must survive below.
    for (int i = 0; i < 12000; i++)
        text += "record " + std::to_string(i * 7919 % 10007) + " of the long text\n";
    const Bytes content = vevkit::to_bytes(text);
    vevkit::ArchiveLayout layout = vevkit::simple_archive(
        {vevkit::packed_member("long.txt", content, 1), vevkit::stored_member("after", "still here")});
    Bytes archive = vevkit::build_archive(layout);
    const Offsets o = offsets_of(layout);
    // The place is taken in the compressed data: its offset in the archive and half its packed
    // size.
    const size_t middle = static_cast<size_t>(o.data[0]) + layout.members[0].data.size() / 2;
    std::fill_n(archive.begin() + static_cast<std::ptrdiff_t>(middle), 64, 0xFF);
    TempDir dir;
    vevkit::write_file(dir.file("d.vev"), archive);
    RunResult x = run_vevtool(dir.path(), {"extract", "--salvage", "--json", "-o", "out", "d.vev"});
    EXPECT_EQ(x.status, 1);
    const std::vector<std::string> members = members_of(records_of(x.out));
    ASSERT_EQ(members.size(), 2u);
    // The decoder may stop at the overwritten bytes or decode through them to a wrong result, so
    // either status is right. "ok" is not.
    EXPECT_TRUE(members[0] == "long.txt damaged" || members[0] == "long.txt crc_error") << members[0];
    EXPECT_EQ(members[1], "after ok");
    const Bytes written = vevkit::read_file(dir.file("out/long.txt"));
    size_t same = 0;
    // Counts how many bytes agree from the start. Both sizes are tested before either buffer is
    // read, since the file may be shorter or longer than the content.
    while (same < written.size() && same < content.size() && written[same] == content[same])
        same++;
    EXPECT_GE(same, 26624u) << "at least the first window is kept";
    EXPECT_EQ(vevkit::read_file(dir.file("out/after")), vevkit::to_bytes("still here"));
}

// An old copy of a member inside another member's data (cross-linked clusters)
// is told as such and never keeps the name from the member the archive holds.
TEST(VevtoolSalvageData, ACopyInsideAnotherMembersDataNeverDisplacesTheGenuine)
{
    // Built as an archive of its own, so the copy has a header that is valid in every way and only
    // its place gives it away.
    const vevkit::ArchiveLayout old_copy = vevkit::simple_archive({vevkit::stored_member("three", "old three")});
    const Bytes old_bytes = vevkit::build_archive(old_copy);
    const Offsets o = offsets_of(old_copy);
    // Cuts out the member alone, from its header to the end of its data. It is stored, so its data
    // is the 9 characters of "old three".
    const Bytes copy(old_bytes.begin() + o.headers[0], old_bytes.begin() + o.data[0] + 9);
    // The copy goes in by iterators and not as a C string, which would end at the first zero byte
    // of the header.
    const Bytes holder = vevkit::to_bytes(std::string(100, 'a') + std::string(copy.begin(), copy.end()) +
                                          std::string(100, 'b'));
    // "one" is stored, not packed, so the copy stands in the file byte for byte, where a search
    // for headers can meet it.
    vevkit::ArchiveLayout layout = vevkit::simple_archive({vevkit::stored_member("one", holder),
                                                           vevkit::stored_member("two", "two"),
                                                           vevkit::stored_member("three", "new three")});
    // This breaks the header of "two". With a good header there, the walk would go from member to
    // member and never look inside the data of "one".
    layout.members[1].header.header_crc_override = 0;   // the walk scans from inside one's data
    TempDir dir;
    vevkit::write_file(dir.file("x.vev"), vevkit::build_archive(layout));
    RunResult x = run_vevtool(dir.path(), {"extract", "--salvage", "--json", "-o", "out", "x.vev"});
    EXPECT_EQ(x.status, 1);
    const std::vector<Value> members = vevjson::of_type(records_of(x.out), "member");
    // The members are "one", the old "three" and the new one; "two" is lost with its header.
    ASSERT_EQ(members.size(), 3u) << x.out;
    EXPECT_EQ(vevjson::str(members[1], "name"), "three");
    // The value is the index of the member whose data holds the copy, here "one".
    EXPECT_EQ(vevjson::num(members[1], "found_inside"), 0);
    EXPECT_EQ(vevjson::str(members[2], "name"), "three");
    EXPECT_EQ(vevjson::str(members[2], "status"), "ok");
    EXPECT_FALSE(vevjson::has(members[2], "found_inside"));
    // The old copy comes first in the records, yet the file of that name has the new bytes.
    EXPECT_EQ(vevkit::read_file(dir.file("out/three")), vevkit::to_bytes("new three"));
}

// Two sound archives joined in one file: each gets its records, the second's main
// header is no member and writes no file, and the join is no damage.
TEST(VevtoolSalvageData, JoinedArchivesGetRecordsOfTheirOwn)
{
    vevkit::ArchiveLayout second = vevkit::simple_archive({vevkit::stored_member("b.txt", "bb")});
    // The name in the second main header is what would become a file if that header were taken for
    // a member.
    second.main_header.name = "SECOND.VEV";
    Bytes joined = vevkit::build_archive(vevkit::simple_archive({vevkit::stored_member("a.txt", "aaa")}));
    // Taken before the second archive is appended, while the size is still the offset where it
    // will begin.
    const int64_t second_at = static_cast<int64_t>(joined.size());
    const Bytes two = vevkit::build_archive(second);
    joined.insert(joined.end(), two.begin(), two.end());
    TempDir dir;
    vevkit::write_file(dir.file("j.vev"), joined);
    std::filesystem::create_directories(dir.file("out"));
    // A file of that name is already there, and the run has --overwrite=always. If the main header
    // were extracted as a member, this content would be lost.
    vevkit::write_file(dir.file("out/SECOND.VEV"), vevkit::to_bytes("the user's own"));
    RunResult x = run_vevtool(dir.path(), {"extract", "--salvage", "--json", "--overwrite=always", "-o", "out", "j.vev"});
    EXPECT_EQ(x.status, 0) << x.out;
    std::vector<Value> records = records_of(x.out);
    std::vector<std::string> types;
    for (const Value& v : records)
        types.push_back(vevjson::str(v, "type"));
    // The full order of records also rules out a damage record at the join.
    EXPECT_EQ(types, (std::vector<std::string>{"archive", "member", "end", "archive", "member", "end"}));
    // The lines below index up to records[5], so a wrong number has to end the test here.
    ASSERT_EQ(types.size(), 6u);
    // The first archive ends exactly where the second starts, with no gap between them.
    EXPECT_EQ(vevjson::num(records[2], "end_offset"), second_at);
    EXPECT_TRUE(vevjson::flag(records[2], "archive_follows"));
    EXPECT_FALSE(vevjson::has(records[5], "archive_follows"));
    EXPECT_EQ(vevjson::num(records[4], "index"), 0);   // counted within its own archive
    EXPECT_EQ(vevjson::num(records[3], "start_offset"), second_at);
    EXPECT_EQ(vevjson::str(records[3], "name"), "SECOND.VEV");
    EXPECT_EQ(vevjson::num(records[5], "members"), 1);
    EXPECT_EQ(vevkit::read_file(dir.file("out/b.txt")), vevkit::to_bytes("bb"));
    EXPECT_EQ(vevkit::read_file(dir.file("out/SECOND.VEV")), vevkit::to_bytes("the user's own"));
}

// --text=unix converts what decoded whole; what a damaged text member decoded is
// kept as it came, as --text=stored keeps it.
TEST(VevtoolSalvageData, ADamagedTextKeepsItsDecodedBytes)
{
    std::string text;
    for (int i = 0; i < 12000; i++)
        text += "line " + std::to_string(i * 7919 % 10007) + " of a DOS text\r\n";
    vevkit::MemberLayout member = vevkit::packed_member("dos.txt", vevkit::to_bytes(text), 1);
    // Set before the layout is made from the member, so that the built header carries it.
    member.header.file_type = 1;
    vevkit::ArchiveLayout layout = vevkit::simple_archive({member});
    const Bytes sound = vevkit::build_archive(layout);
    const size_t middle = static_cast<size_t>(offsets_of(layout).data[0]) + layout.members[0].data.size() / 2;
    TempDir dir;
    // A stretch of some byte that the decoder stops at, not one it decodes through.
    bool stopped = false;
    // Tries one fill byte after another until the member comes back as "damaged". The loop ends at
    // the first such byte, so d.vev still holds that archive for the extractions below.
    for (int fill = 0; fill < 256 && !stopped; fill++) {
        Bytes archive = sound;
        std::fill_n(archive.begin() + static_cast<std::ptrdiff_t>(middle), 64, static_cast<uint8_t>(fill));
        vevkit::write_file(dir.file("d.vev"), archive);
        RunResult x = run_vevtool(dir.path(), {"test", "--salvage", "--json", "d.vev"});
        stopped = members_of(records_of(x.out)) == std::vector<std::string>{"dos.txt damaged"};
    }
    // If all 256 bytes were decoded through, there is no damaged text to extract and the rest
    // would prove nothing.
    ASSERT_TRUE(stopped);
    for (const char* mode : {"--text=stored", "--text=unix"}) {
        // The prefix "--text=" has 7 characters, so mode + 7 is "stored" or "unix", which serves
        // as the name of the output folder.
        RunResult x = run_vevtool(dir.path(), {"extract", "--salvage", "--json", mode, "-o", mode + 7, "d.vev"});
        EXPECT_EQ(members_of(records_of(x.out)), (std::vector<std::string>{"dos.txt damaged"})) << mode;
    }
    const Bytes stored = vevkit::read_file(dir.file("stored/dos.txt"));
    // Makes sure that a good part of the text was decoded, so the comparison below is not between
    // two empty files.
    EXPECT_GT(stored.size(), 26624u);
    // Every line of this text ends in CR LF, so any conversion would make the unix file shorter
    // than the stored one.
    EXPECT_EQ(vevkit::read_file(dir.file("unix/dos.txt")), stored);
}

// Random damage of every kind: each member whose header and data it left whole is
// extracted byte for byte.
TEST(VevtoolSalvageData, EveryUntouchedMemberComesBack)
{
    std::mt19937 rng(4242);
    TempDir dir;
    size_t untouched = 0, recovered = 0;
    for (int round = 0; round < 120; round++) {
        const vevkit::DamagedArchive a = vevkit::random_damaged_archive(rng);
        SCOPED_TRACE(vevkit::describe(a));
        vevkit::write_file(dir.file("d.vev"), a.damaged);
        const std::string out = "out" + std::to_string(round);
        RunResult x = run_vevtool(dir.path(), {"extract", "--salvage", "--json", "-o", out, "d.vev"});
        // Whatever the damage, the output must still be well-formed records; a parse error ends
        // the test.
        ASSERT_NO_THROW(records_of(x.out));
        // 0 is right where the damage cannot be seen (leading bytes, an extended header's
        // contents), 2 where nothing of the archive is left.
        EXPECT_TRUE(x.status >= 0 && x.status <= 2) << x.status << x.err;
        // untouched, contents and the members of the layout run in parallel: the same index means
        // the same member in each.
        for (size_t i = 0; i < a.untouched.size(); i++) {
            if (!a.untouched[i])
                continue;
            untouched++;
            const std::string path = dir.file(out + "/" + a.layout.members[i].header.name);
            // Existence is asked first, so a missing file is not mistaken for an empty one when
            // the member itself was empty.
            if (exists(path) && vevkit::read_file(path) == a.contents[i])
                recovered++;
            else
                ADD_FAILURE() << a.layout.members[i].header.name << " not recovered";
        }
        // Removes the round's folder, so 120 rounds do not pile up on disk.
        std::filesystem::remove_all(dir.file(out));
    }
    std::printf("vevtool --salvage: %zu of %zu untouched members recovered byte for byte\n", recovered, untouched);
    // Each miss was already reported by name without ending the test, so these totals cover all
    // rounds.
    EXPECT_EQ(recovered, untouched);
    // Guards against damage so heavy that hardly a member is left whole, when the equality above
    // would say little.
    EXPECT_GT(untouched, 300u);
}

// The kept fuzz inputs and the damaged seeds in salvage mode: every record parses,
// each archive ends in one end or error record, and extraction stays in its folder.
// All are listed; those whose members claim little are tested and extracted too.
TEST(VevtoolSalvageData, KeptFuzzInputsInSalvageMode)
{
    std::vector<std::string> inputs;
    for (const char* folder : {"fuzz/corpus", "fuzz/corpus-salvage", "fuzz/corpus-salvage-found", "fuzz/regressions"}) {
        const std::string root = std::string(DEDED_SOURCE_DIR) + "/" + folder;
        for (const auto& entry : std::filesystem::directory_iterator(root))
            if (entry.is_regular_file())
                inputs.push_back(entry.path().string());
    }
    // The order in which a directory is read is unspecified; sorting gives each run the same order
    // and the same numbered output folders.
    std::sort(inputs.begin(), inputs.end());
    ASSERT_GT(inputs.size(), 100u);
    // Filled by the list round, then used by the test round and the extractions, so the members of
    // costly inputs are never decoded.
    std::vector<std::string> cheap;
    for (const char* command : {"list", "test"}) {
        // Bound while cheap is still empty, so in the first round it keeps meaning all inputs,
        // even after ended_archives has filled cheap.
        const std::vector<std::string>& run_on = cheap.empty() ? inputs : cheap;
        std::vector<std::string> args = {command, "--salvage", "--json", "--jobs=6"};
        args.insert(args.end(), run_on.begin(), run_on.end());
        RunResult r = run_vevtool("/", args);
        EXPECT_TRUE(r.status == 0 || r.status == 1 || r.status == 2) << command << r.status;
        std::vector<Value> records;
        ASSERT_NO_THROW(records = records_of(r.out)) << command;
        const bool first = cheap.empty();
        // 4 << 20 is 4194304. Only the first round hands over cheap to be filled; in the second,
        // run_on is cheap itself and must not change under the call. The count must equal the
        // number of inputs in either round.
        EXPECT_EQ(ended_archives(records, 4 << 20, first ? &cheap : nullptr), run_on.size()) << command;
        // Also needed for the second round: with cheap empty, it would run test on every input.
        ASSERT_GT(cheap.size(), 100u);
    }
    TempDir dir;
    for (size_t i = 0; i < cheap.size(); i++) {
        // Each input gets its own folder, and --overwrite=rename settles clashes between names
        // within one archive. Only the records are checked here, as any status may be right for
        // such input.
        RunResult r = run_vevtool(dir.path(), {"extract", "--salvage", "--json", "--overwrite=rename", "-o",
                                               "out" + std::to_string(i), cheap[i]});
        ASSERT_NO_THROW(records_of(r.out)) << cheap[i];
    }
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename().string().rfind("out", 0), 0u) << entry.path();
}

}  // namespace
