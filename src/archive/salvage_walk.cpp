// A member is trusted when its header is where the previous one said, or when the
// scanner finds it. The main header is the first header found unless the headers
// show that one to be a member: its packed size leads to a header, and no header
// follows it at once as one follows a main header.
#include "archive/salvage_walk.h"

#include "archive/archive_reader.h"
#include "archive/header_record.h"
#include "archive/header_scanner.h"

namespace {

// The verdict on the header at offset, read from the stream's buffer.
int header_verdict_at(ArchiveStream* stream, int64_t offset)
{
    archive_seek(stream, offset);
    const uint8_t* at = nullptr;
    return view_basic_header(stream, &at);
}

bool header_or_end_at(ArchiveStream* stream, int64_t offset)
{
    const int verdict = header_verdict_at(stream, offset);
    return verdict == HEADER_READ || verdict == HEADER_END_MARKER;
}

int kind_of_fault(int fault)
{
    if (fault == HEADER_BAD_SIGNATURE)
        return DAMAGE_GARBAGE;
    return fault == HEADER_TRUNCATED ? DAMAGE_TRUNCATED : DAMAGE_HEADER;
}

// Whether every byte from offset to the end of the file is zero: a file allocated
// whole and written only in part, or cleared.
bool zeros_to_the_end(ArchiveStream* stream, int64_t offset, int64_t file_size)
{
    if (offset >= file_size)
        return false;
    uint8_t chunk[1 << 14];
    archive_seek(stream, offset);
    for (int64_t left = file_size - offset; left > 0;) {
        const size_t want = left < static_cast<int64_t>(sizeof chunk) ? static_cast<size_t>(left) : sizeof chunk;
        const size_t got = archive_read(stream, chunk, want);
        if (got != want)
            return false;
        for (size_t i = 0; i < got; i++)
            if (chunk[i] != 0)
                return false;
        left -= static_cast<int64_t>(got);
    }
    return true;
}

// Skips from offset, where a header belonged and fault was found, to the next
// trustworthy header found by scanning from scan_from (or to the end of the file).
void skip_to_next_header(SalvageWalk* walk, ArchiveStream* stream, int64_t offset, int fault, int64_t scan_from)
{
    const int64_t found = find_next_header(stream, scan_from);
    const int64_t resume = found < 0 ? walk->file_size : found;
    walk->next_header = found;
    if (resume < offset)
        return;   // the header came earlier: the member before it is cut short, nothing is skipped
    const int kind = kind_of_fault(fault);
    if (found < 0 && fault == HEADER_BAD_SIGNATURE && zeros_to_the_end(stream, offset, walk->file_size))
        fault = ZERO_FILLED_TAIL;
    walk->damage = {offset, resume - offset, kind, fault};
    walk->damage_waiting = true;
}

// A main header damaged where it stood: a signature before first whose header,
// by its size field, would end just where the header at first begins.
bool lost_header_ends_at(ArchiveStream* stream, int64_t first)
{
    const int64_t from = first > MAX_HEADER_SIZE + BASIC_HEADER_OVERHEAD + 2
                             ? first - (MAX_HEADER_SIZE + BASIC_HEADER_OVERHEAD + 2)
                             : 0;
    uint8_t bytes[MAX_HEADER_SIZE + BASIC_HEADER_OVERHEAD + 2];
    const size_t count = static_cast<size_t>(first - from);
    archive_seek(stream, from);
    if (archive_read(stream, bytes, count) != count)
        return false;
    for (size_t i = 0; i + 4 <= count; i++) {
        if (bytes[i] != HEADER_SIGNATURE_FIRST || bytes[i + 1] != HEADER_SIGNATURE_SECOND)
            continue;
        const size_t size = bytes[i + 2] | (bytes[i + 3] << 8);
        // The header and the zero word that ends its extended headers.
        if (size > 0 && i + BASIC_HEADER_OVERHEAD + size + 2 == count)
            return true;
    }
    return false;
}

// The header that member_header holds, read at offset with its data at data,
// as the main header of an archive rather than as a member.
bool reads_as_main_header(const MemberHeader& h, ArchiveStream* stream, int64_t offset, int64_t data,
                          int64_t file_size)
{
    if (h.file_type == 2)
        return true;
    if (h.packed_remaining > 0 || h.original_size > 0 || h.member_crc != 0) {
        // A main header's packed size holds no data: the next header follows at once.
        const int64_t member_end = data + h.packed_remaining;
        return header_or_end_at(stream, data) && !(member_end <= file_size && header_or_end_at(stream, member_end));
    }
    return !lost_header_ends_at(stream, offset);
}

// Whether the trustworthy header at offset is another archive's main header. The
// current header's record is kept: the walk is in the middle of its member.
bool main_header_follows(ArchiveReader& reader, SalvageWalk* walk, ArchiveStream* stream, int64_t offset)
{
    const MemberHeader kept = reader.member_header;
    archive_seek(stream, offset);
    const bool main = reader.read_basic_header(stream) == HEADER_READ &&
                      reads_as_main_header(reader.member_header, stream, offset, archive_tell(stream), walk->file_size);
    reader.member_header = kept;
    return main;
}

// After a header that ends at header_end and whose data ends at expected. An end
// marker there ends the walk unless headers follow it: a sector zeroed from the
// third byte of a header on leaves one.
void find_header_after(ArchiveReader& reader, SalvageWalk* walk, ArchiveStream* stream, int64_t header_end,
                       int64_t expected)
{
    const int verdict = expected <= walk->file_size ? header_verdict_at(stream, expected) : HEADER_TRUNCATED;
    if (verdict == HEADER_READ) {
        walk->next_header = expected;
        return;
    }
    if (verdict == HEADER_END_MARKER) {
        walk->next_header = expected;
        const int64_t after = find_next_header(stream, expected + 4);
        if (after < 0)
            return;
        if (main_header_follows(reader, walk, stream, after)) {
            walk->next_archive = after;   // the archive ends here, and another begins there
            return;
        }
        skip_to_next_header(walk, stream, expected, EARLY_END_MARKER, header_end);
        return;
    }
    if (expected > walk->file_size) {   // the member is cut short, which says it all
        walk->next_header = find_next_header(stream, header_end);
        return;
    }
    skip_to_next_header(walk, stream, expected, verdict, header_end);
}

}  // namespace

int ArchiveReader::start_salvage(SalvageWalk* walk, ArchiveStream* stream)
{
    return start_salvage_at(walk, stream, 0);
}

int ArchiveReader::start_salvage_at(SalvageWalk* walk, ArchiveStream* stream, int64_t from)
{
    *walk = SalvageWalk{};
    walk->file_size = archive_size(stream);
    walk->main_header_offset = -1;
    walk->next_archive = -1;
    walk->declared_end = -1;
    walk->end_offset = walk->file_size;
    const int64_t first = find_next_header(stream, from);
    if (first < 0)
        return -1;
    const int verdict = read_basic_header(stream);
    if (verdict == HEADER_END_MARKER)
        return -1;
    const int64_t header_end = first + BASIC_HEADER_OVERHEAD + member_header.basic_header_size;
    if (verdict != HEADER_READ) {   // the body fits, so its extended headers run off the end
        walk->main_header_offset = first;
        skip_to_next_header(walk, stream, header_end, EXTENDED_HEADER_DAMAGED, header_end);
        archive_seek(stream, header_end);
        return 1;
    }
    const int64_t data = archive_tell(stream);
    if (!reads_as_main_header(member_header, stream, first, data, walk->file_size)) {
        walk->damage = {from, first - from, DAMAGE_HEADER, MAIN_HEADER_LOST};
        walk->damage_waiting = true;
        walk->next_header = first;
        return 0;
    }
    walk->main_header_offset = first;
    find_header_after(*this, walk, stream, header_end, data);
    archive_seek(stream, data);
    return 1;
}

int ArchiveReader::salvage_step(SalvageWalk* walk, ArchiveStream* stream)
{
    if (walk->damage_waiting) {
        walk->damage_waiting = false;
        return SALVAGE_DAMAGE;
    }
    if (walk->next_header < 0)
        return SALVAGE_END;
    const int64_t offset = walk->next_header;
    archive_seek(stream, offset);
    const int verdict = read_basic_header(stream);
    if (verdict == HEADER_END_MARKER) {
        walk->next_header = -1;
        walk->end_offset = offset + 4;
        return SALVAGE_END;
    }
    const int64_t header_end = offset + BASIC_HEADER_OVERHEAD + member_header.basic_header_size;
    if (verdict != HEADER_READ) {   // trusted, so its extended headers run off the end
        skip_to_next_header(walk, stream, offset, EXTENDED_HEADER_DAMAGED, header_end);
        return salvage_step(walk, stream);
    }
    const int64_t data = archive_tell(stream);
    const int64_t expected = data + member_header.packed_remaining;
    find_header_after(*this, walk, stream, header_end, expected);

    SalvageMember& m = walk->member;
    m = {offset, data, member_header.packed_remaining, 0, offset < walk->declared_end};
    walk->declared_end = expected;
    const int64_t data_end = walk->next_header >= 0 ? walk->next_header : walk->file_size;
    if (data_end < expected) {
        m.data_length = data_end > data ? data_end - data : 0;
        m.cut_short = walk->next_header >= 0 ? DAMAGE_DATA : DAMAGE_TRUNCATED;
    }
    archive_seek(stream, data);
    return SALVAGE_MEMBER;
}

const char* damage_kind_name(int kind)
{
    switch (kind) {
    case DAMAGE_HEADER: return "header";
    case DAMAGE_DATA: return "data";
    case DAMAGE_TRUNCATED: return "truncated";
    default: return "garbage";
    }
}

const char* damage_fault_text(const SalvageDamage& damage)
{
    switch (damage.fault) {
    case MAIN_HEADER_LOST: return "main header";
    case EXTENDED_HEADER_DAMAGED: return "extended header";
    case EARLY_END_MARKER: return "end marker before more members";
    case ZERO_FILLED_TAIL: return "zero-filled to the end of the file";
    case HEADER_BAD_SIGNATURE: return "no header signature";
    case HEADER_BAD_SIZE: return "header size";
    case HEADER_BAD_CRC: return "header CRC";
    case HEADER_BAD_LAYOUT: return "header fields";
    case HEADER_TRUNCATED: return damage.length == 0 ? "no end marker" : "file ends";
    default: return damage.kind == DAMAGE_TRUNCATED ? "file ends in the data" : "data";
    }
}
