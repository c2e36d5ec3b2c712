// The salvage scanner over an arbitrary archive, through a plain file and through a
// memory stream: it must find exactly the offsets that the plain scan of every
// offset finds, and the salvage reader must read each without ending the run.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "archive/crc32.h"
#include "archive/header_record.h"
#include "archive/header_scanner.h"
#include "fuzz_common.h"
#include "plain_header_scan.h"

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
    return 0;
}
