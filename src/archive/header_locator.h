// Bounded scan for the first valid basic header.
#pragma once
#include <cstdint>

#include "archive/archive_stream.h"

// Offset of the first acceptable header at or after the current position, with
// the stream left there; or -1.
int64_t locate_header(ArchiveStream* stream);
