// The program's decoders against the plain reference decoders on the same stream:
// console and output (in their order), fatal message, CRC, archive position and
// what is left of the compressed size must agree, else the run aborts.
// Byte 0: bit 0 picks method 4, bits 1-2 the layout; bytes 1-3 the original size
// (below 256 KiB); byte 4 where a first member ends or how far its compressed
// size runs past the file; the rest is the data.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/fatal.h"
#include "app/progress.h"
#include "archive/crc32.h"
#include "archive/field_readers.h"
#include "archive/header_record.h"
#include "decode/method_1_to_3.h"
#include "decode/method_4.h"
#include "members/output_sink.h"
#include "member_setup.h"
#include "reference_decoders.h"
#include "core_reader.h"

namespace {

struct Layout {
    uint32_t first_packed;
    uint32_t second_packed;   // 0: one member only
    uint32_t original_size;
};

Layout layout_of(const uint8_t* data, size_t size)
{
    const uint32_t length = static_cast<uint32_t>(size - 5);
    const uint32_t original = static_cast<uint32_t>(data[1] | data[2] << 8 | (data[3] & 0x03) << 16);
    const uint32_t cut = static_cast<uint32_t>(uint64_t{length} * data[4] / 256);
    switch ((data[0] >> 1) & 3) {
    case 0:
        return {length, 0, original};
    case 1:   // past the end of the file: 0xFF bytes
        return {length + data[4], 0, original};
    case 2:   // two members; the second starts where the first stopped
        return {cut, length - cut, original};
    default:  // data cut short: zero bits after it, then a second member
        return {cut, length, original / 4};
    }
}

// Everything one decoder shows, as text.
std::string run(void (*decode)(), const uint8_t* data, size_t size, const Layout& layout)
{
    reference::reset_tables();
    reference::reset_program_tables();
    char* text = nullptr;
    size_t text_size = 0;
    FILE* console = open_memstream(&text, &text_size);
    FILE* archive = fmemopen(const_cast<uint8_t*>(data + 5), size - 5, "rb");
    if (console == nullptr || archive == nullptr)
        std::abort();
    FILE* const saved_stdout = stdout;
    stdout = console;
    spinner_index = 0;
    output_stream = console;
    verify_only = 0;
    for (uint32_t packed : {layout.first_packed, layout.second_packed}) {
        vevkit::start_member(archive, packed, layout.original_size);
        try {
            decode();
        } catch (const FatalError&) {
            std::fputs("[fatal]", console);
            break;
        }
        std::fprintf(console, "[at %ld, %u left, crc %08x]", static_cast<long>(archive_tell(archive_stream)),
                     static_cast<unsigned>(member_header.packed_remaining), static_cast<unsigned>(running_crc));
        if (layout.second_packed == 0)
            break;
    }
    stdout = saved_stdout;
    vevkit::close_archive(archive);
    output_stream = nullptr;
    std::fclose(console);
    std::string result(text, text_size);
    std::free(text);
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 6)
        return 0;
    const Layout layout = layout_of(data, size);
    const bool method_4 = data[0] & 1;
    const std::string want =
        run(method_4 ? reference::decode_method_4 : reference::decode_method_1_to_3, data, size, layout);
    const std::string got = run(method_4 ? decode_method_4 : decode_method_1_to_3, data, size, layout);
    if (got != want) {
        std::fprintf(stderr, "decoders differ: %zu bytes shown, reference %zu\n", got.size(), want.size());
        std::abort();
    }
    return 0;
}
