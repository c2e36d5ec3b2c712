// The one path every produced byte takes: into the CRC and, unless testing, the
// file. write_output (declared in archive/write_output.h) and write_mapped_output
// are its two doors.
#pragma once
#include <cstdint>
#include <cstdio>

#include "archive/write_output.h"

extern int16_t verify_only;          // nonzero: fold into the CRC only
extern FILE* output_stream;
extern uint64_t output_byte_count;   // bytes through the sink since start-up, for a front end's progress
// When set, gets output_byte_count after every block: memory that another process
// (a front end's parent drawing progress) reads. Null in deded.
extern uint64_t* output_byte_mirror;
// Text members from other systems lose bit 7 on the way out (deded); a front end
// that writes the decoded bytes unchanged clears it once at start-up.
extern bool strip_foreign_text;
// deded: a failed write ends the run. A front end that reports each member turns
// it off; a failed write then sets output_write_failed, and the member's further
// bytes are only folded into the CRC. It is cleared by that front end per member.
extern bool write_failure_ends_run;
extern bool output_write_failed;

// Whether the mapped door can take the current member: testing, or a file with a
// descriptor that gets the bytes unchanged.
bool direct_output_possible();
// Bytes from a mapping of the archive, in two steps so that the caller's spinner
// steps fall between them: fold_mapped_output folds them into the CRC under a
// guard (false, with the CRC unchanged, when a page could not be read in);
// write_mapped_output then writes them straight to the file's descriptor.
bool fold_mapped_output(const uint8_t* block, uint32_t byte_count);
void write_mapped_output(const uint8_t* block, uint32_t byte_count);
// Reserves room in the file for the next length bytes (extracting only); until
// end_output_reservation, an exit or a signal that ends the process gives back
// what was not filled.
void reserve_output_space(int64_t length);
// used_up: every reserved byte was written, so nothing is left to give back.
void end_output_reservation(bool used_up);
// Gives a freshly opened output file the sink's large buffer (one file at a time).
void attach_output_buffer(FILE* stream);
