// The one path every produced byte takes: into the CRC and, unless testing, the file.
#pragma once
#include <cstdint>
#include <cstdio>

extern int16_t verify_only;   // nonzero: fold into the CRC only
extern FILE* output_stream;

void write_output(const uint8_t* block, uint32_t byte_count);
// Whether write_mapped_output can take the current member: testing, or a file
// with a descriptor that gets the bytes unchanged.
bool direct_output_possible();
// Bytes already folded into the CRC, from a mapping of the archive, straight to
// the file's descriptor: a page that fails to read in fails as a read.
void write_mapped_output(const uint8_t* block, uint32_t byte_count);
// Reserves room in the file for the next length bytes (extracting only); until
// end_output_reservation, an exit gives back what was not filled.
void reserve_output_space(int64_t length);
// used_up: every reserved byte was written, so nothing is left to give back.
void end_output_reservation(bool used_up);
// Gives a freshly opened output file the sink's large buffer (one file at a time).
void attach_output_buffer(FILE* stream);
