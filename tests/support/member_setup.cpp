/*
 * Prepares the program-wide archive stream and member header for a decoder called without a header
 * load, and provides separate streams over test data. start_member comes first, since
 * archive_position and rewind_archive use the stream it opens.
 */
#include "member_setup.h"

#include "archive/archive_stream.h"
#include "archive/crc32.h"
#include "archive/field_readers.h"
#include "archive/header_record.h"
#include "core_reader.h"

namespace vevkit {

void start_member(FILE* archive, uint32_t packed_size, uint32_t original_size)
{
    build_crc32_table();
    // The test owns the file; the stream over it is only let go.
    if (archive_stream == nullptr || archive_stream->file != archive) {
        delete archive_stream;
        archive_stream = open_archive_stream(archive);
    }
    member_header.packed_remaining = packed_size;
    member_header.original_size = original_size;
    member_header.file_type = 0;
    member_header.origin_system = NATIVE_SYSTEM;
    running_crc = CRC32_PRESET;
}

long archive_position()
{
    return static_cast<long>(archive_tell(archive_stream));
}

StreamOver::StreamOver(const Bytes& data, bool plain, long start) : copy_(data)
{
    build_crc32_table();
    // The memory stream reads copy_ in place, so copy_ has to outlive stream_.
    FILE* file = plain ? file_with(data) : fmemopen(copy_.data(), copy_.size(), "rb");
    std::fseek(file, start, SEEK_SET);
    stream_ = open_archive_stream(file);
}

StreamOver::~StreamOver()
{
    close_archive_stream(stream_);
}

void rewind_archive()
{
    archive_seek(archive_stream, 0);
}

void close_archive(FILE* archive)
{
    if (archive_stream != nullptr && archive_stream->file == archive) {
        delete archive_stream;
        // Without the reset, a later file at the same address would pass start_member's comparison
        // and get the deleted stream.
        archive_stream = nullptr;
    }
    std::fclose(archive);
}

}  // namespace vevkit
