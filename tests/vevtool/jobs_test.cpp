// Several archives at once: each in a worker of its own, output in the order of
// the command line, the highest status; and JSON that parses for every kept
// fuzz input.
#include <gtest/gtest.h>

#include <filesystem>

#include "vevtool_support.h"

#ifndef DEDED_SOURCE_DIR
// Fallback for a build that does not set the source folder: the fuzz folders are then looked up
// relative to the directory the test process runs in.
#define DEDED_SOURCE_DIR "."
#endif

namespace {

using namespace vevtest;
using vevjson::Value;
using vevkit::stored_member;

// The paths of the records, with their type, in order.
std::vector<std::string> record_outline(const std::vector<Value>& records)
{
    std::vector<std::string> outline;
    // Holds over from one record to the next, so that records without a path of their own still
    // get the archive they belong to.
    std::string path;
    for (const Value& r : records) {
        std::string type = vevjson::str(r, "type");
        // A member's "path" under extract is the file written, not the archive, so it must not
        // replace the archive's path. An archive record for slow.vev followed by a member gives
        // "slow.vev:archive", then "slow.vev:member".
        if (vevjson::has(r, "path") && type != "member")
            path = vevjson::str(r, "path");
        outline.push_back(path + ":" + type);
    }
    return outline;
}

TEST(VevtoolJobs, OutputKeepsCommandLineOrderWhateverFinishesFirst)
{
    TempDir dir;
    // The first archive is the slowest, the second cannot be read on, one is missing.
    put_archive(dir, "slow.vev", vevkit::simple_archive({vevkit::packed_member(
                                     "big.bin", vevkit::random_bytes(4 << 20, 11), 1)}));
    vevkit::ArchiveLayout damaged = vevkit::simple_archive({stored_member("a", "1"), stored_member("b", "2")});
    // Only the second header loses its signature, so the first member is still reported before the
    // error: archive, member, error.
    damaged.members[1].header.signature = 0x1234;
    put_archive(dir, "damaged.vev", damaged);
    std::vector<std::string> archives = {"slow.vev", "damaged.vev"};
    // good0 gets an empty member "n" (zero times 'y'), so a member without data goes through the
    // run too.
    for (int i = 0; i < 6; i++) {
        std::string name = "good" + std::to_string(i) + ".vev";
        put_archive(dir, name, vevkit::simple_archive({stored_member("m" + std::to_string(i), "x"),
                                                       stored_member("n", std::string(i, 'y'))}));
        archives.push_back(name);
    }
    // Inserted once the list is full, so that the missing file has working archives on both sides:
    // slow, damaged, good0, good1, missing, good2 and so on. No file of this name is ever written.
    archives.insert(archives.begin() + 4, "missing.vev");

    // The two runs differ only in the worker count, and between them use both spellings of the
    // option, "--jobs=1" and "--jobs 4".
    std::vector<std::string> one = {"test", "--json", "--jobs=1"};
    std::vector<std::string> many = {"test", "--json", "--jobs", "4"};
    one.insert(one.end(), archives.begin(), archives.end());
    many.insert(many.end(), archives.begin(), archives.end());
    RunResult serial = run_vevtool(dir.path(), one);
    RunResult parallel = run_vevtool(dir.path(), many);
    EXPECT_EQ(serial.status, 2);
    EXPECT_EQ(parallel.status, 2);
    // The serial run is the reference: four workers must give the same bytes, not merely the same
    // records. The outline below therefore needs checking for one run only.
    EXPECT_EQ(parallel.out, serial.out);
    std::vector<std::string> expected = {"slow.vev:archive", "slow.vev:member", "slow.vev:end",
                                         "damaged.vev:archive", "damaged.vev:member", "damaged.vev:error"};
    // The first two archives are spelled out above, so the loop starts at the third. Each good
    // archive has two members and gives four records; the missing one gives a single error without
    // an archive record before it.
    for (size_t i = 2; i < archives.size(); i++) {
        const std::string& name = archives[i];
        if (name == "missing.vev") {
            expected.push_back("missing.vev:error");
            continue;
        }
        for (const char* type : {"archive", "member", "member", "end"})
            expected.push_back(name + ":" + type);
    }
    EXPECT_EQ(record_outline(records_of(parallel.out)), expected);

    // Human form: the same order, messages on standard error.
    RunResult human = run_vevtool(dir.path(), {"test", "-q", "--jobs=8", "damaged.vev", "missing.vev", "good1.vev"});
    EXPECT_EQ(human.out, "");
    // The good archive adds no line under -q. The offset comes from the layout that was written,
    // so the message must name the second header, the one with the changed signature.
    EXPECT_EQ(human.err, "vevtool: damaged.vev: Bad header (header at offset " +
                             std::to_string(offsets_of(damaged).headers[1]) + ")\n" +
                             "vevtool: missing.vev: Can't open: No such file or directory\n");
}

TEST(VevtoolJobs, TheHighestStatusWins)
{
    TempDir dir;
    put_archive(dir, "good.vev", vevkit::simple_archive({stored_member("g", "g")}));
    vevkit::MemberLayout bad = stored_member("b", "b");
    // Flipping one bit always gives a different value, so the stored CRC cannot match the data.
    bad.header.member_crc ^= 1;
    put_archive(dir, "crc.vev", vevkit::simple_archive({bad}));
    struct Case {
        std::vector<std::string> archives;
        int status;
    };
    // A failed member gives 1, an archive that cannot be opened 2. The last two cases put the
    // missing file behind and before the failed one, so neither the last status nor the first
    // would pass for the highest.
    const std::vector<Case> cases = {
        {{"good.vev", "good.vev"}, 0},
        {{"good.vev", "crc.vev"}, 1},
        {{"crc.vev", "missing.vev", "good.vev"}, 2},
        {{"missing.vev", "crc.vev"}, 2},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"test", "-q"};
        args.insert(args.end(), c.archives.begin(), c.archives.end());
        EXPECT_EQ(run_vevtool(dir.path(), args).status, c.status) << c.archives.size();
    }
    // extract: a pattern that selects nothing outranks a failed member.
    EXPECT_EQ(run_vevtool(dir.path(), {"extract", "-q", "-o", "-", "crc.vev", "b", "none"}).status, 3);
}

// Kept fuzz inputs: every record parses, and each archive ends in one end or error
// record. All are listed; those whose members claim little are tested and extracted
// too (some claim gigabytes, which is a benchmark's work, not a test's).
TEST(VevtoolJobs, JsonIsValidForEveryKeptFuzzInput)
{
    std::vector<std::string> inputs;
    for (const char* folder : {"fuzz/corpus", "fuzz/corpus-found", "fuzz/regressions"}) {
        std::string root = std::string(DEDED_SOURCE_DIR) + "/" + folder;
        if (!std::filesystem::is_directory(root))
            continue;
        for (const auto& entry : std::filesystem::directory_iterator(root))
            if (entry.is_regular_file())
                inputs.push_back(entry.path().string());
    }
    // Absent folders are skipped above, so without this check a wrong source folder would let the
    // test pass over nothing.
    ASSERT_FALSE(inputs.empty());
    // Directory iteration has no fixed order; sorting keeps the command line, and which inputs the
    // extract loop picks, the same from run to run.
    std::sort(inputs.begin(), inputs.end());

    std::vector<std::string> small;
    for (const char* command : {"list", "test"}) {
        SCOPED_TRACE(command);
        // Empty only in the first round, so list gets every input and test only those the listing
        // found to claim little.
        const std::vector<std::string>& run_on = small.empty() ? inputs : small;
        std::vector<std::string> args = {command, "--json", "--jobs=6"};
        args.insert(args.end(), run_on.begin(), run_on.end());
        RunResult r = run_vevtool("/", args);
        EXPECT_EQ(r.err, "");
        // Inputs may be sound, hold failed members or be unreadable, so 0, 1 and 2 all pass; any
        // other status fails.
        EXPECT_TRUE(r.status == 0 || r.status == 1 || r.status == 2) << r.status;
        std::vector<Value> records;
        ASSERT_NO_THROW(records = records_of(r.out));
        std::vector<std::string> cheap;
        // The count must equal the number of archives given, so none may go without its closing
        // record. The same call collects the inputs within the 4 MiB limit.
        EXPECT_EQ(ended_archives(records, 4 << 20, &cheap), run_on.size());
        if (small.empty()) {
            small = cheap;
            // Keeps the later steps from running on next to nothing, and the second round from
            // falling back to all inputs.
            ASSERT_GT(small.size(), 100u);
        }
    }
    TempDir dir;
    // Every fifth input only, each in a process and an output folder of its own. The status is
    // left open; what counts is that the records parse.
    for (size_t i = 0; i < small.size(); i += 5) {
        std::string out = "out" + std::to_string(i);
        RunResult r = run_vevtool(dir.path(), {"extract", "--json", "--overwrite=rename", "-o", out, small[i]});
        ASSERT_NO_THROW(records_of(r.out)) << small[i];
    }
    // A member that climbs one level out of its output folder would land here, beside the "out"
    // folders. rfind with position 0 matches only at the start of the name.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename().string().rfind("out", 0), 0u) << entry.path();
}

}  // namespace
