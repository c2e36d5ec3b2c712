// Reads of a plain file at offsets, leaving its descriptor's offset alone, and
// whole writes to a descriptor.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

// The descriptor under stream when it reads a regular file, else -1.
int plain_file_descriptor(FILE* stream);
// False for a stream on a pipe, FIFO, socket or terminal: no seek can work there.
bool stream_can_seek(FILE* stream);
// Reads up to count bytes at offset into buffer and returns how many arrived,
// fewer only at the end of the file or on a read error.
size_t read_file_at(int descriptor, int64_t offset, uint8_t* buffer, size_t count);
// The size of the file, or -1.
int64_t file_size(int descriptor);
// Writes all count bytes at the descriptor's offset; false on any failure, with
// its errno in *error when given.
bool write_file(int descriptor, const uint8_t* bytes, size_t count, int* error = nullptr);
// Where a front end's signal handler finds the file whose reserved blocks it must
// give back before the process ends (-1: none). The library only writes it.
using ReleaseSlot = volatile int;
// Reserves the file's blocks for length bytes from offset without changing its
// size, so the writes that fill them need no allocation each; false where the
// file system cannot. The descriptor is put in slot first, so that a signal that
// ends the process meanwhile can give back the blocks past the end.
bool reserve_file_space(int descriptor, int64_t offset, int64_t length, ReleaseSlot* slot);
// Gives back the reserved blocks past the end of the file and clears the slot;
// false when it could not. Safe in a signal handler (fstat and ftruncate).
bool release_space_past_end(int descriptor, ReleaseSlot* slot);
// Every reserved block has been filled: nothing is left for a signal to give back.
void settle_reserved_space(ReleaseSlot* slot);
