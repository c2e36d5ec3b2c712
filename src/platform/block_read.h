// Large reads of member data straight from the archive file, past the stdio buffer.
#pragma once
#include <cstdint>
#include <cstdio>

// 1 when stream reads a regular file, whose bytes read_file_at can fetch.
int is_plain_file(FILE* stream);
// Reads up to count bytes at file offset into buffer and returns how many arrived,
// fewer only at the end of the file or on a read error. Neither the stream nor its
// buffer moves: the caller seeks the stream past what it took.
uint32_t read_file_at(FILE* stream, int64_t offset, uint8_t* buffer, uint32_t count);
