// The decoders alone on an arbitrary compressed stream, without headers whose CRC
// would stop most mutations: byte 0 picks the method, bytes 1-3 the original size
// (below 256 KiB, to keep runs fast).
#include "archive/crc32.h"
#include "archive/header_record.h"
#include "decode/method_1_to_3.h"
#include "decode/method_4.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    fuzzing::work_dir();   // sends stdout to /dev/null
    static const bool table_ready = [] {
        build_crc32_table();
        return true;
    }();
    (void)table_ready;
    FILE* stream = fmemopen(const_cast<uint8_t*>(data + 4), size - 4, "rb");
    if (stream == nullptr)
        return 0;
    archive_stream = stream;
    member_header.packed_remaining = static_cast<uint32_t>(size - 4);
    member_header.original_size = static_cast<uint32_t>(data[1] | data[2] << 8 | (data[3] & 0x03) << 16);
    member_header.file_type = 0;
    verify_only = 1;
    running_crc = CRC32_PRESET;
    try {
        if (data[0] & 1)
            decode_method_4();
        else
            decode_method_1_to_3();
    } catch (const FatalExit&) {
    }
    release_all_blocks();
    std::fclose(stream);
    archive_stream = nullptr;
    return 0;
}
