// Member data is checked and written where it lies in the archive stream's buffer,
// as many pieces at a time as the buffer holds. The spinner steps once before the
// data and once per piece of the 4096-aligned cut: the first piece ends on the next
// multiple of COPY_BLOCK_SIZE in the archive, the others are whole but the last.
// When the file ends inside a piece, the pieces before it are shown and written,
// then the read fails. Large members of a plain file are mapped instead, a window
// at a time, as far as the file holds whole pages of them: no copy into a buffer.
// The windows end on multiples of LARGE_FOLIO_SIZE in the file, since the page
// cache holds a large file in folios of that size and maps a folio in one fault
// only to a window that covers all of it; 1 MiB windows fault 64 KiB at a time.
#include "members/stored_copy.h"

#include "app/fatal.h"
#include "platform/file_map.h"

constexpr int64_t PIECE_SIZE = COPY_BLOCK_SIZE;
// Below this, mapping costs more than the copy it saves.
constexpr uint32_t MAPPED_MINIMUM = 1 << 20;
constexpr int64_t MAPPED_WINDOW = LARGE_FOLIO_SIZE;

// The pieces from the position on that lie in whole pages of the file; what is
// left (the member's last page, a part the file lacks, or everything when a page
// fails to read in) is left to the buffered copy.
void MemberReader::copy_mapped_pieces(uint32_t& remaining)
{
    const int descriptor = archive_stream->descriptor;
    if (!mapped_reads || remaining < MAPPED_MINIMUM || descriptor < 0 || !direct_output_possible())
        return;
    const int64_t page = static_cast<int64_t>(file_page_size());
    const int64_t size = archive_size(archive_stream);
    int64_t from = archive_tell(archive_stream);
    const int64_t member_end = from + remaining;
    const int64_t stop = (member_end < size ? member_end : size) / page * page;
    if (stop <= from)
        return;
    // The file's blocks are reserved at once: block by block costs the file system
    // more than the copy. What a failure leaves unfilled is given back.
    struct Reservation {
        MemberReader& reader;
        bool used_up = false;
        ~Reservation() { reader.end_output_reservation(used_up); }
    } reservation{*this};
    reserve_output_space(stop - from);
    while (from < stop) {
        const int64_t map_from = from / page * page;
        const int64_t window_end = (from / MAPPED_WINDOW + 1) * MAPPED_WINDOW;
        const int64_t to = window_end < stop ? window_end : stop;
        FileMapping mapping;
        if (!map_file(descriptor, map_from, static_cast<size_t>(to - map_from), mapping))
            return;
        const uint8_t* bytes = static_cast<const uint8_t*>(mapping.start) + (from - map_from);
        const uint32_t count = static_cast<uint32_t>(to - from);
        if (!fold_mapped_output(bytes, count)) {
            unmap_file(mapping);
            return;
        }
        // Pieces whose end has been reached; the one that to cuts is whole in the
        // file, and the next window ends it.
        progress_ticks(static_cast<uint32_t>(to / PIECE_SIZE - from / PIECE_SIZE));
        write_mapped_output(bytes, count);
        unmap_file(mapping);
        archive_seek(archive_stream, to);
        remaining -= count;
        from = to;
    }
    reservation.used_up = true;
}

void MemberReader::copy_stored_member()
{
    uint32_t& remaining = member_header.packed_remaining;   // unsigned: 2^31 and more copy in full
    progress_tick();
    copy_mapped_pieces(remaining);
    while (remaining > 0) {
        const int64_t from = archive_tell(archive_stream);
        const int64_t piece_end = (from / PIECE_SIZE + 1) * PIECE_SIZE;
        const size_t need = piece_end - from < remaining ? static_cast<size_t>(piece_end - from) : remaining;
        const uint8_t* at;
        const size_t seen = archive_view(archive_stream, &at, need);
        if (seen < need)
            fatal_error(MESSAGE_UNEXPECTED_END, "");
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
