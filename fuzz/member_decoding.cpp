/*
 * Feeds one compressed member to the core's decoders from memory and keeps only the CRC, which
 * passes through global decoder state, so calls must not overlap.
 */
#include "member_decoding.h"

#include <cstdio>

#include "archive/crc32.h"
#include "archive/header_record.h"
#include "decode/method_1_to_3.h"
#include "decode/method_4.h"
#include "fuzz_common.h"
#include "member_setup.h"
#include "core_reader.h"

namespace fuzzing {

bool decode_to_crc(bool method_4, const uint8_t* data, size_t size, uint32_t original_size, uint32_t& crc)
{
    work_dir();   // sends stdout to /dev/null
    FILE* stream = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    // crc stays untouched on this path, whereas after a FatalError below it is still assigned.
    if (stream == nullptr)
        return false;
    vevkit::start_member(stream, static_cast<uint32_t>(size), original_size);
    verify_only = 1;
    bool decoded = true;
    try {
        if (method_4)
            decode_method_4();
        else
            decode_method_1_to_3();
    } catch (const FatalError&) {
        decoded = false;
    }
    // The catch swallows the error, so the stream is closed on both outcomes.
    vevkit::close_archive(stream);
    // running_crc lacks the final XOR until here.
    crc = running_crc ^ CRC32_PRESET;
    return decoded;
}

bool decoded_member_crc(const ArchiveHeader& member, uint32_t& crc)
{
    const uint32_t method = get_field(member.body, FIELD_METHOD);
    // Method 0 is stored data, which neither decoder takes; crc is left unset.
    if (member.data.empty() || method < 1 || method > 4)
        return false;
    return decode_to_crc(method == 4, member.data.data(), member.data.size(),
                         get_field(member.body, FIELD_ORIGINAL_SIZE), crc);
}

}  // namespace fuzzing
