// The salvage scanner over an arbitrary archive, through a plain file and through a
// memory stream: it must find exactly the offsets that the plain scan of every
// offset finds, and the salvage reader must read each without ending the run.
// Then the salvage walk: headers in file order, every stretch and member inside
// the file, and an end.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "archive/crc32.h"
#include "archive/header_record.h"
#include "archive/header_scanner.h"
#include "archive/salvage_walk.h"
#include "fuzz_common.h"
#include "plain_header_scan.h"
#include "core_reader.h"

namespace {

std::vector<int64_t> scanned(FILE* file)
{
    std::vector<int64_t> found;
    ArchiveStream* stream = open_archive_stream(file);
    if (stream == nullptr)
        std::abort();
    for (int64_t at = find_next_header(stream, 0); at >= 0; at = find_next_header(stream, at + 1)) {
        found.push_back(at);
        const int verdict = read_basic_header(stream);
        if (verdict != HEADER_READ && verdict != HEADER_END_MARKER &&
            (verdict != HEADER_TRUNCATED || archive_tell(stream) != at))
            std::abort();   // a trusted header must read, or run off the end in its extended headers
    }
    close_archive_stream(stream);
    return found;
}

void walk(const std::string& path, int64_t size)
{
    ArchiveStream* stream = open_archive_stream(std::fopen(path.c_str(), "rb"));
    SalvageWalk w;
    if (start_salvage(&w, stream) < 0) {
        close_archive_stream(stream);
        return;
    }
    int64_t last_header = -1;
    for (int step; (step = salvage_step(&w, stream)) != SALVAGE_END;) {
        if (step == SALVAGE_DAMAGE) {
            const SalvageDamage& d = w.damage;
            if (d.offset < 0 || d.length < 0 || d.offset + d.length > size || damage_fault_text(d) == nullptr)
                std::abort();
            continue;
        }
        const SalvageMember& m = w.member;
        if (m.header_offset <= last_header || m.data_offset > size || m.data_length < 0 ||
            m.data_offset + m.data_length > size || archive_tell(stream) != m.data_offset)
            std::abort();
        last_header = m.header_offset;
    }
    close_archive_stream(stream);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool table_built = (build_crc32_table(), true);
    (void)table_built;
    std::vector<int64_t> expected;
    for (int64_t at = vevkit::plain_header_scan(data, size, 0); at >= 0;
         at = vevkit::plain_header_scan(data, size, static_cast<size_t>(at) + 1))
        expected.push_back(at);

    const std::string path = fuzzing::work_dir() + "/scan.vev";
    fuzzing::write_archive(path, data, size);
    FILE* plain = std::fopen(path.c_str(), "rb");
    if (plain == nullptr || scanned(plain) != expected)
        std::abort();
    if (size > 0) {   // fmemopen takes no empty buffer
        std::vector<uint8_t> copy(data, data + size);
        FILE* memory = fmemopen(copy.data(), size, "rb");
        if (memory == nullptr || scanned(memory) != expected)
            std::abort();
    }
    walk(path, static_cast<int64_t>(size));
    return 0;
}
