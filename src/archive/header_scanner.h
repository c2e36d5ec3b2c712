// Finds the next trustworthy header in damaged bytes, for salvage.
#pragma once
#include <cstdint>

#include "archive/archive_stream.h"

// The offset of the first header at or after from that a salvage may trust, with
// the stream left there: a member header that passes check_basic_header and
// check_header_layout, or an end marker that the end of the file follows at once
// (four bytes 0x60 0xEA 0 0 are too common in damaged data to end a salvage
// anywhere else). -1 when the file ends first. Never reads outside the stream's
// buffer; the signature is looked for with memchr.
int64_t find_next_header(ArchiveStream* stream, int64_t from);
