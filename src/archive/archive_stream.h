// The archive, read through a buffer of our own. Member data is checked and copied
// where it lies in that buffer, and a plain file is read at offsets, so a seek that
// stays inside the buffer, or skips data, costs no system call.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

constexpr size_t ARCHIVE_BUFFER_SIZE = 1 << 18;
// A plain file is read from the page boundary at or before the position, into a
// page-aligned buffer: the kernel copies far slower on some CPUs when the file's
// and the buffer's offsets in a page differ.
constexpr size_t ARCHIVE_PAGE_SIZE = 4096;

// Bytes that a caller reads at offsets for the stream: a buffer in memory, a
// browser's file, a remote object. read_at gives how many bytes it read (fewer
// only at the end) or -1; size gives the size or -1.
struct ArchiveSource {
    void* context;
    int64_t (*read_at)(void* context, uint64_t offset, void* buffer, size_t count);
    int64_t (*size)(void* context);
};

struct ArchiveStream {
    const uint8_t* next;   // the position, when inside the buffer
    const uint8_t* end;    // end of the bytes read
    int64_t base;          // file offset of buffer[0]
    FILE* file;            // owned; read through only when it is no plain file (null for the others)
    int descriptor;        // of a plain file, else -1
    int64_t file_offset;   // where file stands, when it is read through
    ArchiveSource source;  // read_at set: the bytes come from there
    bool source_failed;    // a read or size call of the source gave -1
    // Bytes a refill reads at an offset, ARCHIVE_BUFFER_SIZE unless lowered: a
    // front end that reads only headers lowers it (to no less than 8 KiB, which a
    // header and the page before it take).
    size_t refill_size;
    alignas(ARCHIVE_PAGE_SIZE) uint8_t buffer[ARCHIVE_BUFFER_SIZE];
};

// Takes file over, at its current position. Fails only for lack of memory.
ArchiveStream* open_archive_stream(FILE* file);
// Over a plain file's descriptor from offset 0, read at offsets; the descriptor
// stays the caller's and is never closed.
ArchiveStream* open_archive_descriptor(int descriptor);
// A stream from open_archive_descriptor over another plain file's descriptor, from
// offset 0: a reader of many archives in turn keeps one buffer.
void reopen_archive_descriptor(ArchiveStream* stream, int descriptor);
// Over a caller's source, from offset 0.
ArchiveStream* open_archive_source(const ArchiveSource& source);
// Closes the file (when the stream has one) and frees the stream; the result of the close.
int close_archive_stream(ArchiveStream* stream);

int64_t archive_tell(const ArchiveStream* stream);
// Offsets before the start are refused and leave the position as it was.
void archive_seek(ArchiveStream* stream, int64_t offset);
// The file's size, or -1 when it cannot be known (a pipe).
int64_t archive_size(ArchiveStream* stream);

// Reads the buffer again from the position, as full as the file allows, so it
// holds up to ARCHIVE_BUFFER_SIZE - ARCHIVE_PAGE_SIZE bytes from the position on
// at least; the bytes in view after it.
size_t refill_archive_stream(ArchiveStream* stream);

// The next byte, or EOF at the end of the file or on a read error.
inline int archive_getc(ArchiveStream* stream)
{
    if (stream->next == stream->end && refill_archive_stream(stream) == 0)
        return EOF;
    return *stream->next++;
}

// Up to count bytes copied out; fewer only at the end of the file or on a read error.
size_t archive_read(ArchiveStream* stream, uint8_t* into, size_t count);

// The bytes from the position on that are in the buffer, at least want of them
// (up to ARCHIVE_BUFFER_SIZE - ARCHIVE_PAGE_SIZE) unless the file ends first. They
// stay valid until the next call on the stream; archive_advance takes them.
inline size_t archive_view(ArchiveStream* stream, const uint8_t** at, size_t want)
{
    size_t have = static_cast<size_t>(stream->end - stream->next);
    if (have < want)
        have = refill_archive_stream(stream);
    *at = stream->next;
    return have;
}

inline void archive_advance(ArchiveStream* stream, size_t count)
{
    stream->next += count;
}
