// Bounded scan for the first valid basic header.
#pragma once
#include <cstdint>

#include "archive/archive_stream.h"

// locate_header is a routine of the reader (archive/archive_reader.h): it uses the
// header buffer and the CRC register.
