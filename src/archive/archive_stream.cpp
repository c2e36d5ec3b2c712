/*
 * Gives one buffered, seekable byte stream over a FILE, a descriptor or a caller's source of
 * bytes. The position is not stored: it is base, the file offset of the buffer's first byte, plus
 * the distance from buffer to next, so whatever moves one must keep the other in step. Seeking
 * changes only these; archive_read fetches bytes once the buffer is empty, by refilling it. A
 * descriptor or source is read by offset, a FILE in order with its own offset tracked.
 */
#include "archive/archive_stream.h"

#include <cstring>
#include <new>

#include "platform/file_io.h"

namespace {

void start_stream(ArchiveStream* stream, FILE* file, int descriptor, int64_t at, const ArchiveSource& source)
{
    stream->file = file;
    stream->descriptor = descriptor;
    // ftello gives -1 on a pipe; offsets then count from 0, where reading begins.
    stream->base = at < 0 ? 0 : at;
    stream->file_offset = stream->base;
    stream->source = source;
    stream->source_failed = false;
    stream->refill_size = ARCHIVE_BUFFER_SIZE;
    stream->next = stream->end = stream->buffer;
}

ArchiveStream* new_stream(FILE* file, int descriptor, int64_t at, const ArchiveSource& source)
{
    // On a failed allocation the result is null and the file or descriptor stays open, still the
    // caller's.
    ArchiveStream* stream = new (std::nothrow) ArchiveStream;
    if (stream != nullptr)
        start_stream(stream, file, descriptor, at, source);
    return stream;
}

}  // namespace

ArchiveStream* open_archive_stream(FILE* file)
{
    return new_stream(file, plain_file_descriptor(file), ftello(file), ArchiveSource{});
}

ArchiveStream* open_archive_descriptor(int descriptor)
{
    return new_stream(nullptr, descriptor, 0, ArchiveSource{});
}

void reopen_archive_descriptor(ArchiveStream* stream, int descriptor)
{
    start_stream(stream, nullptr, descriptor, 0, ArchiveSource{});
}

ArchiveStream* open_archive_source(const ArchiveSource& source)
{
    return new_stream(nullptr, -1, 0, source);
}

int close_archive_stream(ArchiveStream* stream)
{
    // Only a FILE is closed with the stream; a descriptor is left open.
    int result = stream->file != nullptr ? std::fclose(stream->file) : 0;
    delete stream;
    return result;
}

int64_t archive_tell(const ArchiveStream* stream)
{
    return stream->base + (stream->next - stream->buffer);
}

void archive_seek(ArchiveStream* stream, int64_t offset)
{
    if (offset < 0)
        return;
    // The end itself counts as inside: nothing is left to take, but base still fits and the next
    // read refills. With base 1000 and 500 bytes held, offsets 1000 to 1500 keep the buffer.
    if (offset >= stream->base && offset <= stream->base + (stream->end - stream->buffer)) {
        stream->next = stream->buffer + (offset - stream->base);
        return;
    }
    stream->base = offset;
    stream->next = stream->end = stream->buffer;
}

namespace {

// Up to count bytes at offset from the descriptor or the source; fewer only at the
// end or on a failure.
size_t read_at_offset(ArchiveStream* stream, int64_t offset, uint8_t* into, size_t count)
{
    if (stream->descriptor >= 0)
        return read_file_at(stream->descriptor, offset, into, count);
    size_t done = 0;
    while (done < count) {
        const int64_t got = stream->source.read_at(stream->source.context, static_cast<uint64_t>(offset) + done,
                                                   into + done, count - done);
        // More bytes than asked for is as much a failure as a negative result; zero is just the
        // end. The flag tells the two apart, which the short count cannot.
        if (got < 0 || static_cast<uint64_t>(got) > count - done)
            stream->source_failed = true;
        if (got <= 0 || static_cast<uint64_t>(got) > count - done)
            break;
        done += static_cast<size_t>(got);
    }
    return done;
}

}  // namespace

int64_t archive_size(ArchiveStream* stream)
{
    if (stream->descriptor >= 0)
        return file_size(stream->descriptor);
    if (stream->source.read_at != nullptr) {
        const int64_t size = stream->source.size(stream->source.context);
        if (size < 0)
            stream->source_failed = true;
        return size;
    }
    int64_t size = fseeko(stream->file, 0, SEEK_END) == 0 ? ftello(stream->file) : -1;
    // Finding the size moved the FILE to its end, while the refill relies on file_offset to say
    // where it stands.
    if (fseeko(stream->file, stream->file_offset, SEEK_SET) != 0)
        std::clearerr(stream->file);
    return size;
}

size_t refill_archive_stream(ArchiveStream* stream)
{
    const int64_t at = archive_tell(stream);
    if (stream->descriptor >= 0 || stream->source.read_at != nullptr) {
        // Reads begin on a page boundary, so bytes before the position come along: with 4096-byte
        // pages, position 5000 gives page_start 4096 and lead 904.
        const int64_t page_start = at - at % static_cast<int64_t>(ARCHIVE_PAGE_SIZE);
        const size_t lead = static_cast<size_t>(at - page_start);
        const size_t got = read_at_offset(stream, page_start, stream->buffer, stream->refill_size);
        if (got <= lead) {   // the file ends at or before the position
            stream->base = at;
            stream->next = stream->end = stream->buffer;
            return 0;
        }
        stream->base = page_start;
        stream->next = stream->buffer + lead;
        stream->end = stream->buffer + got;
        return got - lead;
    }
    // Another kind of stream (a pipe, or memory in tests) is read in order, the
    // bytes not yet taken moved to the front.
    const size_t kept = static_cast<size_t>(stream->end - stream->next);
    std::memmove(stream->buffer, stream->next, kept);
    stream->base = at;
    stream->next = stream->buffer;
    stream->end = stream->buffer + kept;
    const int64_t read_at = at + static_cast<int64_t>(kept);
    // No seek when the FILE already stands there, so a pipe can be read in order.
    if (stream->file_offset != read_at && fseeko(stream->file, read_at, SEEK_SET) == 0)
        stream->file_offset = read_at;
    const size_t got = std::fread(stream->buffer + kept, 1, ARCHIVE_BUFFER_SIZE - kept, stream->file);
    stream->file_offset += static_cast<int64_t>(got);
    stream->end += got;
    // The kept bytes count too, so a nonzero result does not prove that new ones arrived.
    return kept + got;
}

size_t archive_read(ArchiveStream* stream, uint8_t* into, size_t count)
{
    size_t done = 0;
    while (done < count) {
        size_t have = static_cast<size_t>(stream->end - stream->next);
        // A refill that yields nothing means the end or a failure; the caller sees either as a
        // short count.
        if (have == 0 && (have = refill_archive_stream(stream)) == 0)
            break;
        size_t n = have < count - done ? have : count - done;
        std::memcpy(into + done, stream->next, n);
        stream->next += n;
        done += n;
    }
    return done;
}
