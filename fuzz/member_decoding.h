// One member's compressed data through a decoder, into the CRC only.
#pragma once
#include <cstddef>
#include <cstdint>

#include "archive_model.h"

namespace fuzzing {

// Decodes size bytes as method 4 (method_4 true) or 1-3 data of original_size bytes;
// false when a fatal error stopped the decoder. crc gets the produced bytes' CRC.
bool decode_to_crc(bool method_4, const uint8_t* data, size_t size, uint32_t original_size, uint32_t& crc);

// The same for a member of the archive model, by its header fields.
bool decoded_member_crc(const ArchiveHeader& member, uint32_t& crc);

}  // namespace fuzzing
