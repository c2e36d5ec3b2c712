// vevtool repair over an arbitrary (damaged) archive. In memory: the input never
// changes, every change and every stretch left lies inside the input and the copy,
// nothing unreadable is rewritten, and a copy that passes repairs to itself with no
// change. Then the command in-process on WORK/X.vev with -o out/R.vev: X.vev keeps
// its bytes, and nothing but R.vev appears, in out only.
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "fuzz_common.h"
#include "vevtool/options.h"
#include "vevtool/repair.h"
#include "vevtool/repair_engine.h"

namespace {

// Tight bounds on candidates, time and decoded size, since each input may be repaired twice in
// memory before the command runs on it.
RepairLimits small_limits()
{
    RepairLimits limits;
    limits.candidates = 500;
    limits.time = std::chrono::milliseconds(300);
    limits.compressed_flip_limit = 256;
    limits.decoded_size_limit = 1 << 20;
    return limits;
}

bool known_kind(const char* kind)
{
    // Compared as text, so a kind does not have to be the very same pointer.
    for (const char* k : {CHANGE_CRLF_REMOVED, CHANGE_CR_RESTORED, CHANGE_BIT_FLIPPED, CHANGE_HEADER_REBUILT})
        if (std::strcmp(kind, k) == 0)
            return true;
    return false;
}

// Holds a result to its own claims. offset refers to the input and out_offset to the repaired
// copy, so an empty input can have no change at all.
void check_result(const std::vector<uint8_t>& input, const RepairResult& result)
{
    const int64_t size = static_cast<int64_t>(input.size());
    const int64_t out_size = static_cast<int64_t>(result.repaired.size());
    for (const RepairChange& c : result.changes)
        if (c.offset < 0 || c.offset >= size || c.out_offset < 0 || c.out_offset >= out_size || c.count < 1 ||
            c.bit < -1 || c.bit > 7 || !known_kind(c.kind))
            std::abort();
    for (const RepairLeft& left : result.left)
        if (left.offset < 0 || left.length < 0 || left.offset + left.length > size)
            std::abort();
    if (!result.readable && result.repaired != input)
        std::abort();
    // Any difference from the input must be accounted for by at least one listed change.
    if (result.changes.empty() && result.repaired != input)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1 << 20))
        return 0;
    // A separate copy, so that a write through data during the repair would show in the
    // comparison.
    const std::vector<uint8_t> input(data, data + size);
    RepairResult result;
    repair_archive(data, size, small_limits(), result);
    if (size > 0 && std::memcmp(input.data(), data, size) != 0)
        std::abort();
    check_result(input, result);
    // Repairing must settle: a second run over a passing copy has to pass, list no change and
    // return the same bytes.
    if (result.passes) {
        RepairResult again;
        repair_archive(result.repaired.data(), result.repaired.size(), small_limits(), again);
        if (!again.passes || !again.changes.empty() || again.repaired != result.repaired)
            std::abort();
    }

    const std::string& work = fuzzing::work_dir();
    fuzzing::make_extraction_folder();
    const std::string archive = work + "/X.vev";
    fuzzing::write_archive(archive, data, size);
    {
        fuzzing::CurrentDirectory here(work);
        const char* args[] = {"vevtool", "repair", "--json", "--max-candidates=200", "--time-limit=1",
                              "X.vev", "-o", "out/R.vev"};
        char* argv[sizeof args / sizeof args[0]];
        for (size_t i = 0; i < sizeof args / sizeof args[0]; i++)
            argv[i] = const_cast<char*>(args[i]);
        // A negative return means the command line was accepted and the command should run; zero
        // or more would be an exit status.
        if (parse_command_line(static_cast<int>(sizeof args / sizeof args[0]), argv) >= 0)
            std::abort();
        // run_repair takes no arguments and works from these shared options, so the bound is set
        // between parsing and running.
        options.repair_decoded_size_limit = 1 << 20;
        const int status = run_repair();
        if (status < 0 || status > 2)
            std::abort();
    }
    FILE* f = std::fopen(archive.c_str(), "rb");
    // One byte larger than the input, so a file that has grown yields size + 1 bytes and fails the
    // check.
    std::vector<uint8_t> after(size + 1);
    const size_t got = f ? std::fread(after.data(), 1, after.size(), f) : 0;
    if (f)
        std::fclose(f);
    if (got != size || (size > 0 && std::memcmp(after.data(), data, size) != 0))
        std::abort();
    // Must be read before check_nothing_outside, which removes the out folder. R.vev may be
    // absent, but nothing else may be there.
    const std::set<std::string> out = fuzzing::entries_of(work + "/out");
    if (!out.empty() && out != std::set<std::string>{"R.vev"})
        std::abort();
    fuzzing::check_nothing_outside();
    return 0;
}
