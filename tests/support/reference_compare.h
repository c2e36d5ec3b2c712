// One driver for the loops that hold a decoder to the reference decoder on many
// inputs, sound and damaged: each loop makes its own cases, this runs them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "archive_writer.h"

namespace vevkit {

struct MemberSpan {
    uint32_t packed_size;
    uint32_t original_size;
    long start = -1;   // where the member's data starts in the file; -1: where the one before stopped
};

// The members' data in one file, maybe cut short or followed by other bytes.
struct DamageCase {
    std::string what;
    Bytes file;
    std::vector<MemberSpan> members;
};

struct ReferenceComparison {
    int status = -1;          // the reference run's: 0 finished, 1 a fatal error, -1 killed
    std::string difference;   // empty when the program's decoder showed the same
};

// Runs the program's decoder and the reference decoder of the method on the case,
// each in a child process from tables as at program start, and compares all they
// show: the exit status, the console (spinner steps and the output bytes in their
// order, any fatal message) and, after each member, the archive position, what is
// left of the compressed size, the CRC and the state of the bit reader (and of
// method 4's holder).
ReferenceComparison compare_with_reference(bool method_4, const DamageCase& c);

}  // namespace vevkit
