// The one routine through which every byte that the stored copy and the decoders
// produce leaves them. Declared here, below the decoders, and defined by the
// output sink in members/, so the decoders link against it without knowing it.
#pragma once
#include <cstdint>

// Folds block into running_crc and, unless only verifying, writes it to the
// member's output.
void write_output(const uint8_t* block, uint32_t byte_count);
