// The archive reader seeks, so an archive from a pipe or a device is read into a
// temporary file (under TMPDIR) first, up to a limit.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

// Everything readable from fd, byte for byte, in a temporary file positioned at
// its start; null with the reason when it could not be read or kept, or when it
// holds more than limit bytes.
FILE* spool_to_temporary(int fd, uint64_t limit, std::string& reason);
// Standard input, kept once for every "-" of the run: a stream of its own over
// the kept bytes; null with the reason.
FILE* duplicate_standard_input_spool(std::string& reason);
