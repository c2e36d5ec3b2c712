// vevtool in one process: threads walk and work the members, one thread commits
// in archive order, files are placed under their names only at their member's
// end. What a run leaves when it is stopped, cut short or crowded, and that the
// threads change nothing that comes out.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "archive_damage.h"
#include "core_reader.h"
#include "decoder_run.h"
#include "vevtool_support.h"

#ifndef DEDED_SOURCE_DIR
// Without the define, the kept fuzz inputs are looked for below the working directory of the test.
#define DEDED_SOURCE_DIR "."
#endif

namespace {

using namespace vevtest;
using vevjson::Value;
using vevkit::Bytes;
using vevkit::packed_member;
using vevkit::stored_member;

using Clock = std::chrono::steady_clock;

// Matched word for word in messages and records: the first for member bytes that a full standard
// output refuses, the second for a file that passes the file size limit.
const std::string DISK_FULL = "Can't write file. Disk full?";
const std::string TOO_LARGE = "Can't write file: File too large";

std::string status_of(const Value& record)
{
    return vevjson::str(record, "status");
}

// --- A run stopped by a signal.

struct StopCase {
    int signal;
    const char* name;
};

// The names are the system's own texts for the signals, which stop_line puts into the expected
// message: for SIGTERM, 15, it is "vevtool: stopped by signal 15 (Terminated)".
const StopCase STOP_CASES[] = {{SIGTERM, "Terminated"}, {SIGINT, "Interrupt"}, {SIGHUP, "Hangup"}};

std::string stop_line(const StopCase& c)
{
    return "vevtool: stopped by signal " + std::to_string(c.signal) + " (" + c.name + ")\n";
}

// Members of 4 to 36 KB: the threads are still writing files when the signal
// comes, while the commit waits for standard output.
vevkit::ArchiveLayout busy_archive(std::vector<Bytes>& contents)
{
    // contents is only appended to, so it has to come in empty: the tests look up the bytes of a
    // member by the index in its record.
    std::vector<vevkit::MemberLayout> members;
    // More than a pipe of records and the work ahead of the commit hold at once,
    // so that the run cannot be over when the signal comes.
    for (uint32_t i = 0; i < 1000; i++) {
        // Sizes lie between 4096 and 36863 bytes in no steady order, for example 12015 for i = 1.
        // The names go round seven folders, d0 to d6.
        contents.push_back(vevkit::random_bytes(4096 + (i * 7919) % 32768, i));
        members.push_back(stored_member("d" + std::to_string(i % 7) + "/m" + std::to_string(i), contents.back()));
    }
    return vevkit::simple_archive(members);
}

struct StoppedRun {
    RunResult result;
    // From just before the signal is sent until the run has been waited for, with the draining of
    // its output included.
    std::chrono::steady_clock::duration took{};
    std::vector<Value> records;   // empty when they do not parse
};

// A run whose standard output is no longer read once 8192 bytes have come,
// signalled settle later. Given time to settle, the commit waits in a write and
// the threads have done all they may do ahead of it.
StoppedRun stop_after_output(const std::string& dir, const std::vector<std::string>& args, int signal,
                             std::chrono::milliseconds settle)
{
    StoppedRun stopped;
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0)
        return stopped;
    // A pipe of one page fills soon after the reading stops, so the commit is held in its write.
    // With the usual, larger pipe more of the run could pass before that.
    fcntl(out[0], F_SETPIPE_SZ, 4096);
    const pid_t run = start_vevtool({dir, args, -1, out[1], err[1]});
    // The parent's copies of the write ends go, so that the reads below end when the run does.
    close(out[1]);
    close(err[1]);
    std::string& text = stopped.result.out;
    text = read_to_end(out[0], std::chrono::seconds(10), 8192);
    std::this_thread::sleep_for(settle);
    const auto signalled = Clock::now();
    // The rest of the output is read before the run is waited for. It still has its end record to
    // write, and with the pipe full it would otherwise be held in that write.
    kill(run, signal);
    // Standard error holds a line or two: the pipe takes it whole.
    text += read_to_end(out[0], std::chrono::seconds(10));
    stopped.result.err = read_to_end(err[0], std::chrono::seconds(10));
    close(out[0]);
    close(err[0]);
    const Ending ending = wait_for(run, std::chrono::seconds(10));
    stopped.took = Clock::now() - signalled;
    stopped.result.status = ending.status;
    stopped.result.signal = ending.signal;
    // Output cut in the middle of a record does not parse; records then stays empty, and the
    // caller's check on its size fails with the raw text shown.
    try {
        stopped.records = records_of(text);
    } catch (const std::exception&) {
    }
    return stopped;
}

TEST(VevtoolOneProcess, AStoppedExtractLeavesWholeFilesOnlyAndEndsItsRecords)
{
    SKIP_SIGNAL_STOPS_UNDER_EMULATION();
    TempDir dir;
    std::vector<Bytes> contents;
    put_archive(dir, "busy.vev", busy_archive(contents));
    for (const StopCase& c : STOP_CASES) {
        SCOPED_TRACE(c.name);
        const std::string out = "out-" + std::to_string(c.signal);
        // At once, while the threads are still writing files.
        const StoppedRun stopped = stop_after_output(
            dir.path(), {"extract", "--json", "--jobs=4", "-o", out, "busy.vev"}, c.signal, std::chrono::milliseconds(0));
        EXPECT_LT(stopped.took, std::chrono::seconds(5));
        // The run exits by itself with 128 plus the signal's number, as a shell reports it: 143
        // for SIGTERM, 130 for SIGINT, 129 for SIGHUP.
        EXPECT_EQ(stopped.result.status, 128 + c.signal);
        EXPECT_EQ(stopped.result.err, stop_line(c));
        const std::vector<Value>& records = stopped.records;
        ASSERT_GE(records.size(), 2u) << stopped.result.out;
        EXPECT_EQ(vevjson::str(records.front(), "type"), "archive");
        const Value& end = records.back();
        ASSERT_EQ(vevjson::str(end, "type"), "end");
        EXPECT_TRUE(vevjson::flag(end, "cancelled"));
        const std::vector<Value> members = vevjson::of_type(records, "member");
        // One archive record, one end record and the members make up everything, so no record of
        // another type may turn up among them.
        EXPECT_EQ(records.size(), members.size() + 2);
        // Fewer members than the archive has proves that the signal cut the run short; had it
        // finished, the checks below would show nothing about stopping.
        EXPECT_LT(members.size(), contents.size());
        EXPECT_EQ(vevjson::num(end, "members"), static_cast<int64_t>(members.size()));
        EXPECT_EQ(vevjson::num(end, "errors"), 0);

        // Exactly the files of the records, each whole; no temporary anywhere.
        std::vector<std::string> placed;
        for (const Value& m : members) {
            EXPECT_EQ(status_of(m), "ok");
            placed.push_back(vevjson::str(m, "path"));
            EXPECT_EQ(vevkit::read_file(dir.file(out + "/" + placed.back())),
                      contents.at(static_cast<size_t>(vevjson::num(m, "index"))))
                << placed.back();
        }
        std::sort(placed.begin(), placed.end());
        // The list on disk must equal the sorted paths from the records in both directions: a
        // placed file without a record fails as much as a record without its file.
        EXPECT_EQ(files_under(dir.file(out)), placed);
        EXPECT_EQ(temporaries_under(dir.path()), std::vector<std::string>{});
    }
}

// Indexes as runs: "0-22, 24, 51-90".
std::string as_ranges(const std::vector<int64_t>& indexes)
{
    // Shortens up to a thousand indexes for a failure message: {0, 1, 2, 4} gives "0-2, 4". Each
    // round takes the longest run from i to j and goes on behind it; an empty list gives an empty
    // text.
    std::string text;
    for (size_t i = 0; i < indexes.size();) {
        size_t j = i;
        while (j + 1 < indexes.size() && indexes[j + 1] == indexes[j] + 1)
            j++;
        text += (text.empty() ? "" : ", ") + std::to_string(indexes[i]) +
                (j > i ? "-" + std::to_string(indexes[j]) : std::string());
        i = j + 1;
    }
    return text;
}

// What a stopped run reports done is the archive up to its end record's
// end_offset, every member before it: a later run can go on from there. A
// continued member is worked only at its turn, so the members after it are done
// and it is not when the signal comes.
TEST(VevtoolOneProcess, AStoppedRunCommitsTheMembersInOrderWithoutGaps)
{
    SKIP_SIGNAL_STOPS_UNDER_EMULATION();
    TempDir dir;
    std::vector<vevkit::MemberLayout> members;
    std::vector<Bytes> contents;
    for (uint32_t i = 0; i < 1000; i++) {
        contents.push_back(vevkit::random_bytes(100 + i % 200, i));
        members.push_back(stored_member("m" + std::to_string(i), contents.back()));
    }
    // Member 50 becomes the second part of member 49: the same name, the flag 0x08, and an offset
    // of 149, the number of bytes that contents[49] holds.
    members[50].header.name = members[49].header.name;
    members[50].header.archive_flags = 0x08;
    members[50].header.continuation_offset = static_cast<uint32_t>(contents[49].size());
    const vevkit::ArchiveLayout layout = vevkit::simple_archive(members);
    put_archive(dir, "chain.vev", layout);
    const Offsets at = offsets_of(layout);
    for (const StopCase& c : STOP_CASES) {
        SCOPED_TRACE(c.name);
        const std::string out = "out-" + std::to_string(c.signal);
        // The commit waits once the pipe is full; the continued member, fifty in, is
        // worked only at its turn, after the writer has caught up.
        const StoppedRun stopped = stop_after_output(
            dir.path(), {"extract", "--json", "--jobs=16", "-o", out, "chain.vev"}, c.signal,
            std::chrono::milliseconds(300));
        EXPECT_LT(stopped.took, std::chrono::seconds(5));
        EXPECT_EQ(stopped.result.status, 128 + c.signal);
        EXPECT_EQ(stopped.result.err, stop_line(c));
        ASSERT_GE(stopped.records.size(), 2u) << stopped.result.out;
        std::vector<int64_t> indexes, expected;
        std::vector<std::string> placed;
        for (const Value& m : vevjson::of_type(stopped.records, "member")) {
            // The size before the push is the index this record should have, so a missing or
            // swapped member makes the two lists differ.
            expected.push_back(static_cast<int64_t>(indexes.size()));
            indexes.push_back(vevjson::num(m, "index"));
            placed.push_back(vevjson::str(m, "path"));
        }
        EXPECT_EQ(as_ranges(indexes), as_ranges(expected));
        const size_t committed = indexes.size();
        const Value& end = stopped.records.back();
        EXPECT_TRUE(vevjson::flag(end, "cancelled"));
        // Stored data is as long as its content, so the end of the last committed member is its
        // data offset plus its size: after 51 members that is 150 bytes past the start of member
        // 50's data. With none committed it is at.start.
        EXPECT_EQ(vevjson::num(end, "end_offset"),
                  committed == 0 ? at.start
                                 : at.data[committed - 1] + static_cast<int64_t>(contents[committed - 1].size()));
        // The continued member's file is its first part's.
        std::sort(placed.begin(), placed.end());
        // unique drops only neighbours that are equal, so the sort must come first. Members 49 and
        // 50 report the same path, which is one file on disk.
        placed.erase(std::unique(placed.begin(), placed.end()), placed.end());
        EXPECT_EQ(files_under(dir.file(out)), placed);
        EXPECT_EQ(temporaries_under(dir.path()), std::vector<std::string>{});
    }
}

// Inside an archive being extracted with --recursive: the archive begun and the
// one it lies in each end with a cancelled record, and every file is whole.
TEST(VevtoolOneProcess, AStoppedRecursiveExtractEndsEveryArchiveBegun)
{
    SKIP_SIGNAL_STOPS_UNDER_EMULATION();
    TempDir dir;
    std::vector<Bytes> contents;
    const Bytes inner = vevkit::build_archive(busy_archive(contents));
    put_archive(dir, "outer.vev", vevkit::simple_archive({stored_member("busy.vev", inner)}));
    const StoppedRun stopped = stop_after_output(
        dir.path(), {"extract", "--json", "--recursive", "--jobs=4", "-o", "out", "outer.vev"}, SIGTERM,
        std::chrono::milliseconds(0));
    EXPECT_EQ(stopped.result.status, 128 + SIGTERM);
    const std::vector<Value>& records = stopped.records;
    // The least such a stopped run can give: an archive record and an end record for both the
    // outer and the inner archive.
    ASSERT_GE(records.size(), 4u) << stopped.result.out;
    // The inner archive is ended first and the outer one last, so that the records nest. Only the
    // inner one's end record carries containers, which tells the two apart.
    const Value& inner_end = records[records.size() - 2];
    const Value& outer_end = records.back();
    EXPECT_TRUE(vevjson::flag(inner_end, "cancelled"));
    EXPECT_TRUE(vevjson::has(inner_end, "containers"));
    EXPECT_TRUE(vevjson::flag(outer_end, "cancelled"));
    EXPECT_FALSE(vevjson::has(outer_end, "containers"));
    std::vector<std::string> placed;
    for (const Value& m : vevjson::of_type(records, "member")) {
        placed.push_back(vevjson::str(m, "path"));
        // The index counts within its own archive, so contents may be looked up only for members
        // of the inner one. A member of the outer archive is checked by its path alone.
        if (vevjson::has(m, "containers")) {
            EXPECT_EQ(vevkit::read_file(dir.file("out/" + placed.back())),
                      contents.at(static_cast<size_t>(vevjson::num(m, "index"))));
        }
    }
    std::sort(placed.begin(), placed.end());
    EXPECT_EQ(files_under(dir.file("out")), placed);
    EXPECT_EQ(temporaries_under(dir.path()), std::vector<std::string>{});
}

// The walk of the second archive waits in the open of a FIFO that nobody writes:
// the signal still ends the run, after the first archive's records, unchanged.
TEST(VevtoolOneProcess, AStopIsNotHeldBackByAnArchiveThatNeverArrives)
{
    SKIP_SIGNAL_STOPS_UNDER_EMULATION();
    TempDir dir;
    put_archive(dir, "small.vev", vevkit::simple_archive({stored_member("a", "alpha"), stored_member("b", "beta")}));
    ASSERT_EQ(mkfifo(dir.file("never.vev").c_str(), 0600), 0);
    // The reference is the output of a run over small.vev alone: an archive record, two members
    // and an end record, four in all.
    const std::string first = run_vevtool(dir.path(), {"test", "--json", "small.vev"}).out;
    ASSERT_EQ(records_of(first).size(), 4u);
    for (const StopCase& c : STOP_CASES) {
        SCOPED_TRACE(c.name);
        int out[2], err[2];
        ASSERT_EQ(pipe(out), 0);
        ASSERT_EQ(pipe(err), 0);
        Launch launch{dir.path(), {"test", "--json", "small.vev", "never.vev"}, -1, out[1], err[1]};
        // A process group of its own lets the kill of -run below reach whatever the run started,
        // without touching the test itself.
        launch.own_group = true;
        const pid_t run = start_vevtool(launch);
        close(out[1]);
        close(err[1]);
        // Reading stops at the length of the reference, so that the signal comes when the first
        // archive's records are out and only the second archive is left.
        std::string seen = read_to_end(out[0], std::chrono::seconds(10), first.size());
        EXPECT_EQ(seen, first);
        const auto signalled = Clock::now();
        kill(run, c.signal);
        const Ending ending = wait_for(run, std::chrono::seconds(10));
        EXPECT_LT(Clock::now() - signalled, std::chrono::seconds(5));
        EXPECT_FALSE(ending.hung);
        EXPECT_EQ(ending.status, 128 + c.signal);
        // A process left behind could still hold the write end, so this read can't count on an end
        // of file and gets a short limit.
        seen += read_to_end(out[0], std::chrono::seconds(1));
        EXPECT_EQ(seen, first);
        EXPECT_EQ(read_to_end(err[0], std::chrono::seconds(1)), stop_line(c));
        kill(-run, SIGKILL);   // anything the run left behind, still waiting for the FIFO
        close(out[0]);
        close(err[0]);
    }
}

// --- Standard output that goes away or takes nothing.

TEST(VevtoolOneProcess, StandardOutputClosedOrFull)
{
    TempDir dir;
    std::vector<vevkit::MemberLayout> members;
    for (int i = 0; i < 3000; i++)
        members.push_back(stored_member("member-" + std::to_string(i), std::to_string(i)));
    put_archive(dir, "many.vev", vevkit::simple_archive(members));
    const std::vector<std::vector<std::string>> commands = {
        {"list", "many.vev"},           {"list", "--json", "many.vev"},        {"test", "many.vev"},
        {"test", "--json", "many.vev"}, {"extract", "-o", "out", "many.vev"},
    };
    for (const std::vector<std::string>& args : commands) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        // The folder is cleared for each command, not between its two runs: the second extract may
        // meet files that the first one placed.
        std::filesystem::remove_all(dir.file("out"));
        // As "| head -c 10": the output is far larger than a pipe holds.
        vevkit::RunOptions head;
        head.read_limit = 10;
        RunResult closed = run_vevtool(dir.path(), args, head);
        // Death by SIGPIPE without a message is what a shell pipeline expects when the reader has
        // left.
        EXPECT_EQ(closed.signal, SIGPIPE);
        EXPECT_EQ(closed.err, "");
        EXPECT_EQ(temporaries_under(dir.path()), std::vector<std::string>{});

        vevkit::RunOptions full;
        // Every write to /dev/full fails with ENOSPC, so the error must come back as status 2 and
        // one line on standard error, whichever the command.
        full.stdout_to = vevkit::Stdout::DevFull;
        RunResult r = run_vevtool(dir.path(), args, full);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "vevtool: standard output: write error: No space left on device\n");
        EXPECT_EQ(temporaries_under(dir.path()), std::vector<std::string>{});
    }
}

// Member bytes to a full standard output: the archive ends there, and whatever
// says so names the right reason. A short member goes through the buffer of
// standard output, a long one past it.
TEST(VevtoolOneProcess, MemberBytesToAFullStandardOutput)
{
    TempDir dir;
    const vevkit::ArchiveLayout layout =
        vevkit::simple_archive({stored_member("short", "s"), stored_member("long", vevkit::random_bytes(300000, 3))});
    put_archive(dir, "a.vev", layout);
    const Offsets at = offsets_of(layout);
    vevkit::RunOptions full;
    full.stdout_to = vevkit::Stdout::DevFull;
    struct Case {
        const char* pattern;
        int64_t failed_at;   // the header of the member that found it full
    };
    // With "*" both members are written, and the error must carry the header of the short one, the
    // first to find the output full, though its single byte fits in a buffer and fails only when
    // that is written out.
    for (const Case& c : {Case{"short", at.headers[0]}, Case{"long", at.headers[1]}, Case{"*", at.headers[0]}}) {
        SCOPED_TRACE(c.pattern);
        RunResult r = run_vevtool(dir.path(), {"extract", "-q", "-o", "-", "a.vev", c.pattern}, full);
        EXPECT_EQ(r.status, 2);
        std::istringstream lines(r.err);
        std::string line;
        ASSERT_TRUE(std::getline(lines, line)) << r.err;
        EXPECT_EQ(line, "vevtool: a.vev: " + DISK_FULL + " (header at offset " + std::to_string(c.failed_at) + ")");
        // Said again or not, never with another reason.
        while (std::getline(lines, line))
            EXPECT_EQ(line, "vevtool: standard output: write error: No space left on device");
    }
}

// --- Members cut short: nothing under their names.

TEST(VevtoolOneProcess, AMemberCutByAFatalErrorLeavesNothing)
{
    const Bytes text = vevkit::text_like(400000, 5);
    vevkit::ArchiveLayout layout = vevkit::simple_archive(
        {stored_member("before", "placed"), packed_member("broken", text, 1), stored_member("after", "never read")});
    // The positions of the broken member in the finished bytes, used both to damage it and to
    // check the offset in the error record.
    const vevkit::ArchiveExtents extents = vevkit::archive_extents(layout);
    const Bytes sound = vevkit::build_archive(layout);
    const size_t data = extents.members[1].data_begin;
    struct Case {
        const char* what;
        Bytes archive;
        std::string message;
    };
    // This damage is at the very start of the packed data, so the decoder fails early; the cut
    // below makes it fail late, 200 bytes before the end of the data.
    Bytes bad_codes = sound;
    std::fill_n(bad_codes.begin() + static_cast<std::ptrdiff_t>(data), 4, 0xFF);
    // Most of the member decoded and written before the file ends.
    const Bytes cut(sound.begin(), sound.begin() + static_cast<std::ptrdiff_t>(extents.members[1].data_end - 200));
    const std::vector<Case> cases = {
        {"bad codes", bad_codes, "Bad Huffman code"},
        {"file ends in the data", cut, ""},   // in the decoder's words, whichever

    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        vevkit::write_file(dir.file("a.vev"), c.archive);
        for (const char* jobs : {"--jobs=1", "--jobs=4"}) {
            SCOPED_TRACE(jobs);
            std::filesystem::remove_all(dir.file("out"));
            RunResult r = run_vevtool(dir.path(), {"extract", "--json", jobs, "-o", "out", "a.vev"});
            EXPECT_EQ(r.status, 2);
            std::vector<Value> records = records_of(r.out);
            // Three records: the archive, the member before and the error. There is no end record
            // and nothing for the member after, since a fatal error ends the walk.
            ASSERT_EQ(records.size(), 3u) << r.out;
            EXPECT_EQ(status_of(records[1]), "ok");
            EXPECT_EQ(vevjson::str(records[2], "type"), "error");
            // An empty message in a case means that the words are not checked, only the type and
            // offset of the record.
            if (!c.message.empty()) {
                EXPECT_EQ(vevjson::str(records[2], "message"), c.message);
            }
            EXPECT_EQ(vevjson::num(records[2], "offset"), static_cast<int64_t>(extents.members[1].header_begin));
            EXPECT_EQ(files_under(dir.file("out")), std::vector<std::string>{"before"});
            EXPECT_EQ(text_of(dir.file("out/before")), "placed");
        }
    }
}

// SIGXFSZ ignored: a member past the file size limit fails, said as such, and
// leaves nothing that a later run would take for it.
TEST(VevtoolOneProcess, AMemberPastTheFileSizeLimitLeavesNothing)
{
    const Bytes large = vevkit::text_like(300000, 8);
    // Method 0 is stored and method 1 packed, so the limit is met both by copied and by decoded
    // bytes.
    for (int method : {0, 1}) {
        SCOPED_TRACE("method " + std::to_string(method));
        TempDir dir;
        put_archive(dir, "a.vev",
                    vevkit::simple_archive({stored_member("small", "s"), packed_member("large", large, method),
                                            stored_member("after", "a")}));
        vevkit::RunOptions limited;
        limited.file_size_limit = 100000;
        RunResult r = run_vevtool(dir.path(), {"extract", "--json", "-o", "out", "a.vev"}, limited);
        // Status 1, not 2: a write error fails its member only, and the run goes on to place
        // "after".
        EXPECT_EQ(r.status, 1);
        std::vector<Value> members = vevjson::of_type(records_of(r.out), "member");
        ASSERT_EQ(members.size(), 3u);
        EXPECT_EQ(status_of(members[1]), "write_error");
        EXPECT_EQ(vevjson::str(members[1], "reason"), TOO_LARGE);
        EXPECT_TRUE(vevjson::is_null(members[1], "path"));
        EXPECT_EQ(files_under(dir.file("out")), (std::vector<std::string>{"after", "small"}));

        // A second run without the limit tells what the first one left. Files that exist are
        // skipped, so "ok" for the large member proves that no part of it stood under its name.
        RunResult again = run_vevtool(dir.path(), {"extract", "--json", "-o", "out", "a.vev"});
        EXPECT_EQ(again.status, 0);
        members = vevjson::of_type(records_of(again.out), "member");
        ASSERT_EQ(members.size(), 3u);
        EXPECT_EQ(status_of(members[0]), "skipped");
        EXPECT_EQ(status_of(members[1]), "ok");
        EXPECT_EQ(status_of(members[2]), "skipped");
        EXPECT_EQ(vevkit::read_file(dir.file("out/large")), large);
        EXPECT_EQ(temporaries_under(dir.path()), std::vector<std::string>{});
    }
}

// --- Runs that meet in one folder.

TEST(VevtoolOneProcess, TwoRunsIntoOneFolderPlaceEachMemberOnce)
{
    TempDir dir;
    const int count = 2000;
    std::vector<vevkit::MemberLayout> members;
    // For example, 12 gives "s2/f12": ten folders are shared, and both runs need them at about the
    // same time.
    auto name = [](int i) { return "s" + std::to_string(i % 10) + "/f" + std::to_string(i); };
    for (int i = 0; i < count; i++)
        members.push_back(stored_member(name(i), "bytes of " + std::to_string(i)));
    put_archive(dir, "a.vev", vevkit::simple_archive(members));
    std::string logs[2] = {dir.file("one.json"), dir.file("two.json")};
    pid_t runs[2];
    for (int i = 0; i < 2; i++) {
        // Files take the output rather than pipes: the runs are waited for one after the other,
        // and a full pipe that nobody reads would hold one of them up. Both streams go to one log,
        // so a message among the records makes the parse below fail.
        const int log = open(logs[i].c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(log, 0);
        runs[i] = start_vevtool({dir.path(), {"extract", "--json", "-o", "out", "a.vev"}, -1, log, log});
        close(log);
    }
    for (pid_t run : runs) {
        const Ending ending = wait_for(run);
        EXPECT_EQ(ending.status, 0);
    }
    // Two statuses by member name, one from each run. Which run places a file is a matter of
    // timing, so the pair is sorted before it is compared: it must be one "ok" and one "skipped".
    std::map<std::string, std::vector<std::string>> outcomes;
    for (const std::string& log : logs) {
        std::vector<Value> records;
        ASSERT_NO_THROW(records = records_of(text_of(log))) << text_of(log).substr(0, 500);
        for (const Value& m : vevjson::of_type(records, "member"))
            outcomes[vevjson::str(m, "name")].push_back(status_of(m));
    }
    ASSERT_EQ(outcomes.size(), static_cast<size_t>(count));
    for (const auto& [name, statuses] : outcomes) {
        std::vector<std::string> sorted = statuses;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(sorted, (std::vector<std::string>{"ok", "skipped"})) << name;
    }
    for (int i = 0; i < count; i++)
        EXPECT_EQ(text_of(dir.file("out/" + name(i))), "bytes of " + std::to_string(i));
    EXPECT_EQ(files_under(dir.file("out")).size(), static_cast<size_t>(count));
}

// Standard error goes to a file of the output folder that a member's name also
// takes: under always the member is refused that file, which keeps only messages.
TEST(VevtoolOneProcess, TheFileOfStandardErrorIsNeverAMembersFile)
{
    TempDir dir;
    vevkit::MemberLayout bad = stored_member("bad.bin", "damaged");
    bad.header.member_crc ^= 1;
    put_archive(dir, "a.vev", vevkit::simple_archive({bad, stored_member("log.txt", "member bytes"),
                                                      stored_member("other", "o")}));
    // The folder is made beforehand because the log has to be open in it before the run starts.
    std::filesystem::create_directories(dir.file("out"));
    const std::string log_path = dir.file("out/log.txt");
    for (const char* form : {"--json", "-q"}) {
        SCOPED_TRACE(form);
        // O_TRUNC empties what the round before left, and O_APPEND puts each message at the end of
        // the file whatever else has written to it.
        const int log = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
        const std::string records_path = dir.file("records");
        const int records_fd = open(records_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(log, 0);
        ASSERT_GE(records_fd, 0);
        const pid_t run = start_vevtool(
            {dir.path(), {"extract", form, "--overwrite=always", "-o", "out", "a.vev"}, -1, records_fd, log});
        close(log);
        close(records_fd);
        EXPECT_EQ(wait_for(run).status, 1);
        // With --json the failures are in the records: no message at all.
        const std::string messages = text_of(log_path);
        if (std::string(form) == "--json") {
            EXPECT_EQ(messages, "");
            std::vector<Value> members = vevjson::of_type(records_of(text_of(records_path)), "member");
            ASSERT_EQ(members.size(), 3u);
            EXPECT_EQ(status_of(members[0]), "crc_error");
            EXPECT_EQ(status_of(members[1]), "write_error");
            EXPECT_EQ(status_of(members[2]), "ok");
        } else {
            // The messages come in archive order and fill the file alone: nothing of "member
            // bytes" may stand in it, even under --overwrite=always.
            EXPECT_EQ(messages,
                      "vevtool: a.vev: bad.bin: CRC-32 differs\nvevtool: a.vev: log.txt: can't open log.txt: "
                      "the archive or a standard stream is there\n");
        }
        EXPECT_EQ(text_of(dir.file("out/other")), "o");
        EXPECT_EQ(temporaries_under(dir.path()), std::vector<std::string>{});
    }
}

// A text converted by --text=unix goes through a temporary copy: a file size limit
// that the text passes fails that member only.
TEST(VevtoolOneProcess, ATextPastTheFileSizeLimitFailsOnlyItsMember)
{
    struct Case {
        const char* what;
        Bytes text;
        int method;
    };
    const Bytes lines = vevkit::text_like(200000, 12);
    // A CR goes before each LF, so "a\n" becomes "a\r\n"; with --text=unix the conversion then has
    // something to take out of a packed member.
    Bytes dos;
    for (uint8_t b : lines) {
        if (b == '\n')
            dos.push_back('\r');
        dos.push_back(b);
    }
    const std::vector<Case> cases = {
        {"stored", lines, 0},
        {"method 1, CR LF", dos, 1},
        {"method 4", lines, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        vevkit::MemberLayout text = packed_member("long.txt", c.text, c.method);
        text.header.file_type = 1;
        vevkit::MemberLayout later = stored_member("later.txt", "one\r\n");
        later.header.file_type = 1;
        put_archive(dir, "a.vev", vevkit::simple_archive({stored_member("first", "f"), text, later}));
        // TMPDIR points into the test folder, so the listing of that folder at the end also shows
        // a temporary copy left behind.
        ScopedEnv tmpdir("TMPDIR", dir.path());
        vevkit::RunOptions limited;
        // 50000 bytes lie well below the long text and far above the two short members, so only
        // the long one can fail.
        limited.file_size_limit = 50000;
        RunResult r = run_vevtool(dir.path(), {"extract", "--json", "--text=unix", "-o", "out", "a.vev"}, limited);
        EXPECT_EQ(r.status, 1) << r.err;
        std::vector<Value> records = records_of(r.out);
        ASSERT_EQ(records.size(), 5u) << r.out;
        EXPECT_EQ(status_of(records[1]), "ok");
        EXPECT_EQ(status_of(records[2]), "write_error");
        EXPECT_EQ(vevjson::str(records[2], "reason"), TOO_LARGE);
        EXPECT_EQ(status_of(records[3]), "ok");
        EXPECT_EQ(vevjson::num(records[4], "errors"), 1);
        // The member after the failed one is still converted: "one\r\n" in the archive is "one\n"
        // on disk.
        EXPECT_EQ(text_of(dir.file("out/later.txt")), "one\n");
        EXPECT_EQ(files_under(dir.path()), (std::vector<std::string>{"a.vev", "out/first", "out/later.txt"}));
    }
}

TEST(VevtoolOneProcess, FlatRenameNumbersManyMembersOfOneName)
{
    TempDir dir;
    const int count = 300;
    std::vector<vevkit::MemberLayout> members;
    for (int i = 0; i < count; i++)
        members.push_back(stored_member("dir" + std::to_string(i) + "/same.txt", "copy " + std::to_string(i)));
    put_archive(dir, "a.vev", vevkit::simple_archive(members));
    RunResult r = run_vevtool(dir.path(), {"extract", "-q", "--flat", "--overwrite=rename", "-o", "out", "a.vev"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> expected;
    for (int i = 0; i < count; i++) {
        // The first takes the plain name, and after that i goes before the extension, so i = 12
        // gives same.12.txt. The copies must be numbered in archive order, since the text of each
        // is checked.
        const std::string name = i == 0 ? "same.txt" : "same." + std::to_string(i) + ".txt";
        expected.push_back(name);
        EXPECT_EQ(text_of(dir.file("out/" + name)), "copy " + std::to_string(i));
    }
    // Sorted as text, not by number: same.10.txt stands before same.2.txt.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files_under(dir.file("out")), expected);
}

// --- Archives from pipes and devices, kept in a temporary file.

TEST(VevtoolOneProcess, ASpoolStopsAtItsLimit)
{
    TempDir dir;
    const std::string limit_message = "more than 1048576 bytes from a pipe or device (see --spool-limit)";
    vevkit::RunOptions zeros;
    zeros.stdin_path = "/dev/zero";
    struct Case {
        std::string path;
        vevkit::RunOptions options;
    };
    // /dev/zero never ends, so only the limit stops these runs. It is opened once by its path and
    // once as standard input, and the message names it as it was given.
    const std::vector<Case> cases = {{"/dev/zero", {}}, {"-", zeros}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        RunResult r = run_vevtool(dir.path(), {"list", c.path, "--spool-limit=1M"}, c.options);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "vevtool: " + c.path + ": " + limit_message + "\n");
        RunResult json = run_vevtool(dir.path(), {"list", "--json", "--spool-limit=1M", c.path}, c.options);
        EXPECT_EQ(json.status, 2);
        std::vector<Value> records = records_of(json.out);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(vevjson::str(records[0], "type"), "error");
        EXPECT_EQ(vevjson::str(records[0], "message"), limit_message);
    }
}

TEST(VevtoolOneProcess, TheSpoolGoesUnderTmpdir)
{
    TempDir dir;
    vevkit::ArchiveLayout layout = vevkit::simple_archive({stored_member("a", "alpha")});
    vevkit::RunOptions piped;
    piped.stdin_pipe = true;
    const Bytes archive = vevkit::build_archive(layout);
    piped.stdin_bytes.assign(archive.begin(), archive.end());
    {
        ScopedEnv tmpdir("TMPDIR", dir.file("missing"));
        RunResult r = run_vevtool(dir.path(), {"list", "-"}, piped);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        // rfind with position 0 tests for a prefix: what follows it is the reason for the failure,
        // left open here.
        EXPECT_EQ(r.err.rfind("vevtool: -: Can't keep it in a temporary file: ", 0), 0u) << r.err;
    }
    // The spool's file is made in the folder (which so changes) and gone at once.
    const std::string spool = dir.file("spool");
    std::filesystem::create_directories(spool);
    // A file made in a folder sets the folder's modification time. With that moved back to second
    // 1000000000, in 2001, a later time proves that the spool was made here although the listing
    // finds the folder empty.
    struct timeval long_ago[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimes(spool.c_str(), long_ago), 0);
    ScopedEnv tmpdir("TMPDIR", spool);
    RunResult r = run_vevtool(dir.path(), {"test", "-"}, piped);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Archive: -\nok          a\n");
    struct stat info;
    ASSERT_EQ(stat(spool.c_str(), &info), 0);
    EXPECT_GT(info.st_mtime, 1000000000);
    EXPECT_EQ(files_under(spool), std::vector<std::string>{});
}

// --- Few descriptors, many threads.

TEST(VevtoolOneProcess, FewDescriptorsStillEndEveryArchive)
{
    TempDir dir;
    std::vector<std::string> archives;
    for (int i = 0; i < 40; i++) {
        archives.push_back("a" + std::to_string(i) + ".vev");
        put_archive(dir, archives.back(),
                    vevkit::simple_archive({stored_member("x" + std::to_string(i), "x"),
                                            stored_member("y" + std::to_string(i),
                                                          vevkit::text_like(5000, static_cast<uint32_t>(i)))}));
    }
    std::vector<vevkit::MemberLayout> many;
    for (int i = 0; i < 200; i++)
        many.push_back(stored_member("f" + std::to_string(i), vevkit::text_like(3000, static_cast<uint32_t>(i))));
    put_archive(dir, "many.vev", vevkit::simple_archive(many));
    struct Case {
        std::vector<std::string> args;
        size_t archives, members;
    };
    std::vector<Case> cases = {
        {{"list", "--json", "--jobs=64"}, archives.size(), 2 * archives.size()},
        {{"test", "--json", "--jobs=64"}, archives.size(), 2 * archives.size()},
        {{"extract", "--json", "--jobs=64", "-o", "out", "many.vev"}, 1, many.size()},
    };
    // The archives go behind the options of the first two cases; extract names its one archive
    // itself. Hence 40 archives with 80 members, and 1 with 200.
    cases[0].args.insert(cases[0].args.end(), archives.begin(), archives.end());
    cases[1].args.insert(cases[1].args.end(), archives.begin(), archives.end());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        const std::string log = dir.file("records-" + c.args[0]);
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        Launch launch{dir.path(), c.args, -1, fd, -1};
        // 20 descriptors for 64 threads and 40 archives: neither the threads nor the archives can
        // each hold one at once, so the run has to make do and still end with status 0.
        launch.open_files_limit = 20;
        const pid_t run = start_vevtool(launch);
        close(fd);
        EXPECT_EQ(wait_for(run).status, 0);
        std::vector<Value> records;
        ASSERT_NO_THROW(records = records_of(text_of(log)));
        EXPECT_EQ(vevjson::of_type(records, "end").size(), c.archives);
        EXPECT_EQ(ended_archives(records, INT64_MAX), c.archives);
        const std::vector<Value> members = vevjson::of_type(records, "member");
        EXPECT_EQ(members.size(), c.members);
        for (const Value& m : members) {
            // Only records that have a status are checked; list decodes nothing, so it can't say
            // whether a member is good.
            if (vevjson::has(m, "status")) {
                EXPECT_EQ(status_of(m), "ok") << vevjson::str(m, "name");
            }
        }
    }
    // The seeds are those used when the members were built, so each file is checked against the
    // same text made again.
    for (size_t i = 0; i < many.size(); i++)
        EXPECT_EQ(vevkit::read_file(dir.file("out/f" + std::to_string(i))),
                  vevkit::text_like(3000, static_cast<uint32_t>(i)));
}

// --- The threads change nothing that comes out.

// What a run gave: its streams and status, and the files below its folder with
// their bytes and times.
struct Outcome {
    std::string out, err;
    int status = -1;
    std::vector<std::string> files;   // "path size mtime mode" each, then the bytes
};

Outcome outcome_in(const std::string& dir, const std::vector<std::string>& args)
{
    std::filesystem::create_directories(dir);
    // Two seconds on either side allow for file times that move in coarser steps than the clock.
    const auto before = std::chrono::system_clock::now() - std::chrono::seconds(2);
    RunResult r = run_vevtool(dir, args);
    const auto after = std::chrono::system_clock::now() + std::chrono::seconds(2);
    Outcome o{r.out, r.err, r.status, {}};
    for (const std::string& path : files_under(dir)) {
        struct stat info;
        const std::string whole = dir + "/" + path;
        if (lstat(whole.c_str(), &info) != 0)
            continue;
        // A file that got no stored time (a damaged member's, one with no valid
        // date) has the time it was written at.
        const auto mtime = std::chrono::system_clock::from_time_t(info.st_mtim.tv_sec);
        std::string time = std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec);
        // A time in the window is replaced by fixed words, as the two runs compared can't write at
        // the same moment. A stored time is kept to the nanosecond and must match.
        if (mtime >= before && mtime <= after)
            time = "(written now)";
        // A new file of 5 bytes with mode 0644 gives "out/a 5 (written now) 33188": the mode is in
        // decimal and has the file type in it.
        o.files.push_back(path + " " + std::to_string(info.st_size) + " " + time + " " +
                          std::to_string(info.st_mode));
        if (S_ISREG(info.st_mode))
            o.files.push_back(text_of(whole));
    }
    return o;
}

// One command with --jobs=1 and --jobs=8, each in a fresh folder of its own below
// root; the archives are given by absolute paths.
void expect_same_with_threads(const std::string& root, const std::vector<std::string>& command,
                              const std::vector<std::string>& archives)
{
    std::vector<std::string> one = command, eight = command;
    one.push_back("--jobs=1");
    eight.push_back("--jobs=8");
    one.insert(one.end(), archives.begin(), archives.end());
    eight.insert(eight.end(), archives.begin(), archives.end());
    // Each run has its own folder as the working directory and writes to the same relative "out",
    // so paths in records and messages come out alike and the two can be compared byte for byte.
    const Outcome serial = outcome_in(root + "/jobs1", one);
    const Outcome parallel = outcome_in(root + "/jobs8", eight);
    EXPECT_EQ(parallel.out, serial.out);
    EXPECT_EQ(parallel.err, serial.err);
    EXPECT_EQ(parallel.status, serial.status);
    EXPECT_EQ(parallel.files, serial.files);
    // Cleared for the next call with the same root, whose extract would otherwise find files and
    // skip them.
    std::filesystem::remove_all(root + "/jobs1");
    std::filesystem::remove_all(root + "/jobs8");
}

// The commands compared, each with and without --salvage.
std::vector<std::vector<std::string>> compared_commands(bool extract)
{
    std::vector<std::vector<std::string>> commands;
    for (bool salvage : {false, true}) {
        std::vector<std::vector<std::string>> base;
        if (extract)
            base = {{"extract", "--json", "-o", "out"}};
        else
            base = {{"list", "--json"}, {"test", "--json"}};
        // c is a reference, so the option is added to the entry that is pushed next. For list and
        // test the order is list, test, list --salvage, test --salvage; for extract there are two
        // commands.
        for (std::vector<std::string>& c : base) {
            if (salvage)
                c.push_back("--salvage");
            commands.push_back(c);
        }
    }
    return commands;
}

TEST(VevtoolOneProcess, ThreadsChangeNothingOnKeptFuzzInputs)
{
    std::vector<std::string> inputs;
    for (const char* folder : {"fuzz/corpus", "fuzz/corpus-found"}) {
        const std::string root = std::string(DEDED_SOURCE_DIR) + "/" + folder;
        if (!std::filesystem::is_directory(root))
            continue;
        for (const auto& entry : std::filesystem::directory_iterator(root))
            if (entry.is_regular_file())
                inputs.push_back(std::filesystem::absolute(entry.path()).string());
    }
    // Without this the test would pass with nothing compared, for instance from a wrong source
    // directory.
    ASSERT_FALSE(inputs.empty());
    // directory_iterator gives no fixed order. Sorting makes the runs repeatable, and
    // set_intersection below needs sorted lists.
    std::sort(inputs.begin(), inputs.end());
    // Those whose members claim gigabytes, read with or without --salvage, are a
    // benchmark's work.
    std::vector<std::string> cheap[2];
    for (int salvage = 0; salvage < 2; salvage++) {
        std::vector<std::string> args = {"list", "--json"};
        if (salvage)
            args.push_back("--salvage");
        args.insert(args.end(), inputs.begin(), inputs.end());
        // A limit of 4194304 bytes picks the archives for cheap[salvage], through the last
        // argument. An archive has to be in both lists to be used for test and extract.
        ended_archives(records_of(run_vevtool("/", args).out), 4 << 20, &cheap[salvage]);
    }
    std::vector<std::string> both;
    std::set_intersection(cheap[0].begin(), cheap[0].end(), cheap[1].begin(), cheap[1].end(),
                          std::back_inserter(both));
    ASSERT_GT(both.size(), 100u);

    TempDir dir;
    for (const std::vector<std::string>& command : compared_commands(false)) {
        SCOPED_TRACE(command[0] + " " + command.back());
        // list reads headers only, so it can take the expensive inputs as well; test decodes and
        // gets the cheap ones.
        expect_same_with_threads(dir.path(), command, command[0] == "list" ? inputs : both);
    }
    // extract takes one archive a run: every twelfth.
    for (const std::vector<std::string>& command : compared_commands(true)) {
        for (size_t i = 0; i < both.size(); i += 12) {
            SCOPED_TRACE(command.back() + " " + both[i]);
            expect_same_with_threads(dir.path(), command, {both[i]});
        }
    }
}

TEST(VevtoolOneProcess, ThreadsChangeNothingOnDamagedArchives)
{
    TempDir dir;
    std::vector<std::string> archives;
    // A fixed seed gives the same sequence of numbers on each run, so a failure can be repeated.
    std::mt19937 rng(20261224);
    for (int i = 0; i < 30; i++) {
        const vevkit::DamagedArchive damaged = vevkit::random_damaged_archive(rng);
        archives.push_back(dir.file("random" + std::to_string(i) + ".vev"));
        vevkit::write_file(archives.back(), damaged.damaged);
    }
    const vevkit::SalvageFixture fixture = vevkit::salvage_fixture();
    // The loop takes the enum's values in order from NONE to DATA_BROKEN. A kind of damage
    // declared after DATA_BROKEN is compared only once last names it.
    const int last = static_cast<int>(vevkit::HandDamage::DATA_BROKEN);
    for (int d = static_cast<int>(vevkit::HandDamage::NONE); d <= last; d++) {
        archives.push_back(dir.file("hand" + std::to_string(d) + ".vev"));
        vevkit::write_file(archives.back(), vevkit::hand_damaged(fixture, static_cast<vevkit::HandDamage>(d)));
    }
    for (const std::vector<std::string>& command : compared_commands(false)) {
        SCOPED_TRACE(command[0] + " " + command.back());
        expect_same_with_threads(dir.file("runs"), command, archives);
    }
    for (const std::vector<std::string>& command : compared_commands(true)) {
        for (const std::string& archive : archives) {
            SCOPED_TRACE(command.back() + " " + archive);
            expect_same_with_threads(dir.file("runs"), command, {archive});
        }
    }
}

// A member whose compressed data ends before its packed size says: a walk that
// decodes as it goes reads the next header where the decoder stopped, and so do
// the threads, whatever they had walked ahead. Where that is, the decoder run on
// its own tells. What stands there: bytes that are no header, or a member.
TEST(VevtoolOneProcess, TheNextHeaderIsReadWhereTheDecoderStopped)
{
    const Bytes text = vevkit::text_like(20000, 7);
    const vevkit::MemberLayout hidden = stored_member("hidden.bin", "inside the padding");
    // The header and data of a member as they stand in an archive, ready to be laid where the
    // decoder stops.
    const Bytes hidden_bytes = vevkit::concat({vevkit::header_bytes(hidden.header), hidden.data});
    const Bytes junk = vevkit::random_bytes(64, 9);
    for (int method : {1, 4}) {
        for (bool member_inside : {false, true}) {
            SCOPED_TRACE("method " + std::to_string(method) +
                         (member_inside ? ", a member inside" : ", junk inside"));
            vevkit::MemberLayout padded = packed_member("padded.txt", text, method);
            // The decoder runs on the packed data with the junk behind it, and archive_pos tells
            // where it stopped. That position can lie beyond the packed data, which is why bytes
            // follow it here; the check below makes sure it is still inside them.
            const vevkit::DecoderRun alone = vevkit::run_decoder(
                method == 4 ? vevkit::Decoder(decode_method_4) : vevkit::Decoder(decode_method_1_to_3),
                vevkit::concat({padded.data, junk}), static_cast<uint32_t>(text.size()));
            ASSERT_EQ(alone.status, 0);
            ASSERT_EQ(alone.output, text);
            const size_t stop = static_cast<size_t>(alone.archive_pos);
            ASSERT_LT(stop, padded.data.size() + junk.size());
            padded.data.insert(padded.data.end(), junk.begin(), junk.end());
            if (member_inside) {
                // Cutting at stop and putting the hidden member there makes its header begin on
                // the very byte the walk goes on with. Bytes before stop stay as the decoder saw
                // them, so it stops there again.
                padded.data.resize(stop);
                padded.data.insert(padded.data.end(), hidden_bytes.begin(), hidden_bytes.end());
            }
            // The header claims the added bytes as packed data too. So list, going by sizes, steps
            // over them, while test and extract go by the decoder.
            padded.header.compressed_size = static_cast<uint32_t>(padded.data.size());
            std::vector<vevkit::MemberLayout> members = {stored_member("first", "1"), padded};
            for (int i = 0; i < 40; i++)   // enough for the threads to have walked ahead
                members.push_back(stored_member("after" + std::to_string(i), std::to_string(i)));
            const vevkit::ArchiveLayout layout = vevkit::simple_archive(members);
            TempDir dir;
            put_archive(dir, "a.vev", layout);

            // The hidden member ends where padded.txt's data was said to end: from
            // there the walk is back on the archive's own members.
            std::vector<std::string> expected = {"first ok", "padded.txt ok"};
            // With junk inside, the walk ends behind padded.txt with an error, and none of the
            // forty members after it is reached.
            if (member_inside) {
                expected.push_back("hidden.bin ok");
                for (int i = 0; i < 40; i++)
                    expected.push_back("after" + std::to_string(i) + " ok");
            }
            std::string shown[2];
            for (int extract = 0; extract < 2; extract++) {
                for (int jobs : {1, 8}) {
                    SCOPED_TRACE((extract ? "extract --jobs=" : "test --jobs=") + std::to_string(jobs));
                    const std::string threads = "--jobs=" + std::to_string(jobs);
                    std::vector<std::string> args = {"test", "--json", threads, "a.vev"};
                    // A folder for each number of jobs, since the second extract would otherwise
                    // find the files there and report them as skipped.
                    if (extract)
                        args = {"extract", "--json", threads, "-o", "out" + std::to_string(jobs), "a.vev"};
                    RunResult r = run_vevtool(dir.path(), args);
                    std::vector<Value> records = records_of(r.out);
                    std::vector<std::string> got;
                    for (const Value& m : vevjson::of_type(records, "member"))
                        got.push_back(vevjson::str(m, "name") + " " + status_of(m));
                    EXPECT_EQ(got, expected);
                    EXPECT_EQ(r.status, member_inside ? 0 : 2);
                    ASSERT_FALSE(records.empty());
                    if (member_inside) {
                        EXPECT_EQ(vevjson::str(records.back(), "type"), "end");
                    } else {
                        EXPECT_EQ(vevjson::str(records.back(), "type"), "error");
                        // The offset counts from the start of the archive: where padded.txt's data
                        // begins, plus the bytes the decoder took of it.
                        EXPECT_EQ(vevjson::num(records.back(), "offset"),
                                  offsets_of(layout).data[1] + static_cast<int64_t>(stop));
                    }
                    // The run with one job comes first and is the reference for the run with
                    // eight, so the order of the inner loop matters.
                    if (jobs == 1)
                        shown[extract] = r.out + r.err;
                    else
                        EXPECT_EQ(r.out + r.err, shown[extract]);
                }
            }
            // list decodes nothing: the headers' own way.
            std::vector<Value> listed = records_of(run_vevtool(dir.path(), {"list", "--json", "a.vev"}).out);
            // 42 members: first, padded.txt and the forty after them. The hidden one is not
            // listed, as its bytes count as padded.txt's data.
            EXPECT_EQ(vevjson::of_type(listed, "member").size(), members.size());
        }
    }
}

// --- Messages and data in one stream.

TEST(VevtoolOneProcess, MessagesKeepArchiveOrderAmongTheLines)
{
    TempDir dir;
    std::vector<vevkit::MemberLayout> members;
    std::string expected = "Archive: a.vev\n";
    for (int i = 0; i < 300; i++) {
        const std::string name = "m" + std::to_string(i);
        // Sizes far apart, so that the threads finish out of order; a few packed.
        const Bytes content = vevkit::random_bytes((static_cast<size_t>(i) * 7919) % 40000, static_cast<uint32_t>(i));
        vevkit::MemberLayout m = i % 50 == 0 ? packed_member(name, content, 1 + i % 4) : stored_member(name, content);
        // Every third member, from i = 1 on, gets a CRC-32 that is off by one bit: 100 of the 300,
        // so that messages and "ok" lines mix all the way.
        if (i % 3 == 1) {
            m.header.member_crc ^= 1;
            expected += "vevtool: a.vev: " + name + ": CRC-32 differs\n";
        } else {
            expected += "ok          " + name + "\n";
        }
        members.push_back(m);
    }
    put_archive(dir, "a.vev", vevkit::simple_archive(members));
    for (const char* jobs : {"--jobs=1", "--jobs=8"}) {
        SCOPED_TRACE(jobs);
        int both[2];
        ASSERT_EQ(pipe(both), 0);
        // Both streams go into the same pipe, so what is read is the order in which the run really
        // wrote them. Standard output held back in a buffer while a message goes out would show as
        // lines out of place.
        const pid_t run = start_vevtool({dir.path(), {"test", jobs, "a.vev"}, -1, both[1], both[1]});
        close(both[1]);
        const std::string seen = read_to_end(both[0]);
        close(both[0]);
        EXPECT_EQ(wait_for(run).status, 1);
        EXPECT_EQ(seen, expected);
    }
}

// --- Progress records.

TEST(VevtoolOneProcess, ProgressRecordsAloneBesideTheMessages)
{
    TempDir dir;
    vevkit::MemberLayout bad = stored_member("bad", "b");
    bad.header.member_crc ^= 1;
    const Bytes archive = vevkit::build_archive(vevkit::simple_archive(
        {stored_member("slow.bin", vevkit::random_bytes(1 << 20, 4)), bad, stored_member("good", "g")}));
    const std::string fifo = dir.file("slow.vev");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int err[2];
    ASSERT_EQ(pipe(err), 0);
    const auto began = Clock::now();
    const pid_t run = start_vevtool({dir.path(), {"test", "--progress=json", "slow.vev"}, -1, -1, err[1]});
    close(err[1]);
    // The archive comes in two halves, a second apart: the work lasts.
    // A run that never opens the FIFO, or leaves early, must not hold the feeder.
    std::atomic<bool> ended{false};
    std::thread feeder([&]() {
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        // Blocked in this thread only: a write after the run has closed the FIFO then fails with
        // EPIPE instead of ending the whole test program.
        pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
        int in = -1;
        // With O_NONBLOCK the open fails while no reader is there rather than waiting, so the loop
        // can look at ended between tries.
        while (in < 0 && !ended) {
            in = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (in < 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (in < 0)
            return;
        // Back to blocking writes: half the archive is far more than a FIFO usually holds at once,
        // and a non-blocking write would take only part of it.
        fcntl(in, F_SETFL, 0);
        const size_t half = archive.size() / 2;
        if (write(in, archive.data(), half) == static_cast<ssize_t>(half)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1000));
            if (write(in, archive.data() + half, archive.size() - half) < 0) {
                // The run is gone: its status says why.
            }
        }
        close(in);
    });
    const std::string seen = read_to_end(err[0]);
    close(err[0]);
    const Ending ending = wait_for(run);
    // Counted from before the start of the run until after its end, which can only raise the limit
    // below: 1.5 seconds allow 16 progress records.
    const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
    // ended must be set before the join: a feeder still trying to open the FIFO leaves its loop
    // only through it.
    ended = true;
    feeder.join();
    EXPECT_EQ(ending.status, 1);

    std::istringstream lines(seen);
    size_t progress = 0, messages = 0;
    int64_t last_done = 0;
    for (std::string line; std::getline(lines, line);) {
        // Messages and progress records share standard error: a line that begins with "vevtool: "
        // is a message and has to be the one for bad, and every other line has to be a JSON
        // record.
        if (line.rfind("vevtool: ", 0) == 0) {
            EXPECT_EQ(line, "vevtool: slow.vev: bad: CRC-32 differs");
            messages++;
            continue;
        }
        Value v;
        std::string error;
        ASSERT_TRUE(vevjson::parse(line, v, error)) << line << ": " << error;
        check_record(v);
        EXPECT_EQ(vevjson::str(v, "type"), "progress");
        EXPECT_EQ(vevjson::str(v, "archive"), "slow.vev");
        ASSERT_TRUE(vevjson::has(v, "member"));
        if (!vevjson::is_null(v, "member")) {
            const std::set<std::string> names = {"slow.bin", "bad", "good"};
            EXPECT_NE(names.count(vevjson::str(v, "member")), 0u) << line;
        }
        const int64_t done = vevjson::num(v, "bytes_done");
        const int64_t total = vevjson::num(v, "bytes_total");
        // bytes_done may stand still but not fall back. A total of 0 sets no upper bound.
        EXPECT_GE(done, last_done) << line;
        EXPECT_GE(total, 0);
        if (total > 0) {
            EXPECT_LE(done, total) << line;
        }
        last_done = done;
        progress++;
    }
    EXPECT_EQ(messages, 1u);
    EXPECT_GE(progress, 1u) << seen;
    // At most ten a second, however long the run took.
    EXPECT_LE(static_cast<double>(progress), 10 * seconds + 1);
}

}  // namespace
