// The one path every produced byte takes: into the CRC and, unless testing, the file.
#pragma once
#include <cstdint>
#include <cstdio>

extern int16_t verify_only;   // nonzero: fold into the CRC only
extern FILE* output_stream;

void write_output(const uint8_t* block, uint32_t byte_count);
// Gives a freshly opened output file the sink's large buffer (one file at a time).
void attach_output_buffer(FILE* stream);
