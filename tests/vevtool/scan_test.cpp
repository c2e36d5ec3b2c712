// vevtool scan over blobs put together from sound and damaged archives and random
// bytes, with every offset known; and --offset and --search-limit, which read one
// archive of such a blob.
#include <gtest/gtest.h>

#include <random>

#include "vevtool_support.h"

namespace {

using namespace vevtest;
using vevjson::Value;
using vevkit::ArchiveLayout;

// Stored, packed and stored again, each member's content drawn from its own seed (seed, seed + 1,
// seed + 2), so that archives of seeds 1 and 7 differ in bytes and in name: A1.VEV and A7.VEV. The
// last member is stored with 400 bytes, which leaves room for a test to cut inside its data.
ArchiveLayout three_members(uint32_t seed)
{
    ArchiveLayout a = vevkit::simple_archive({vevkit::stored_member("one.txt", vevkit::text_like(300, seed)),
                                              vevkit::packed_member("two.txt", vevkit::text_like(2000, seed + 1), 1),
                                              vevkit::stored_member("three.bin", vevkit::random_bytes(400, seed + 2))});
    a.main_header.name = "A" + std::to_string(seed) + ".VEV";
    return a;
}

// "kind start end members verdict" per record; "gap start end" for gaps.
std::vector<std::string> stretches_of(const std::vector<Value>& records)
{
    // Keeps the order of the records, so a comparison with the expected rows also checks that
    // stretches come in file order. The other record types, such as the closing "end", are
    // skipped. The text must match what row() builds, character for character.
    std::vector<std::string> out;
    for (const Value& v : records) {
        const std::string type = vevjson::str(v, "type");
        if (type != "archive" && type != "fragment" && type != "gap")
            continue;
        std::string row = type + " " + std::to_string(vevjson::num(v, "start_offset")) + " " +
                          std::to_string(vevjson::num(v, "end_offset"));
        // A gap has neither a member count nor a verdict, so its row stops after the offsets.
        if (type != "gap")
            row += " " + std::to_string(vevjson::num(v, "members")) + " " + vevjson::str(v, "verdict");
        out.push_back(row);
    }
    return out;
}

// The expected side of stretches_of: row("archive", 0, 900, 3, "complete") gives "archive 0 900 3
// complete". The default of -1 leaves out count and verdict, as gaps need; 0 can't mean that,
// because an archive without members is a valid row.
std::string row(const std::string& kind, int64_t start, int64_t end, int members = -1, const char* verdict = "")
{
    std::string r = kind + " " + std::to_string(start) + " " + std::to_string(end);
    if (members >= 0)
        r += " " + std::to_string(members) + " " + verdict;
    return r;
}

// Takes its own copy, so the caller's archive stays whole for the next case. size must not exceed
// the length of b: resize would then pad with zero bytes instead of cutting.
Bytes cut(Bytes b, int64_t size)
{
    b.resize(static_cast<size_t>(size));
    return b;
}

TEST(VevtoolScan, FindsEachStretchWithItsExactOffsets)
{
    const ArchiveLayout a = three_members(1);
    const Bytes sound = vevkit::build_archive(a);
    // Computed from the layout and not from a scan, so the expected offsets don't depend on the
    // tool under test.
    const Offsets o = offsets_of(a);
    const int64_t n = static_cast<int64_t>(sound.size());
    const Bytes b = vevkit::build_archive(three_members(7));
    const int64_t nb = static_cast<int64_t>(b.size());
    const Bytes junk = vevkit::random_bytes(700, 3);

    Bytes main_flipped = sound;
    main_flipped[10] ^= 0x01;   // the main header's date: its CRC fails
    // Damage in the second member's header. The first archive then ends at headers[1] with one
    // member, the damaged header and its data become a gap, and the third member is found again as
    // a fragment of its own.
    Bytes member_flipped = sound;
    member_flipped[static_cast<size_t>(o.headers[1]) + 12] ^= 0x01;
    // Cut inside the last member's data, and the next archive written on at once.
    const int64_t cut_at = o.data[2] + 100;

    // No members at all: a main header followed directly by the end marker, which must still count
    // as a complete archive.
    ArchiveLayout empty = vevkit::simple_archive({});
    const Bytes no_members = vevkit::build_archive(empty);
    // Stored, not packed, so the inner archive's bytes lie unchanged in the outer one's data. A
    // scan that searched member data would report a second archive here.
    ArchiveLayout outer = vevkit::simple_archive({vevkit::stored_member("inner.vev", sound)});
    const Bytes nested = vevkit::build_archive(outer);
    // The header signature followed by a size of zero, which is how an archive ends. With no
    // archive before it, it has to fall into the gap: 700 random bytes and these 4 make one gap up
    // to 704.
    const Bytes lone_end_marker = {0x60, 0xEA, 0x00, 0x00};

    // The status follows the worst stretch: 0 when each archive is complete, 1 when one is broken
    // or truncated or there is a fragment, even one whose own verdict is "complete", and 3 when
    // neither an archive nor a fragment was found. Gaps alone don't raise it. Rows touch each
    // other and cover the file from 0 to its size, so each end offset is the next start.
    const struct {
        const char* what;
        Bytes file;
        std::vector<std::string> stretches;
        int status;
    } cases[] = {
        {"an archive alone", sound, {row("archive", 0, n, 3, "complete")}, 0},
        {"among random bytes", vevkit::concat({junk, sound, junk}),
         {row("gap", 0, 700), row("archive", 700, 700 + n, 3, "complete"), row("gap", 700 + n, 1400 + n)}, 0},
        {"two joined", vevkit::concat({sound, b}),
         {row("archive", 0, n, 3, "complete"), row("archive", n, n + nb, 3, "complete")}, 0},
        {"an archive without members", vevkit::concat({junk, no_members}),
         {row("gap", 0, 700), row("archive", 700, 700 + static_cast<int64_t>(no_members.size()), 0, "complete")}, 0},
        {"an archive stored in a member is part of it", nested,
         {row("archive", 0, static_cast<int64_t>(nested.size()), 1, "complete")}, 0},
        {"a damaged main header leaves a fragment", main_flipped,
         {row("gap", 0, o.headers[0]), row("fragment", o.headers[0], n, 3, "complete")}, 1},
        {"a damaged member header breaks the chain", member_flipped,
         {row("archive", 0, o.headers[1], 1, "broken"), row("gap", o.headers[1], o.headers[2]),
          row("fragment", o.headers[2], n, 1, "complete")}, 1},
        {"the file ends in a member", cut(sound, cut_at), {row("archive", 0, cut_at, 3, "truncated")}, 1},
        {"the file ends in a header", cut(sound, o.headers[2] + 5),
         {row("archive", 0, o.headers[2] + 5, 2, "truncated")}, 1},
        {"an archive begins inside the last member of one cut short", vevkit::concat({cut(sound, cut_at), b}),
         {row("archive", 0, cut_at, 3, "truncated"), row("archive", cut_at, cut_at + nb, 3, "complete")}, 1},
        // The zero word that ends a header's extended headers cut in two: the next
        // archive's bytes read as their sizes, which run off the end of the file.
        {"the next archive right after a cut main header", vevkit::concat({cut(sound, o.headers[0] - 1), b}),
         {row("archive", 0, o.headers[0] - 2, 0, "truncated"), row("gap", o.headers[0] - 2, o.headers[0] - 1),
          row("archive", o.headers[0] - 1, o.headers[0] - 1 + nb, 3, "complete")}, 1},
        {"the next archive right after a cut member header", vevkit::concat({cut(sound, o.data[1] - 1), b}),
         {row("archive", 0, o.data[1] - 2, 1, "truncated"), row("gap", o.data[1] - 2, o.data[1] - 1),
          row("archive", o.data[1] - 1, o.data[1] - 1 + nb, 3, "complete")}, 1},
        {"random bytes and an end marker that ends the file", vevkit::concat({junk, lone_end_marker}),
         {row("gap", 0, 704)}, 3},
        {"an empty file", {}, {}, 3},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        vevkit::write_file(dir.file("blob"), c.file);
        RunResult r = run_vevtool(dir.path(), {"scan", "--json", "blob"});
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, c.status);
        // records_of also holds each line to the JSON schema and throws on a violation, which
        // fails the test.
        const std::vector<Value> records = records_of(r.out);
        EXPECT_EQ(stretches_of(records), c.stretches);
        // back() on an empty vector is undefined, so this has to stop the test first. Even the
        // empty file must give a record, the closing "end".
        ASSERT_FALSE(records.empty());
        const Value& end = records.back();
        EXPECT_EQ(vevjson::str(end, "type"), "end");
        EXPECT_EQ(vevjson::num(end, "file_size"), static_cast<int64_t>(c.file.size()));
        // The totals of the end record are checked against the records of the same run, so a
        // miscount shows even where the stretches are right.
        EXPECT_EQ(vevjson::num(end, "archives"), static_cast<int64_t>(vevjson::of_type(records, "archive").size()));
        EXPECT_EQ(vevjson::num(end, "fragments"), static_cast<int64_t>(vevjson::of_type(records, "fragment").size()));
    }
}

// Many archives of random shapes, joined or among random bytes: each found exactly.
TEST(VevtoolScan, FindsEverySoundArchiveOfASeededBlob)
{
    // A fixed seed makes the blob the same on each run, so a failure can be repeated. Adding,
    // dropping or reordering a draw from rng changes all archives after it.
    std::mt19937 rng(11);
    Bytes blob;
    std::vector<std::string> expected;
    for (uint32_t i = 0; i < 40; i++) {
        // About one archive in three follows the previous one directly; the others have 1 to 5000
        // random bytes before them. A length of 0 must add no row, since an empty gap is not
        // reported.
        const size_t junk = rng() % 3 == 0 ? 0 : rng() % 5000 + 1;
        if (junk > 0) {
            // The row goes in before the bytes do: blob.size() is the start of the gap only until
            // the insert below. The archive's row further down relies on the same order.
            expected.push_back(row("gap", static_cast<int64_t>(blob.size()), static_cast<int64_t>(blob.size() + junk)));
            const Bytes garbage = vevkit::random_bytes(junk, 100 + i);
            blob.insert(blob.end(), garbage.begin(), garbage.end());
        }
        std::vector<vevkit::MemberLayout> members;
        // 0 to 3 members, so archives without members turn up among the others.
        const int count = static_cast<int>(rng() % 4);
        for (int m = 0; m < count; m++) {
            const std::string name = "m" + std::to_string(m);
            // Even members are stored and may be empty (0 to 2999 bytes); odd ones are packed from
            // 1 to 9000 bytes. As m stays below 3, only m = 1 reaches packed_member, and its last
            // argument is therefore 1.
            members.push_back(m % 2 == 0 ? vevkit::stored_member(name, vevkit::random_bytes(rng() % 3000, i * 8 + m))
                                         : vevkit::packed_member(name, vevkit::text_like(rng() % 9000 + 1, i), m));
        }
        const Bytes archive = vevkit::build_archive(vevkit::simple_archive(members));
        expected.push_back(row("archive", static_cast<int64_t>(blob.size()),
                               static_cast<int64_t>(blob.size() + archive.size()), count, "complete"));
        blob.insert(blob.end(), archive.begin(), archive.end());
    }
    TempDir dir;
    vevkit::write_file(dir.file("blob"), blob);
    RunResult r = run_vevtool(dir.path(), {"scan", "--json", "blob"});
    // Gaps between sound archives leave the status at 0.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(stretches_of(records_of(r.out)), expected);
}

TEST(VevtoolScan, TableAndStatusOverSeveralFiles)
{
    TempDir dir;
    const ArchiveLayout a = three_members(1);
    const int64_t n = static_cast<int64_t>(vevkit::build_archive(a).size());
    vevkit::write_file(dir.file("blob"), vevkit::concat({vevkit::random_bytes(700, 3), vevkit::build_archive(a)}));
    vevkit::write_file(dir.file("junk"), vevkit::random_bytes(100, 4));

    RunResult r = run_vevtool(dir.path(), {"scan", "blob", "missing", "junk"});
    // The end offset depends on the size of the built archive, so this row is formatted at run
    // time, with the end right-aligned in 10 columns as in the heading. The cast makes the
    // argument fit %lld where int64_t is a plain long.
    char archive_line[128];
    std::snprintf(archive_line, sizeof archive_line, "       700 %10lld archive        3 complete  A1.VEV\n",
                  static_cast<long long>(700 + n));
    const std::string heading = "     Start        End Kind     Members Verdict   Name\n"
                                "---------- ---------- -------- ------- --------- ----\n";
    // The unreadable file leaves no trace in the output: the heading for junk follows the first
    // file's totals after one blank line, and the error goes to stderr alone.
    EXPECT_EQ(r.out, "Scan: blob\n" + heading + "         0        700 gap\n" + archive_line +
                         "1 archive(s), 0 fragment(s) in " + std::to_string(700 + n) + " bytes\n" +
                         "\nScan: junk\n" + heading + "         0        100 gap\n" +
                         "0 archive(s), 0 fragment(s) in 100 bytes\n");
    EXPECT_EQ(r.err, "vevtool: missing: Can't open: No such file or directory\n");
    EXPECT_EQ(r.status, 3);   // the highest: junk holds nothing, missing could not be read

    RunResult j = run_vevtool(dir.path(), {"scan", "--json", "missing", "blob"});
    // Without junk, the failed open decides: 2 for missing outweighs 0 for blob, and the scan
    // still goes on to the second file.
    EXPECT_EQ(j.status, 2);
    const std::vector<Value> records = records_of(j.out);
    ASSERT_FALSE(records.empty());
    // With --json the failure is a record in the output, in the place of its file on the command
    // line.
    EXPECT_EQ(vevjson::str(records[0], "type"), "error");
    EXPECT_EQ(vevjson::str(records[0], "path"), "missing");

    // From a pipe, the same stretches.
    vevkit::RunOptions from_pipe;
    // A pipe can't be sought in, so the scan has to find the same offsets from bytes that it reads
    // once, in order.
    from_pipe.stdin_pipe = true;
    from_pipe.stdin_bytes = text_of(dir.file("blob"));
    RunResult p = run_vevtool(dir.path(), {"scan", "--json", "-"}, from_pipe);
    EXPECT_EQ(p.status, 0);
    EXPECT_EQ(stretches_of(records_of(p.out)), stretches_of(records_of(run_vevtool(dir.path(), {"scan", "--json", "blob"}).out)));
}

// The main header's name is read in the --names code page, as the other commands read it.
TEST(VevtoolScan, ArchiveNamesFollowTheCodePage)
{
    TempDir dir;
    ArchiveLayout a = three_members(1);
    // One byte that the two code pages read differently: 0x84 is U+00E4 in cp437 (UTF-8 C3 A4) and
    // U+201E in cp1252 (UTF-8 E2 80 9E). The hex escape ends at R because that is no hex digit; a
    // letter from A to F there would become part of it.
    a.main_header.name = "B\x84R.VEV";
    put_archive(dir, "blob", a);
    const struct {
        const char* names;
        std::string name;
        std::string encoding;
    } cases[] = {{"--names=cp437", "B\xC3\xA4R.VEV", "cp437"}, {"--names=cp1252", "B\xE2\x80\x9ER.VEV", "cp1252"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.names);
        RunResult r = run_vevtool(dir.path(), {"scan", "--json", c.names, "blob"});
        const std::vector<Value> archives = vevjson::of_type(records_of(r.out), "archive");
        ASSERT_EQ(archives.size(), 1u);
        EXPECT_EQ(vevjson::str(archives[0], "name"), c.name);
        EXPECT_EQ(vevjson::str(archives[0], "name_encoding"), c.encoding);
        // name_bytes carries the name as stored, so it is the same whichever code page was chosen.
        EXPECT_EQ(vevjson::from_base64(vevjson::str(archives[0], "name_bytes")), "B\x84R.VEV");
    }
}

// Two archives and bytes before them: --offset reads either, --search-limit moves
// the window that the search for the first looks in.
TEST(VevtoolScan, OffsetAndSearchLimitChooseTheArchive)
{
    TempDir dir;
    const int64_t lead = 600000;   // beyond the usual window
    const Bytes first = vevkit::build_archive(three_members(1));
    // One member with a name that the first archive lacks, so the member list alone tells which of
    // the two was read.
    ArchiveLayout second_layout = vevkit::simple_archive({vevkit::stored_member("second.txt", std::string("2nd"))});
    const Bytes second = vevkit::build_archive(second_layout);
    const int64_t at_second = lead + static_cast<int64_t>(first.size());
    vevkit::write_file(dir.file("blob"), vevkit::concat({vevkit::random_bytes(static_cast<size_t>(lead), 5), first, second}));

    auto names = [](const RunResult& r) {
        std::vector<std::string> out;
        for (const Value& v : vevjson::of_type(records_of(r.out), "member"))
            out.push_back(vevjson::str(v, "name"));
        return out;
    };
    // Start of the first archive record, or -2 when the run gave none; no real offset is negative,
    // so the cases can use -2 to expect that nothing was read.
    auto start = [](const RunResult& r) {
        const std::vector<Value> heads = vevjson::of_type(records_of(r.out), "archive");
        return heads.empty() ? int64_t{-2} : vevjson::num(heads[0], "start_offset");
    };
    const std::vector<std::string> of_first = {"one.txt", "two.txt", "three.bin"};
    const std::vector<std::string> of_second = {"second.txt"};

    // The limit is exclusive: the first archive begins at 600000, so a limit of 600000 misses it
    // and 600001 finds it. An --offset has to hit the header itself, except with --salvage, which
    // searches onward from it: at_second - 5 lies just before the first archive's 4-byte end
    // marker, and the second archive is still the one found.
    const struct {
        std::vector<std::string> args;
        int status;
        int64_t start;
        std::vector<std::string> members;
    } cases[] = {
        {{"list"}, 2, -2, {}},
        {{"list", "--search-limit=1M"}, 0, lead, of_first},
        {{"list", "--search-limit=600000"}, 2, -2, {}},   // the signature must begin before the limit
        {{"list", "--search-limit=600001"}, 0, lead, of_first},
        {{"list", "--offset=" + std::to_string(at_second)}, 0, at_second, of_second},
        {{"test", "--offset=" + std::to_string(lead)}, 0, lead, of_first},
        {{"list", "--salvage", "--offset=" + std::to_string(at_second)}, 0, at_second, of_second},
        // The salvage's search starts there, past the first archive's end marker.
        {{"list", "--salvage", "--offset=" + std::to_string(at_second - 5)}, 0, at_second, of_second},
    };
    for (const auto& c : cases) {
        // A copy, as the table is const. The two words pushed here also make args[1] exist for the
        // plain "list" case, so the trace has to come after them.
        std::vector<std::string> args = c.args;
        args.push_back("--json");
        args.push_back("blob");
        SCOPED_TRACE(args[1]);
        RunResult r = run_vevtool(dir.path(), args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(start(r), c.start);
        EXPECT_EQ(names(r), c.members);
    }

    // Here the offset is a word of its own, not joined with "=" as above, so both spellings are
    // covered.
    RunResult x = run_vevtool(dir.path(), {"extract", "-o", "out", "--offset", std::to_string(at_second), "blob"});
    EXPECT_EQ(x.status, 0);
    EXPECT_EQ(text_of(dir.file("out/second.txt")), "2nd");
    // Extraction from an offset must leave the archive before it alone.
    EXPECT_FALSE(exists(dir.file("out/one.txt")));

    // An offset where no header begins is no archive: no search from there.
    const struct {
        int64_t offset;
        std::string message;
    } misses[] = {{lead + 1, "not a VEV archive header"}, {at_second + 1000, "past the end of the file"}};
    // One byte into the first header there is no signature, and the second archive, with its
    // single 3-byte member, ends well before 1000 bytes. Both must fail with status 2, though a
    // sound archive lies further on in the first case.
    for (const auto& m : misses) {
        RunResult r = run_vevtool(dir.path(), {"list", "--json", "--offset=" + std::to_string(m.offset), "blob"});
        EXPECT_EQ(r.status, 2);
        const std::vector<Value> errors = vevjson::of_type(records_of(r.out), "error");
        ASSERT_EQ(errors.size(), 1u);
        // The error names the offset asked for, not one where something else was found.
        EXPECT_EQ(vevjson::num(errors[0], "offset"), m.offset);
        EXPECT_EQ(vevjson::str(errors[0], "message"), m.message);
    }
}

}  // namespace
