// Text and binary modes write the same bytes on Linux (on Windows the C runtime
// gives text members CR LF); text members from other systems still lose bit 7 on
// the way out, after the CRC has seen them.
// Extracted files get a large stdio buffer, so the system sees few big writes, and
// large blocks go to the file as they are, without a copy into that buffer.
#include "members/output_sink.h"

#include <cerrno>

#include "app/fatal.h"
#include "archive/crc32.h"
#include "platform/file_io.h"
#include "platform/file_map.h"

void MemberReader::attach_output_buffer(FILE* stream)
{
    std::setvbuf(stream, output_buffer, _IOFBF, SINK_BUFFER_SIZE);
}

constexpr size_t DIRECT_WRITE_SIZE = 1 << 16;

namespace {

// The end of the run, or for a front end that reports each member, the end of
// this member's writes.
void fail_write(ArchiveReader& reader, int error)
{
    if (reader.write_failure_ends_run)
        fatal_error(MESSAGE_DISK_FULL, "");
    reader.output_write_failed = true;
    reader.output_write_error = error;
}

// Past the stdio buffer, after what it holds.
void write_directly(ArchiveReader& reader, const uint8_t* bytes, size_t count)
{
    if (reader.output_write_failed)
        return;
    if (std::fflush(reader.output_stream) != 0) {
        fail_write(reader, errno);
        return;
    }
    int error = 0;
    if (!write_file(fileno(reader.output_stream), bytes, count, &error)) {
        // Only bytes mapped from the archive fault: their page could not be read in.
        if (error == EFAULT)
            fatal_error(MESSAGE_UNEXPECTED_END, "");
        fail_write(reader, error);
    }
}

void publish_byte_count(const ArchiveReader& reader)
{
    if (reader.output_byte_mirror != nullptr)
        __atomic_store_n(reader.output_byte_mirror, reader.output_byte_count, __ATOMIC_RELAXED);
}

void write_or_fail(ArchiveReader& reader, const uint8_t* bytes, size_t count)
{
    if (reader.output_write_failed)
        return;
    if (reader.output_callback != nullptr) {
        if (reader.output_callback(reader.output_context, bytes, count) != 0)
            fail_write(reader, 0);
    } else if (count >= DIRECT_WRITE_SIZE && fileno(reader.output_stream) >= 0) {
        write_directly(reader, bytes, count);
    } else if (std::fwrite(bytes, 1, count, reader.output_stream) != count) {
        fail_write(reader, errno);
    }
}

// Text members from other systems lose bit 7; all others are written as they are.
bool written_unchanged(const ArchiveReader& reader)
{
    const MemberHeader& h = reader.member_header;
    return h.file_type != 1 || h.origin_system == NATIVE_SYSTEM || !reader.strip_foreign_text;
}

void fold_mapped(void* context, const uint8_t* block, size_t count)
{
    MemberReader& reader = *static_cast<MemberReader*>(context);
    reader.mapped_crc = crc32_fold(reader.mapped_crc, block, count);
}

}  // namespace

bool MemberReader::direct_output_possible() const
{
    return verify_only || (output_callback == nullptr && output_stream != nullptr && written_unchanged(*this) &&
                           fileno(output_stream) >= 0);
}

bool MemberReader::fold_mapped_output(const uint8_t* block, uint32_t byte_count)
{
    mapped_crc = running_crc;
    MappedRunner run = run_on_mapped != nullptr ? run_on_mapped : run_on_mapped_unguarded;
    if (!run(fold_mapped, this, block, byte_count))
        return false;
    running_crc = mapped_crc;
    return true;
}

void MemberReader::write_mapped_output(const uint8_t* block, uint32_t byte_count)
{
    output_byte_count += byte_count;
    publish_byte_count(*this);
    if (!verify_only)
        write_directly(*this, block, byte_count);
}

void MemberReader::release_reserved_space()
{
    if (reserved_descriptor < 0)
        return;
    if (output_stream != nullptr)
        std::fflush(output_stream);
    release_space_past_end(reserved_descriptor, release_slot);
    reserved_descriptor = -1;
}

void MemberReader::reserve_output_space(int64_t length)
{
    // Without a front end to give the blocks back on a signal, nothing is reserved.
    if (verify_only || release_slot == nullptr || output_stream == nullptr || fileno(output_stream) < 0)
        return;
    const int descriptor = fileno(output_stream);
    const int64_t at = ftello(output_stream);
    if (at >= 0 && reserve_file_space(descriptor, at, length, release_slot))
        reserved_descriptor = descriptor;
}

void MemberReader::end_output_reservation(bool used_up)
{
    if (!used_up)
        release_reserved_space();
    if (release_slot != nullptr)
        settle_reserved_space(release_slot);
    reserved_descriptor = -1;
}

void ArchiveReader::write_output(const uint8_t* block, uint32_t byte_count)
{
    crc32_update(block, byte_count);
    output_byte_count += byte_count;
    publish_byte_count(*this);
    if (verify_only)
        return;
    if (written_unchanged(*this)) {
        write_or_fail(*this, block, byte_count);
        return;
    }
    // The block stays as the producer made it: bit 7 is cleared on a copy.
    constexpr uint32_t STRIP_CHUNK = 4096;
    uint8_t stripped[STRIP_CHUNK];
    for (uint32_t done = 0; done < byte_count; done += STRIP_CHUNK) {
        uint32_t n = byte_count - done < STRIP_CHUNK ? byte_count - done : STRIP_CHUNK;
        for (uint32_t i = 0; i < n; i++)
            stripped[i] = static_cast<uint8_t>(block[done + i] & 0x7F);
        write_or_fail(*this, stripped, n);
    }
}
