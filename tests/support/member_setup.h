// Points the program-wide member state at a compressed stream, as a header load
// would, so that a decoder can be called on its own.
#pragma once
#include <cstdint>
#include <cstdio>

namespace vevkit {

// archive: the stream holding the data, at its start. Binary member of this system,
// CRC preset; output and verify_only are left to the caller.
void start_member(FILE* archive, uint32_t packed_size, uint32_t original_size);

}  // namespace vevkit
