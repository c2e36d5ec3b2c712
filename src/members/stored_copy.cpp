// Member data is checked and written where it lies in the archive stream's buffer,
// as many pieces at a time as the buffer holds. The spinner steps once before the
// data and once per piece of the 4096-aligned cut: the first piece ends on the next
// multiple of COPY_BLOCK_SIZE in the archive, the others are whole but the last.
// When the file ends inside a piece, the pieces before it are shown and written,
// then the read fails.
#include "members/stored_copy.h"

#include "app/fatal.h"
#include "archive/field_readers.h"
#include "archive/header_record.h"
#include "members/output_sink.h"

constexpr int64_t PIECE_SIZE = COPY_BLOCK_SIZE;

void copy_stored_member()
{
    uint32_t& remaining = member_header.packed_remaining;   // unsigned: 2^31 and more copy in full
    progress_tick();
    while (remaining > 0) {
        const int64_t from = archive_tell(archive_stream);
        const int64_t piece_end = (from / PIECE_SIZE + 1) * PIECE_SIZE;
        const size_t need = piece_end - from < remaining ? static_cast<size_t>(piece_end - from) : remaining;
        const uint8_t* at;
        const size_t seen = archive_view(archive_stream, &at, need);
        if (seen < need)
            fatal_error("Can't read file or unexpected end of file", "");
        uint32_t take;
        uint32_t pieces;
        if (seen >= remaining) {
            take = remaining;
            pieces = static_cast<uint32_t>((from + take - 1) / PIECE_SIZE - from / PIECE_SIZE + 1);
        } else {
            // Only whole pieces: the rest may lie past the end of the file.
            take = static_cast<uint32_t>(need + (seen - need) / PIECE_SIZE * PIECE_SIZE);
            pieces = static_cast<uint32_t>((from + take) / PIECE_SIZE - from / PIECE_SIZE);
        }
        progress_ticks(pieces);
        write_output(at, take);
        archive_advance(archive_stream, take);
        remaining -= take;
    }
}
