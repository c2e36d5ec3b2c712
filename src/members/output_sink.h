// The one path every produced byte takes: into the CRC and, unless testing, the
// file. write_output (the reader's lowest layer declares it, so that the decoders
// link against it without knowing it) and write_mapped_output are its two doors.
#pragma once

#include "members/member_reader.h"
