// The archive finder of vevtool scan over arbitrary bytes, through a plain file and
// through a memory stream: the same stretches from both, in file order, covering the
// file without overlap or two gaps in a row; each archive and fragment begins at a
// header that checks, and each complete one ends where a plain walk of its chain
// reaches the end marker, with as many members.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "archive/archive_scan.h"
#include "archive/crc32.h"
#include "archive/header_record.h"
#include "core_reader.h"
#include "fuzz_common.h"

namespace {

bool operator!=(const FoundStretch& a, const FoundStretch& b)
{
    return a.kind != b.kind || a.start != b.start || a.end != b.end || a.members != b.members ||
           a.verdict != b.verdict;
}

std::vector<FoundStretch> scanned(FILE* file)
{
    ArchiveStream* stream = open_archive_stream(file);
    if (stream == nullptr)
        std::abort();
    std::vector<FoundStretch> found;
    ArchiveScan scan;
    if (!start_scan(&scan, stream))
        std::abort();
    while (scan_step(test_core, &scan, stream))
        found.push_back(scan.found);
    close_archive_stream(stream);
    return found;
}

// The packed size of a body of size bytes: a body too short for it reads zeros, as
// the reader's header buffer holds them past the body.
uint32_t packed_size(const uint8_t* body, int64_t size)
{
    uint32_t value = 0;
    for (int k = 3; k >= 0; k--)
        value = (value << 8) | (12 + k < size ? body[12 + k] : 0);
    return value;
}

// Where a plain walk from the header at start reaches past an end marker, header by
// header over each member's data, counting members; -1 when it does not.
int64_t plain_chain_end(const uint8_t* data, int64_t size, int64_t start, bool from_main, int64_t& members)
{
    members = 0;
    bool first = true;
    for (int64_t at = start;;) {
        const int verdict = check_basic_header(data + at, static_cast<size_t>(size - at));
        if (verdict == HEADER_END_MARKER)
            return at + 4;
        if (verdict != HEADER_READ)
            return -1;
        const int64_t body = at + 4;
        const int64_t body_size = data[at + 2] | (data[at + 3] << 8);
        int64_t p = body + body_size + 4;
        for (;;) {
            if (p + 2 > size)
                return -1;
            const int64_t extended = data[p] | (data[p + 1] << 8);
            p += 2;
            if (extended == 0)
                break;
            p += extended + 4;
        }
        int64_t next = p;
        if (!(first && from_main)) {
            members++;
            next += packed_size(data + body, body_size);
        }
        first = false;
        if (next > size)
            return -1;
        at = next;
    }
}

void check(const std::vector<FoundStretch>& found, const uint8_t* data, int64_t size)
{
    int64_t at = 0;
    int last_kind = 0;
    for (const FoundStretch& f : found) {
        if (f.start != at || f.end <= f.start || f.end > size || (f.kind == FOUND_GAP && last_kind == FOUND_GAP))
            std::abort();
        at = f.end;
        last_kind = f.kind;
        if (f.kind == FOUND_GAP)
            continue;
        if (f.members < 0 || check_basic_header(data + f.start, static_cast<size_t>(size - f.start)) != HEADER_READ)
            std::abort();
        if (f.verdict != CHAIN_COMPLETE)
            continue;
        int64_t members = 0;
        if (plain_chain_end(data, size, f.start, f.kind == FOUND_ARCHIVE, members) != f.end || members != f.members)
            std::abort();
    }
    if (at != size)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool table_built = (build_crc32_table(), true);
    (void)table_built;
    const std::string path = fuzzing::work_dir() + "/blob.bin";
    fuzzing::write_archive(path, data, size);
    FILE* plain = std::fopen(path.c_str(), "rb");
    if (plain == nullptr)
        std::abort();
    const std::vector<FoundStretch> found = scanned(plain);
    check(found, data, static_cast<int64_t>(size));
    if (size > 0) {   // fmemopen takes no empty buffer
        std::vector<uint8_t> copy(data, data + size);
        FILE* memory = fmemopen(copy.data(), size, "rb");
        if (memory == nullptr)
            std::abort();
        const std::vector<FoundStretch> again = scanned(memory);
        if (again.size() != found.size())
            std::abort();
        for (size_t i = 0; i < found.size(); i++)
            if (again[i] != found[i])
                std::abort();
    }
    return 0;
}
