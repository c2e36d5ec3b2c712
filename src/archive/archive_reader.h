// The reader's lowest layer: the records that every part of one archive's reading
// shares (the console and its spinner, the archive stream, the header record, the
// CRC register and the output sink), and the routines of the archive subsystem.
// The decoder state, the member actions and the listing add their own layers on
// top (decode/decoder.h, members/member_reader.h, listing/reader.h); a front end
// creates the top one, Reader, once per archive it reads. Nothing here is shared
// between readers, so any number of them may work at once, each in one thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "archive/archive_stream.h"
#include "archive/member_header.h"
#include "archive/vev_format.h"
#include "platform/terminal_text.h"

struct SalvageWalk;

struct ArchiveReader {
    // Console text (refusals, verdicts, the listing) and the spinner in it. The
    // front end sets the console; without one, nothing is shown.
    Console console;
    bool spinner_shown = true;       // true: each tick writes "(%c)\b\b\b"
    uint16_t spinner_index = 0;      // 0..3, next character of the spinner

    ArchiveStream* archive_stream = nullptr;
    // One byte more than the largest body: a zero sentinel, so a name or comment
    // whose zero is missing stops at the end of the buffer.
    uint8_t header_buffer[MAX_HEADER_SIZE + 1] = {};
    const uint8_t* header_cursor = header_buffer;
    MemberHeader member_header = {};
    // Names and comments of members from other systems lose bit 7 (deded); a front
    // end that decodes code pages itself clears it.
    bool strip_foreign_names = true;
    uint32_t running_crc = 0;   // the register itself, not complemented
    // A decoder stops after this many bytes of a member; a fuzz harness lowers it
    // so that headers claiming gigabytes cost it little.
    uint64_t decoded_size_limit = UINT64_MAX;

    // The output sink (members/output_sink.cpp): the one path every produced byte takes.
    int16_t verify_only = 0;           // nonzero: fold into the CRC only
    FILE* output_stream = nullptr;
    uint64_t output_byte_count = 0;    // bytes through the sink, for a front end's progress
    // When set, gets output_byte_count after every block: memory that another
    // process or thread (a front end drawing progress) reads.
    uint64_t* output_byte_mirror = nullptr;
    // When set, the sink hands the bytes here instead of to output_stream; a
    // nonzero return fails the write.
    void* output_context = nullptr;
    int (*output_callback)(void* context, const uint8_t* bytes, size_t count) = nullptr;
    // Text members from other systems lose bit 7 on the way out (deded); a front
    // end that writes the decoded bytes unchanged clears it.
    bool strip_foreign_text = true;
    // deded: a failed write is fatal. A front end that reports each member turns it
    // off; a failed write then sets output_write_failed, and the member's further
    // bytes are only folded into the CRC. That front end clears it per member.
    bool write_failure_ends_run = true;
    bool output_write_failed = false;
    int output_write_error = 0;   // errno of the failed write, 0 when unknown

    // One step of the spinner; ticks: the same bytes as count steps, in few writes.
    void progress_tick();
    void progress_ticks(uint32_t count);

    // running_crc folded over block.
    void crc32_update(const uint8_t* block, size_t count);

    // Header body fields, from header_cursor on.
    uint16_t take_u16_le();
    uint32_t take_u32_le();
    void read_block_crc(uint8_t* buffer, uint16_t count, ArchiveStream* stream);

    // Offset of the first acceptable header at or after the current position and
    // before scan_limit, with the stream left there; or -1.
    int64_t locate_header(ArchiveStream* stream, int64_t scan_limit = HEADER_SCAN_LIMIT);

    // Reads the header at the stream's position. HEADER_READ: member_header holds it
    // and the stream stands after its extended headers. HEADER_END_MARKER: the
    // stream stands after the size field. A fault: the stream stands where the
    // header began, and member_header may have changed.
    int read_basic_header(ArchiveStream* stream);
    // The last header's whole stored name, cleaned up as member_name is: longer
    // than member_name holds where the header stores a longer one.
    std::string stored_member_name() const;
    // 1 when a header was read, 0 at the end marker; every failure is fatal.
    int load_basic_header(int is_main_header, ArchiveStream* stream, const char* name);
    // member_name from entry_name_pos on; a position past the end gives the whole name.
    const char* bare_member_name() const;
    // Decodes a checked body into member_header, through header_buffer and its sentinel.
    void decode_header_body(const uint8_t* bytes, uint16_t size);

    // The salvage walk (archive/salvage_walk.h).
    int start_salvage(SalvageWalk* walk, ArchiveStream* stream);
    int start_salvage_at(SalvageWalk* walk, ArchiveStream* stream, int64_t from);
    int salvage_step(SalvageWalk* walk, ArchiveStream* stream);

    // Folds block into running_crc and, unless only verifying, writes it to the
    // member's output. Defined by the output sink in members/.
    void write_output(const uint8_t* block, uint32_t byte_count);

    // How many bytes a decoder produces for a member at most.
    uint64_t decoded_size_target(uint32_t original_size) const
    {
        return original_size < decoded_size_limit ? original_size : decoded_size_limit;
    }
};
