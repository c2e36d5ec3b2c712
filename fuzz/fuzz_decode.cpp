// The decoders alone on an arbitrary compressed stream, without headers whose CRC
// would stop most mutations: byte 0 picks the method, bytes 1-3 the original size
// (below 256 KiB, to keep runs fast).
#include "member_decoding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    uint32_t crc = 0;
    fuzzing::decode_to_crc((data[0] & 1) != 0, data + 4, size - 4,
                           static_cast<uint32_t>(data[1] | data[2] << 8 | (data[3] & 0x03) << 16), crc);
    return 0;
}
