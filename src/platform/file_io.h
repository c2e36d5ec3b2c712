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
// Reserves the file's blocks for length bytes from offset without changing its
// size, so the writes that fill them need no allocation each; false where the
// file system cannot. Until release_space_past_end or settle_reserved_space, a
// signal that ends the process (SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM) first
// gives back the blocks past the end, then ends it as it would have.
bool reserve_file_space(int descriptor, int64_t offset, int64_t length);
// Gives back the reserved blocks past the end of the file; false when it could not.
bool release_space_past_end(int descriptor);
// Every reserved block has been filled: nothing is left for a signal to give back.
void settle_reserved_space();
// A write past the file size limit then fails as a write (EFBIG), as on a full
// disk, instead of ending the process by SIGXFSZ.
void ignore_file_size_signal();
