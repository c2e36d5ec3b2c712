// Reads after the first begin on a multiple of COPY_BLOCK_SIZE in the archive.
#include "members/stored_copy.h"

#include "app/fatal.h"
#include "archive/field_readers.h"
#include "archive/header_record.h"
#include "members/output_sink.h"

void copy_stored_member()
{
    uint8_t* block = static_cast<uint8_t*>(alloc_or_fail(COPY_BLOCK_SIZE));
    int64_t pos = ftello(archive_stream);
    progress_tick();

    uint32_t& remaining = member_header.packed_remaining;   // unsigned: 2^31 and more copy in full
    uint32_t chunk = pos < 0 ? COPY_BLOCK_SIZE : COPY_BLOCK_SIZE - static_cast<uint32_t>(pos % COPY_BLOCK_SIZE);
    if (chunk >= remaining)
        chunk = remaining;
    while (remaining > 0) {
        if (std::fread(block, 1, chunk, archive_stream) != chunk)
            fatal_error("Can't read file or unexpected end of file", "");
        progress_tick();
        remaining -= chunk;
        write_output(block, chunk);
        chunk = remaining > COPY_BLOCK_SIZE ? COPY_BLOCK_SIZE : remaining;
    }
    release_block(block);
}
