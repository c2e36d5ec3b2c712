// Text and binary modes write the same bytes on Linux (on Windows the C runtime
// gives text members CR LF); text members from other systems still lose bit 7 on
// the way out, after the CRC has seen them.
// Extracted files get a large stdio buffer, so the system sees few big writes, and
// large blocks go to the file as they are, without a copy into that buffer.
#include "members/output_sink.h"

#include <cerrno>
#include <cstdlib>

#include "app/fatal.h"
#include "archive/crc32.h"
#include "archive/header_record.h"
#include "platform/file_io.h"
#include "platform/file_map.h"

int16_t verify_only = 0;
FILE* output_stream = nullptr;
uint64_t output_byte_count = 0;
uint64_t* output_byte_mirror = nullptr;
bool strip_foreign_text = true;
bool write_failure_ends_run = true;
bool output_write_failed = false;

constexpr size_t OUTPUT_BUFFER_SIZE = 1 << 18;
alignas(4096) static char output_buffer[OUTPUT_BUFFER_SIZE];   // page-aligned like the file's pages

void attach_output_buffer(FILE* stream)
{
    std::setvbuf(stream, output_buffer, _IOFBF, OUTPUT_BUFFER_SIZE);
}

constexpr size_t DIRECT_WRITE_SIZE = 1 << 16;

namespace {

// The end of the run, or for a front end that reports each member, the end of
// this member's writes.
void fail_write()
{
    if (write_failure_ends_run)
        fatal_error("Can't write file. Disk full?", "");
    output_write_failed = true;
}

// Past the stdio buffer, after what it holds.
void write_directly(const uint8_t* bytes, size_t count)
{
    if (output_write_failed)
        return;
    if (std::fflush(output_stream) != 0) {
        fail_write();
        return;
    }
    int error = 0;
    if (!write_file(fileno(output_stream), bytes, count, &error)) {
        // Only bytes mapped from the archive fault: their page could not be read in.
        if (error == EFAULT)
            fatal_error("Can't read file or unexpected end of file", "");
        fail_write();
    }
}

void publish_byte_count()
{
    if (output_byte_mirror != nullptr)
        __atomic_store_n(output_byte_mirror, output_byte_count, __ATOMIC_RELAXED);
}

void write_or_fail(const uint8_t* bytes, size_t count)
{
    if (output_write_failed)
        return;
    if (count >= DIRECT_WRITE_SIZE && fileno(output_stream) >= 0)
        write_directly(bytes, count);
    else if (std::fwrite(bytes, 1, count, output_stream) != count)
        fail_write();
}

// Text members from other systems lose bit 7; all others are written as they are.
bool written_unchanged()
{
    return member_header.file_type != 1 || member_header.origin_system == NATIVE_SYSTEM || !strip_foreign_text;
}

}  // namespace

bool direct_output_possible()
{
    return verify_only || (written_unchanged() && fileno(output_stream) >= 0);
}

namespace {

// The register of a mapped block, kept apart until the whole block has been read.
uint32_t mapped_crc;

void fold_mapped(const uint8_t* block, size_t count)
{
    mapped_crc = crc32_fold(mapped_crc, block, count);
}

}  // namespace

bool fold_mapped_output(const uint8_t* block, uint32_t byte_count)
{
    mapped_crc = running_crc;
    if (!run_on_mapped(fold_mapped, block, byte_count))
        return false;
    running_crc = mapped_crc;
    return true;
}

void write_mapped_output(const uint8_t* block, uint32_t byte_count)
{
    output_byte_count += byte_count;
    publish_byte_count();
    if (!verify_only)
        write_directly(block, byte_count);
}

namespace {

int reserved_descriptor = -1;

void release_reserved_space()
{
    if (reserved_descriptor < 0)
        return;
    if (output_stream != nullptr)
        std::fflush(output_stream);
    release_space_past_end(reserved_descriptor);
    reserved_descriptor = -1;
}

}  // namespace

void reserve_output_space(int64_t length)
{
    if (verify_only || fileno(output_stream) < 0)
        return;
    // A fatal error exits without unwinding: the file is cut back on the way out.
    static const bool hooked = std::atexit(release_reserved_space) == 0;
    if (!hooked)
        return;
    const int descriptor = fileno(output_stream);
    const int64_t at = ftello(output_stream);
    if (at >= 0 && reserve_file_space(descriptor, at, length))
        reserved_descriptor = descriptor;
}

void end_output_reservation(bool used_up)
{
    if (!used_up)
        release_reserved_space();
    settle_reserved_space();
    reserved_descriptor = -1;
}

void write_output(const uint8_t* block, uint32_t byte_count)
{
    crc32_update(block, byte_count);
    output_byte_count += byte_count;
    publish_byte_count();
    if (verify_only)
        return;
    if (written_unchanged()) {
        write_or_fail(block, byte_count);
        return;
    }
    // The block stays as the producer made it: bit 7 is cleared on a copy.
    constexpr uint32_t STRIP_CHUNK = 4096;
    uint8_t stripped[STRIP_CHUNK];
    for (uint32_t done = 0; done < byte_count; done += STRIP_CHUNK) {
        uint32_t n = byte_count - done < STRIP_CHUNK ? byte_count - done : STRIP_CHUNK;
        for (uint32_t i = 0; i < n; i++)
            stripped[i] = static_cast<uint8_t>(block[done + i] & 0x7F);
        write_or_fail(stripped, n);
    }
}
