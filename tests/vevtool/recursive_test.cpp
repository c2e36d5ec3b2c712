// --recursive: archives inside archives listed, tested and extracted, each read
// right after the member that holds it; the chain of containers in the records;
// the depth, byte and ratio limits that stop a branch and not the run.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "vevtool_support.h"

namespace {

using namespace vevtest;
using vevjson::Value;
using vevkit::ArchiveLayout;
using vevkit::packed_member;
using vevkit::simple_archive;
using vevkit::stored_member;

Bytes archive_bytes(const std::vector<vevkit::MemberLayout>& members)
{
    return vevkit::build_archive(simple_archive(members));
}

// outer.vev: a note, sub/inner.vev holding a large member and deep.vev (packed), an
// archive behind other bytes (found as a file's main header is), and bytes that
// begin like a header but are none.
void put_nested(const TempDir& dir)
{
    // A folder entry: made inside the inner archive's folder too.
    vevkit::MemberLayout folder = stored_member("empty", "");
    folder.header.file_type = 3;
    const Bytes deep = archive_bytes({folder, stored_member("z.txt", "deepest")});
    // More than a test keeps in memory: the inner archive waits in a temporary file.
    const Bytes inner = archive_bytes({stored_member("a.txt", vevkit::random_bytes(1200 << 10, 1)), packed_member("deep.vev", deep, 2)});
    const Bytes sfx = vevkit::concat({vevkit::random_bytes(300, 2), archive_bytes({stored_member("s.txt", "behind")})});
    Bytes fake = vevkit::to_bytes("\x60\xEA\x21\x00 no header at all");
    put_archive(dir, "outer.vev",
                simple_archive({stored_member("notes.txt", "top"), stored_member("sub/inner.vev", inner),
                                stored_member("sfx.bin", sfx), stored_member("fake.vev", fake)}));
}

// "path:type" of each record, with its containers before it: "outer.vev>sub/inner.vev|a.txt:member".
std::vector<std::string> outline(const std::vector<Value>& records)
{
    std::vector<std::string> lines;
    for (const Value& r : records) {
        std::string line;
        if (vevjson::has(r, "containers")) {
            for (const Value& c : vevjson::at(r, "containers").items)
                line += c.text + ">";
        }
        const std::string type = vevjson::str(r, "type");
        if (type == "member")
            line += "|" + vevjson::str(r, "name");
        else if (type != "end")
            line += vevjson::str(r, "path");
        lines.push_back(line + ":" + type);
    }
    return lines;
}

TEST(VevtoolRecursive, InnerArchivesFollowTheirMemberWithTheirChainInEveryCommand)
{
    TempDir dir;
    put_nested(dir);
    // Archive paths are the extracted files for extract, the members' names otherwise.
    struct Case {
        std::vector<std::string> args;
        std::string inner, deep, sfx;
    };
    const Case cases[] = {
        {{"list"}, "sub/inner.vev", "deep.vev", "sfx.bin"},
        {{"test"}, "sub/inner.vev", "deep.vev", "sfx.bin"},
        {{"extract", "-o", "out"}, "sub/inner.vev", "sub/inner.vev.d/deep.vev", "sfx.bin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        std::filesystem::remove_all(dir.file("out"));
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--json", "--recursive", "--jobs=1", "outer.vev"});
        const RunResult r = run_vevtool(dir.path(), args);
        EXPECT_EQ(r.status, 0) << r.err << r.out;
        EXPECT_EQ(r.err, "");
        const std::string o = "outer.vev>", i = o + c.inner + ">";
        const std::vector<std::string> expected = {
            "outer.vev:archive",
            "|notes.txt:member",
            "|sub/inner.vev:member",
            o + c.inner + ":archive",
            o + "|a.txt:member",
            o + "|deep.vev:member",
            i + c.deep + ":archive",
            i + "|empty:member",
            i + "|z.txt:member",
            i + ":end",
            o + ":end",
            "|sfx.bin:member",
            o + c.sfx + ":archive",
            o + "|s.txt:member",
            o + ":end",
            "|fake.vev:member",
            ":end",
        };
        EXPECT_EQ(outline(records_of(r.out)), expected) << r.out;

        // The same records, byte for byte, on many threads.
        args[args.size() - 2] = "--jobs=6";
        std::filesystem::remove_all(dir.file("out"));
        const RunResult many = run_vevtool(dir.path(), args);
        EXPECT_EQ(many.out, r.out);
        EXPECT_EQ(many.status, 0);
    }
    // Each member's folder beside its file, which stays as it was.
    EXPECT_EQ(text_of(dir.file("out/sub/inner.vev.d/deep.vev.d/z.txt")), "deepest");
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("out/sub/inner.vev.d/deep.vev.d/empty")));
    EXPECT_FALSE(exists(dir.file("out/empty")));
    EXPECT_EQ(text_of(dir.file("out/sfx.bin.d/s.txt")), "behind");
    EXPECT_EQ(vevkit::read_file(dir.file("out/sub/inner.vev.d/a.txt")), vevkit::random_bytes(1200 << 10, 1));
    EXPECT_TRUE(exists(dir.file("out/sub/inner.vev")));
    EXPECT_FALSE(exists(dir.file("out/fake.vev.d")));

    // Without --recursive nothing changes.
    const RunResult plain = run_vevtool(dir.path(), {"test", "--json", "outer.vev"});
    EXPECT_EQ(outline(records_of(plain.out)).size(), 6u);
    EXPECT_EQ(plain.out.find("containers"), std::string::npos);
}

TEST(VevtoolRecursive, TextLinesNameTheChainAndTheArchiveTheyAreIn)
{
    TempDir dir;
    const Bytes inner = archive_bytes({stored_member("x.txt", "1")});
    Bytes bad = inner;
    bad[bad.size() - 5] ^= 1;   // x.txt's one byte: a CRC error inside
    put_archive(dir, "t.vev",
                simple_archive({stored_member("in.vev", inner), stored_member("bad.vev", bad), stored_member("after.txt", "2")}));
    const RunResult r = run_vevtool(dir.path(), {"test", "--recursive", "t.vev"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              "Archive: t.vev\n"
              "ok          in.vev\n"
              "\nArchive: t.vev > in.vev\n"
              "ok          x.txt\n"
              "\nArchive: t.vev\n"
              "ok          bad.vev\n"
              "\nArchive: t.vev > bad.vev\n"
              "\nArchive: t.vev\n"
              "ok          after.txt\n");
    EXPECT_EQ(r.err, "vevtool: t.vev > bad.vev: x.txt: CRC-32 differs\n");
}

// A large member is looked into from its first bytes, kept in memory: only an
// archive needs a temporary file, here in a TMPDIR that cannot be made.
TEST(VevtoolRecursive, OnlyALargeArchiveNeedsATemporaryFile)
{
    TempDir dir;
    const Bytes big = vevkit::random_bytes(1536 << 10, 4);
    const Bytes inner = archive_bytes({stored_member("big.bin", big)});
    put_archive(dir, "l.vev", simple_archive({stored_member("big.bin", big), stored_member("big.vev", inner),
                                              stored_member("small.vev", archive_bytes({stored_member("s", "1")}))}));
    const char* kept = std::getenv("TMPDIR");
    const std::string before = kept != nullptr ? kept : "";
    setenv("TMPDIR", dir.file("missing").c_str(), 1);
    const RunResult r = run_vevtool(dir.path(), {"test", "--json", "--recursive", "l.vev"});
    if (kept != nullptr)
        setenv("TMPDIR", before.c_str(), 1);
    else
        unsetenv("TMPDIR");
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> got;
    for (const Value& m : vevjson::of_type(records_of(r.out), "member"))
        got.push_back(vevjson::str(m, "name") + " " + vevjson::str(m, "status") +
                      (vevjson::has(m, "reason") ? " " + vevjson::str(m, "reason") : ""));
    const std::vector<std::string> expected = {"big.bin ok", "big.vev ok not looked into: No such file or directory",
                                               "small.vev ok", "s ok"};
    EXPECT_EQ(got, expected) << r.out;
}

// --offset and --search-limit tell where the named archive's main header is:
// an archive inside is found in its member's bytes as usual.
TEST(VevtoolRecursive, OffsetAndSearchLimitTellOfTheNamedArchiveOnly)
{
    TempDir dir;
    ArchiveLayout inner = simple_archive({stored_member("x", "1")});
    inner.leading = vevkit::random_bytes(200, 8);
    ArchiveLayout outer = simple_archive({stored_member("in.vev", vevkit::build_archive(inner))});
    outer.leading = vevkit::random_bytes(100, 7);
    put_archive(dir, "o.vev", outer);
    for (const char* option : {"--offset=100", "--search-limit=101"}) {
        SCOPED_TRACE(option);
        const RunResult r = run_vevtool(dir.path(), {"test", "--json", "--recursive", option, "o.vev"});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(vevjson::of_type(records_of(r.out), "end").size(), 2u);
    }
}

// A chain of archives, each holding the next; the innermost holds leaf.txt.
Bytes chain_of(int levels)
{
    Bytes archive = archive_bytes({stored_member("leaf.txt", "leaf")});
    for (int level = levels - 1; level >= 1; level--)
        archive = archive_bytes({stored_member("level" + std::to_string(level) + ".vev", archive)});
    return archive;
}

TEST(VevtoolRecursive, TheDepthLimitStopsOnlyThatBranch)
{
    TempDir dir;
    // A chain ten archives deep beside a good member: the default limit reads eight below the top.
    vevkit::write_file(dir.file("chain.vev"), chain_of(10));
    put_archive(dir, "both.vev", simple_archive({stored_member("c.vev", chain_of(4)), stored_member("after.txt", "ok")}));
    struct Case {
        std::string limit;   // empty: the default
        std::string archive;
        size_t archives_read;   // archive records
        std::string limited;    // the path the limit record names
    };
    const Case cases[] = {
        {"", "chain.vev", 9, "level9.vev"},
        {"--depth-limit=2", "both.vev", 3, "level2.vev"},
        {"--depth-limit=0", "both.vev", 1, "c.vev"},
        {"--depth-limit=4", "both.vev", 5, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit + " " + c.archive);
        std::vector<std::string> args = {"test", "--json", "--recursive", c.archive};
        if (!c.limit.empty())
            args.push_back(c.limit);
        const RunResult r = run_vevtool(dir.path(), args);
        const std::vector<Value> records = records_of(r.out);
        EXPECT_EQ(vevjson::of_type(records, "archive").size(), c.archives_read);
        const std::vector<Value> limits = vevjson::of_type(records, "limit");
        if (c.limited.empty()) {
            EXPECT_EQ(r.status, 0);
            EXPECT_TRUE(limits.empty());
            continue;
        }
        EXPECT_EQ(r.status, 1);
        ASSERT_EQ(limits.size(), 1u) << r.out;
        EXPECT_EQ(vevjson::str(limits[0], "path"), c.limited);
        EXPECT_EQ(vevjson::str(limits[0], "limit"), "depth");
        EXPECT_EQ(vevjson::at(limits[0], "containers").items.size(), c.archives_read);
        // Every archive begun still ends, and the members after the branch are read.
        EXPECT_EQ(vevjson::of_type(records, "end").size(), c.archives_read);
        if (c.archive == "both.vev") {
            EXPECT_EQ(vevjson::str(records[records.size() - 2], "name"), "after.txt");
        }
    }
}

// A bomb: each level holds copies of the one below, packed; the bottom holds
// zeros. 4 x 4 x 4 copies of 256 KiB: 16 MiB from a few KiB.
Bytes bomb()
{
    Bytes level = archive_bytes({packed_member("zeros", Bytes(256 << 10, 0), 1)});
    for (int depth = 0; depth < 3; depth++) {
        std::vector<vevkit::MemberLayout> copies;
        for (int i = 0; i < 4; i++)
            copies.push_back(packed_member("copy" + std::to_string(i) + ".vev", level, 1));
        level = archive_bytes(copies);
    }
    return level;
}

// Bytes of the regular files under root.
uint64_t bytes_under(const std::string& root)
{
    uint64_t total = 0;
    for (const std::string& path : files_under(root))
        total += std::filesystem::file_size(root + "/" + path);
    return total;
}

TEST(VevtoolRecursive, ByteAndRatioLimitsStopABombBranchByBranch)
{
    TempDir dir;
    const Bytes b = bomb();
    vevkit::write_file(dir.file("bomb.vev"), b);
    struct Case {
        std::string option;
        const char* limit;
        uint64_t most;   // bytes the inner archives' members may give
    };
    const Case cases[] = {
        {"--bytes-limit=1M", "bytes", 1 << 20},
        {"--ratio-limit=20", "ratio", 20 * b.size()},
    };
    for (const Case& c : cases) {
        for (const char* command : {"test", "extract"}) {
            SCOPED_TRACE(c.option + " " + command);
            std::filesystem::remove_all(dir.file("out"));
            std::vector<std::string> args = {command, "--json", "--recursive", c.option, "bomb.vev"};
            if (std::string(command) == "extract")
                args.insert(args.begin() + 1, {"-o", "out"});
            const RunResult r = run_vevtool(dir.path(), args);
            EXPECT_EQ(r.status, 1) << r.err;
            const std::vector<Value> records = records_of(r.out);
            uint64_t given = 0;
            for (const Value& m : vevjson::of_type(records, "member")) {
                if (vevjson::has(m, "containers"))
                    given += static_cast<uint64_t>(vevjson::num(m, "original_size"));
                EXPECT_EQ(vevjson::str(m, "status"), "ok");
            }
            EXPECT_LE(given, c.most);
            EXPECT_GT(given, c.most / 4);
            const std::vector<Value> limits = vevjson::of_type(records, "limit");
            ASSERT_FALSE(limits.empty());
            for (const Value& l : limits)
                EXPECT_EQ(vevjson::str(l, "limit"), c.limit);
            // The run itself went to its end.
            EXPECT_EQ(vevjson::str(records.back(), "type"), "end");
            EXPECT_FALSE(vevjson::has(records.back(), "containers"));
            if (std::string(command) == "extract") {
                EXPECT_LE(bytes_under(dir.file("out")), c.most + b.size());
                EXPECT_EQ(temporaries_under(dir.path()), std::vector<std::string>{});
            }
            // One thread or many: the same records.
            args.insert(args.begin() + 1, "--jobs=1");
            std::filesystem::remove_all(dir.file("out"));
            EXPECT_EQ(run_vevtool(dir.path(), args).out, r.out);
        }
    }
}

TEST(VevtoolRecursive, NothingGoesOutsideTheFolderNorOverTheArchivesOrOtherFiles)
{
    TempDir dir;
    std::filesystem::create_directories(dir.file("w/x.vev.d"));
    std::filesystem::create_directories(dir.file("w/y.vev.d"));
    // The archive itself lies where a member's inner archive would put a member.
    const Bytes inner = archive_bytes({stored_member("../escape.txt", "no"), stored_member("/abs.txt", "no"),
                                      stored_member("r.vev", "over the archive"), stored_member("fine.txt", "yes")});
    // y.vev.d is taken by a file of the archive, placed first.
    const Bytes top = vevkit::build_archive(simple_archive({stored_member("x.vev", inner), stored_member("y.vev.d", "a file"),
                                                            stored_member("y.vev", inner)}));
    vevkit::write_file(dir.file("w/x.vev.d/r.vev"), top);
    std::filesystem::remove_all(dir.file("w/y.vev.d"));
    const RunResult r =
        run_vevtool(dir.path(), {"extract", "--json", "--recursive", "--overwrite=always", "-o", "w", "w/x.vev.d/r.vev"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(vevkit::read_file(dir.file("w/x.vev.d/r.vev")), top);
    EXPECT_EQ(text_of(dir.file("w/x.vev.d/fine.txt")), "yes");
    EXPECT_EQ(text_of(dir.file("w/y.vev.d")), "a file");
    EXPECT_EQ(text_of(dir.file("w/y.vev.d.1/fine.txt")), "yes");
    EXPECT_EQ(text_of(dir.file("w/y.vev.d.1/r.vev")), "over the archive");
    EXPECT_FALSE(exists(dir.file("w/escape.txt")));
    EXPECT_FALSE(exists(dir.file("escape.txt")));
    EXPECT_FALSE(exists(dir.file("w/x.vev.d/abs.txt")));
    std::map<std::string, std::string> statuses;
    std::string archive;
    for (const Value& m : records_of(r.out)) {
        if (vevjson::str(m, "type") == "archive")
            archive = vevjson::str(m, "path");
        else if (vevjson::str(m, "type") == "member" && vevjson::has(m, "containers"))
            statuses[archive + ":" + vevjson::str(m, "name")] = vevjson::str(m, "status");
    }
    const std::map<std::string, std::string> expected = {
        {"x.vev:../escape.txt", "refused"}, {"x.vev:/abs.txt", "refused"}, {"x.vev:r.vev", "write_error"},
        {"x.vev:fine.txt", "ok"},           {"y.vev:../escape.txt", "refused"}, {"y.vev:/abs.txt", "refused"},
        {"y.vev:r.vev", "ok"},              {"y.vev:fine.txt", "ok"},
    };
    EXPECT_EQ(statuses, expected) << r.out;
}

}  // namespace
