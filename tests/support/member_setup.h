// Points the program-wide member state at a compressed stream, as a header load
// would, so that a decoder can be called on its own.
#pragma once
#include <cstdint>
#include <cstdio>

#include "archive/archive_stream.h"
#include "archive_writer.h"

namespace vevkit {

// archive: the file holding the data, at its start. Binary member of this system,
// CRC preset; output and verify_only are left to the caller. The archive stream
// over archive is made on the first call and kept for the next members in it; the
// file stays the caller's, to be closed by close_archive.
void start_member(FILE* archive, uint32_t packed_size, uint32_t original_size);
// Where the archive stream stands: where the next header would be read.
long archive_position();
// Moves the archive stream back to the start of the file.
void rewind_archive();
// Closes archive, and the archive stream over it.
void close_archive(FILE* archive);

// An archive stream of its own over data, from offset start: over a plain file,
// or (plain false) over a memory stream, which has no descriptor. The CRC table
// is ready for the header readers.
class StreamOver {
public:
    explicit StreamOver(const Bytes& data, bool plain = true, long start = 0);
    ~StreamOver();
    StreamOver(const StreamOver&) = delete;
    StreamOver& operator=(const StreamOver&) = delete;
    ArchiveStream* get() const { return stream_; }

private:
    Bytes copy_;   // what a memory stream reads
    ArchiveStream* stream_;
};

}  // namespace vevkit
