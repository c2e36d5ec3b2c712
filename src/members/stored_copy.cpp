// Member data moves in reads of up to COPY_READ_SIZE bytes, straight from the file
// when it is a plain one and the member is large. The spinner still steps once
// before the data and once per piece of the 4096-aligned cut: the first piece ends
// on the next multiple of COPY_BLOCK_SIZE in the archive, the others are whole but
// the last. A read ends on a piece boundary, so its steps are known; a short one
// shows only whole pieces, and writes only them, before the read message.
#include "members/stored_copy.h"

#include "app/fatal.h"
#include "archive/field_readers.h"
#include "archive/header_record.h"
#include "members/output_sink.h"
#include "platform/block_read.h"

constexpr uint32_t PIECE_SIZE = COPY_BLOCK_SIZE;
constexpr uint32_t COPY_READ_SIZE = 64 * PIECE_SIZE;

void copy_stored_member()
{
    uint32_t& remaining = member_header.packed_remaining;   // unsigned: 2^31 and more copy in full
    const int64_t start = ftello(archive_stream);
    // Small members are mostly in the stream's buffer already; large ones pass it by.
    const bool direct = start >= 0 && remaining >= COPY_READ_SIZE && is_plain_file(archive_stream);
    uint32_t lead = start < 0 ? 0 : static_cast<uint32_t>(start % PIECE_SIZE);   // of the first piece

    // Every read lands at the offset in the block that it has in its file page: the
    // kernel copies far slower on some CPUs when the two differ by a few bytes.
    uint32_t span = remaining < COPY_READ_SIZE - lead ? lead + remaining : COPY_READ_SIZE;
    uint8_t* taken = static_cast<uint8_t*>(alloc_or_fail(span + PIECE_SIZE));
    uint8_t* block = taken + (PIECE_SIZE - reinterpret_cast<uintptr_t>(taken) % PIECE_SIZE) % PIECE_SIZE;
    progress_tick();

    int64_t done = 0;
    while (remaining > 0) {
        uint32_t want = COPY_READ_SIZE - lead;
        if (want > remaining)
            want = remaining;
        uint8_t* into = block + lead;
        uint32_t got = direct ? read_file_at(archive_stream, start + done, into, want)
                              : static_cast<uint32_t>(std::fread(into, 1, want, archive_stream));
        uint32_t pieces = (lead + got + (got == want ? PIECE_SIZE - 1 : 0)) / PIECE_SIZE;
        uint32_t whole = got == want ? want : pieces == 0 ? 0 : pieces * PIECE_SIZE - lead;
        progress_ticks(pieces);
        remaining -= whole;
        write_output(into, whole);
        if (got != want)
            fatal_error("Can't read file or unexpected end of file", "");
        done += want;
        lead = 0;
    }
    if (direct)
        fseeko(archive_stream, start + done, SEEK_SET);
    release_block(taken);
}
