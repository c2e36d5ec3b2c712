// The C API over the reader: one Reader per handle, every fatal error of the core
// caught here and turned into a status, and the walk's place kept apart from the
// stream's, so that reading a member never moves the walk.
#include "vev.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "app/fatal.h"
#include "archive/crc32.h"
#include "archive/header_record.h"
#include "archive/salvage_walk.h"
#include "listing/reader.h"
#include "platform/platform.h"

struct vev_archive {
    std::unique_ptr<Reader> reader;
    bool salvage = false;
    int64_t first_member = 0;   // where the walk starts
    int64_t next_header = 0;    // where it goes on
    int64_t next_index = 0;
    int64_t members_given = 0;  // the most the walk has given: records beyond it are not this handle's
    int64_t end_offset = -1;
    int64_t file_size = -1;
    int status = VEV_OK;        // VEV_END once over; VEV_E_UNREADABLE after an error
    std::string name;
    std::string comment;
    MemberHeader main = {};
    uint64_t start_offset = 0;
    SalvageWalk walk = {};
    bool cut_waiting = false;   // the damage of a salvaged member cut short comes next
    // A memory source.
    const uint8_t* memory = nullptr;
    size_t memory_size = 0;

    ~vev_archive()
    {
        if (reader != nullptr && reader->archive_stream != nullptr)
            close_archive_stream(reader->archive_stream);
    }
};

namespace {

int status_of(const FatalError& error, const ArchiveStream* stream)
{
    if (stream != nullptr && stream->source_failed)
        return VEV_E_CALLBACK;
    const struct {
        const char* message;
        int status;
    } statuses[] = {
        {MESSAGE_BAD_HUFFMAN_CODE, VEV_E_BAD_DATA}, {MESSAGE_DISK_FULL, VEV_E_WRITE},
        {MESSAGE_BAD_HEADER, VEV_E_BAD_HEADER},     {MESSAGE_HEADER_CRC, VEV_E_HEADER_CRC},
        {MESSAGE_NOT_AN_ARCHIVE, VEV_E_NOT_ARCHIVE}, {MESSAGE_OUT_OF_MEMORY, VEV_E_NO_MEMORY},
        {MESSAGE_CANT_OPEN, VEV_E_OPEN},
    };
    for (const auto& s : statuses)
        if (std::strcmp(error.format, s.message) == 0)
            return s.status;
    return VEV_E_READ;
}

// Runs work on the handle's reader; a fatal error of the core or a failed
// allocation becomes a status.
template <typename Work>
int guarded(vev_archive* archive, Work work)
{
    try {
        return work();
    } catch (const FatalError& error) {
        return status_of(error, archive->reader->archive_stream);
    } catch (const std::bad_alloc&) {
        return VEV_E_NO_MEMORY;
    }
}

int64_t memory_read_at(void* context, uint64_t offset, void* buffer, size_t count)
{
    const vev_archive* archive = static_cast<const vev_archive*>(context);
    if (offset >= archive->memory_size)
        return 0;
    const size_t n = archive->memory_size - offset < count ? static_cast<size_t>(archive->memory_size - offset) : count;
    std::memcpy(buffer, archive->memory + offset, n);
    return static_cast<int64_t>(n);
}

int64_t memory_size(void* context)
{
    return static_cast<int64_t>(static_cast<const vev_archive*>(context)->memory_size);
}

// A handle with its reader set as a library caller wants it: no console, names,
// comments and text bytes as stored, a failed write the end of that member's read.
vev_archive* new_archive(unsigned flags)
{
    std::unique_ptr<vev_archive> archive(new (std::nothrow) vev_archive);
    if (archive == nullptr)
        return nullptr;
    archive->reader.reset(new (std::nothrow) Reader);
    if (archive->reader == nullptr)
        return nullptr;
    Reader& r = *archive->reader;
    r.spinner_shown = false;
    r.strip_foreign_names = false;
    r.strip_foreign_text = false;
    r.write_failure_ends_run = true;
    r.mapped_reads = (flags & VEV_OPEN_MAPPED) != 0;
    build_crc32_table();
    return archive.release();
}

void take_main_header(vev_archive* archive)
{
    const MemberHeader& h = archive->reader->member_header;
    archive->main = h;
    archive->name = h.member_name;
    archive->comment = h.member_comment;
}

// Finds and reads the main header; the walk starts after it.
int read_main_header(vev_archive* archive)
{
    Reader& r = *archive->reader;
    archive->file_size = archive_size(r.archive_stream);
    if (r.archive_stream->source_failed)
        return VEV_E_CALLBACK;
    const int64_t start = r.locate_header(r.archive_stream);
    if (start < 0)
        return r.archive_stream->source_failed ? VEV_E_CALLBACK : VEV_E_NOT_ARCHIVE;
    if (r.load_basic_header(1, r.archive_stream, "") == 0)
        return VEV_E_NOT_ARCHIVE;   // an end marker where the main header belongs
    archive->start_offset = static_cast<uint64_t>(start);
    take_main_header(archive);
    archive->first_member = archive->next_header = archive_tell(r.archive_stream);
    return VEV_OK;
}

int start_salvage_walk(vev_archive* archive)
{
    Reader& r = *archive->reader;
    archive->file_size = archive_size(r.archive_stream);
    const int started = r.start_salvage(&archive->walk, r.archive_stream);
    if (started < 0)
        return r.archive_stream->source_failed ? VEV_E_CALLBACK : VEV_E_NOT_ARCHIVE;
    if (started == 0) {   // the main header is lost: an archive without name or date
        r.member_header = MemberHeader{};
        archive->start_offset = static_cast<uint64_t>(archive->walk.next_header);
    } else {
        archive->start_offset = static_cast<uint64_t>(archive->walk.main_header_offset);
    }
    take_main_header(archive);
    archive->status = VEV_OK;
    archive->next_index = 0;
    archive->cut_waiting = false;
    return VEV_OK;
}

// Opens archive over stream (taken over; null: no memory) and reads what the
// walk needs; *out gets it, or null after a failure.
int finish_open(vev_archive* archive, ArchiveStream* stream, bool salvage, vev_archive** out)
{
    if (stream == nullptr) {
        delete archive;
        return VEV_E_NO_MEMORY;
    }
    archive->reader->archive_stream = stream;
    archive->salvage = salvage;
    const int status = guarded(archive, [&] { return salvage ? start_salvage_walk(archive) : read_main_header(archive); });
    if (status != VEV_OK) {
        delete archive;
        return status;
    }
    *out = archive;
    return VEV_OK;
}

size_t bounded_length(const char* text, size_t capacity)
{
    const void* zero = std::memchr(text, 0, capacity);
    return zero != nullptr ? static_cast<size_t>(static_cast<const char*>(zero) - text) : capacity - 1;
}

void fill_member(const MemberHeader& h, int64_t index, int64_t header_offset, int64_t data_offset,
                 uint32_t packed_size, vev_member* member)
{
    *member = vev_member{};
    member->index = index;
    member->header_offset = static_cast<uint64_t>(header_offset);
    member->data_offset = static_cast<uint64_t>(data_offset);
    member->packed_size = packed_size;
    member->original_size = h.original_size;
    member->crc32 = h.member_crc;
    member->method = h.method;
    member->file_type = h.file_type;
    member->text = h.file_type == 1;
    member->dos_time = h.modified_time;
    member->attributes = h.member_mode;
    member->origin_system = h.origin_system;
    member->flags = h.archive_flags;
    member->continued = (h.archive_flags & FLAG_CONTINUED) != 0;
    member->continuation_offset = member->continued ? h.continuation_offset : 0;
    member->entry_name_pos = h.entry_name_pos;
    member->archiver_version = h.archiver_version;
    member->min_extract_version = h.min_extract_version;
    static_assert(sizeof member->name == MAX_NAME_SIZE && sizeof member->comment == MAX_COMMENT_SIZE,
                  "the record holds what the header can");
    member->name_size = bounded_length(h.member_name, MAX_NAME_SIZE);
    std::memcpy(member->name, h.member_name, member->name_size);
    member->comment_size = bounded_length(h.member_comment, MAX_COMMENT_SIZE);
    std::memcpy(member->comment, h.member_comment, member->comment_size);
}

bool same_member(const MemberHeader& h, const vev_member* member)
{
    return h.original_size == member->original_size && h.member_crc == member->crc32 &&
           h.method == member->method && h.modified_time == member->dos_time &&
           member->packed_size <= h.packed_remaining && std::strncmp(h.member_name, member->name, MAX_NAME_SIZE) == 0;
}

struct BufferSink {
    uint8_t* bytes;
    size_t written;
};

int write_to_buffer(void* context, const void* bytes, size_t count)
{
    BufferSink& sink = *static_cast<BufferSink*>(context);
    std::memcpy(sink.bytes + sink.written, bytes, count);
    sink.written += count;
    return 0;
}

// The caller's callback gets the member's original_size bytes at most: a damaged
// final match may carry the decoder past them, which makes the read fail.
struct CallbackSink {
    vev_write_fn write;
    void* context;
    uint64_t room;
};

int write_to_callback(void* context, const uint8_t* bytes, size_t count)
{
    CallbackSink& sink = *static_cast<CallbackSink*>(context);
    const size_t n = count < sink.room ? count : static_cast<size_t>(sink.room);
    sink.room -= n;
    return n == 0 ? 0 : sink.write(sink.context, bytes, n);
}

// Decodes member through the reader's sink: re-reads its header where the record
// says, so that a record of another archive is refused rather than misread.
int produce(vev_archive* archive, const vev_member* member, vev_write_fn write, void* context)
{
    Reader& r = *archive->reader;
    archive_seek(r.archive_stream, static_cast<int64_t>(member->header_offset));
    if (r.read_basic_header(r.archive_stream) != HEADER_READ ||
        archive_tell(r.archive_stream) != static_cast<int64_t>(member->data_offset) ||
        !same_member(r.member_header, member))
        return r.archive_stream->source_failed ? VEV_E_CALLBACK : VEV_E_ARGUMENT;
    if (r.member_refusal() != Refusal::NONE)
        return VEV_E_UNSUPPORTED;
    r.member_header.packed_remaining = member->packed_size;
    // Each read starts from a fresh decoder's tables, so that a damaged member reads
    // the same whatever was read before it.
    r.clear_code_tables();
    CallbackSink sink = {write, context, member->original_size};
    r.verify_only = write == nullptr ? 1 : 0;
    r.output_stream = nullptr;
    r.output_callback = write == nullptr ? nullptr : write_to_callback;
    r.output_context = &sink;
    r.output_write_failed = false;
    r.running_crc = CRC32_PRESET;
    struct Detach {
        Reader& reader;
        ~Detach()
        {
            reader.output_callback = nullptr;
            reader.output_context = nullptr;
        }
    } detach{r};
    // A member that the file cuts short cannot be right, whatever its bytes decode to.
    const bool cut_by_file = archive->file_size >= 0 &&
                             static_cast<int64_t>(member->data_offset + member->packed_size) > archive->file_size;
    const uint64_t before = r.output_byte_count;
    try {
        r.produce_member_bytes();
    } catch (const FatalError& error) {
        // The codes ran into the bytes the file lacks.
        if (cut_by_file && std::strcmp(error.format, MESSAGE_BAD_HUFFMAN_CODE) == 0 &&
            !r.archive_stream->source_failed)
            return VEV_E_READ;
        throw;
    }
    // A final match past the end, or a stored member whose header gives two sizes:
    // bytes that do not come to the member's size are never passed off as good.
    const bool misfit = r.output_byte_count - before != member->original_size;
    if (r.member_crc_matches() && !misfit)
        return VEV_OK;
    if (cut_by_file)
        return VEV_E_READ;
    return misfit ? VEV_E_BAD_DATA : VEV_E_CRC;
}

bool valid_member_call(vev_archive* archive, const vev_member* member)
{
    return archive != nullptr && member != nullptr && member->name_size < sizeof member->name &&
           member->index >= 0 && member->index < archive->members_given;
}


// The next record of the walk: filled from the header just read, counted as given.
void give_member(vev_archive* archive, int64_t header_offset, int64_t data_offset, uint32_t packed_size,
                 vev_member* member)
{
    const Reader& r = *archive->reader;
    fill_member(r.member_header, archive->next_index, header_offset, data_offset, packed_size, member);
    member->supported = r.member_refusal() == Refusal::NONE;
    archive->next_index++;
    if (archive->next_index > archive->members_given)
        archive->members_given = archive->next_index;
}

// A walk's step ends it at VEV_END, and for good at an error.
int settle_walk(vev_archive* archive, int status)
{
    if (status == VEV_END)
        archive->status = VEV_END;
    else if (status != VEV_OK)
        archive->status = VEV_E_UNREADABLE;
    return status;
}

// The path opened for reading as a plain file; the walk or the salvage walk started.
int open_path(const char* path, unsigned flags, bool salvage, vev_archive** archive)
{
    if (archive == nullptr)
        return VEV_E_ARGUMENT;
    *archive = nullptr;
    if (path == nullptr)
        return VEV_E_ARGUMENT;
    vev_archive* made = new_archive(flags);
    if (made == nullptr)
        return VEV_E_NO_MEMORY;
    FILE* file = open_file(path, "rb");
    struct stat info;
    if (file == nullptr || fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) {
        if (file != nullptr)
            std::fclose(file);
        delete made;
        return VEV_E_OPEN;
    }
    ArchiveStream* stream = open_archive_stream(file);
    if (stream == nullptr)
        std::fclose(file);
    return finish_open(made, stream, salvage, archive);
}

int open_memory(const void* data, size_t size, bool salvage, vev_archive** archive)
{
    if (archive == nullptr)
        return VEV_E_ARGUMENT;
    *archive = nullptr;
    if (data == nullptr && size > 0)
        return VEV_E_ARGUMENT;
    vev_archive* made = new_archive(0);
    if (made == nullptr)
        return VEV_E_NO_MEMORY;
    made->memory = static_cast<const uint8_t*>(data);
    made->memory_size = size;
    return finish_open(made, open_archive_source(ArchiveSource{made, memory_read_at, memory_size}), salvage, archive);
}

}  // namespace

extern "C" {

int vev_open_path(const char* path, unsigned flags, vev_archive** archive)
{
    return open_path(path, flags, false, archive);
}

int vev_open_fd(int fd, unsigned flags, vev_archive** archive)
{
    if (archive == nullptr)
        return VEV_E_ARGUMENT;
    *archive = nullptr;
    struct stat info;
    if (fd < 0 || fstat(fd, &info) != 0)
        return VEV_E_ARGUMENT;
    if (!S_ISREG(info.st_mode))
        return VEV_E_OPEN;   // pread needs a file
    vev_archive* made = new_archive(flags);
    if (made == nullptr)
        return VEV_E_NO_MEMORY;
    return finish_open(made, open_archive_descriptor(fd), false, archive);
}

int vev_open_memory(const void* data, size_t size, vev_archive** archive)
{
    return open_memory(data, size, false, archive);
}

int vev_open_callbacks(vev_read_at_fn read_at, vev_size_fn size, void* context, vev_archive** archive)
{
    if (archive == nullptr)
        return VEV_E_ARGUMENT;
    *archive = nullptr;
    if (read_at == nullptr || size == nullptr)
        return VEV_E_ARGUMENT;
    vev_archive* made = new_archive(0);
    if (made == nullptr)
        return VEV_E_NO_MEMORY;
    return finish_open(made, open_archive_source(ArchiveSource{context, read_at, size}), false, archive);
}

void vev_close(vev_archive* archive)
{
    delete archive;
}

int vev_archive_get_info(vev_archive* archive, vev_archive_info* info)
{
    if (archive == nullptr || info == nullptr)
        return VEV_E_ARGUMENT;
    const MemberHeader& h = archive->main;
    *info = vev_archive_info{};
    info->start_offset = archive->start_offset;
    info->end_offset = archive->end_offset;
    info->file_size = archive->file_size;
    info->name = archive->name.c_str();
    info->name_size = archive->name.size();
    info->comment = archive->comment.c_str();
    info->comment_size = archive->comment.size();
    info->dos_time = h.modified_time;
    info->origin_system = h.origin_system;
    info->flags = h.archive_flags;
    info->archiver_version = h.archiver_version;
    info->min_extract_version = h.min_extract_version;
    return VEV_OK;
}

int vev_next_member(vev_archive* archive, vev_member* member)
{
    if (archive == nullptr || member == nullptr || archive->salvage)
        return VEV_E_ARGUMENT;
    if (archive->status != VEV_OK)
        return archive->status;
    const int status = guarded(archive, [&] {
        Reader& r = *archive->reader;
        ArchiveStream* stream = r.archive_stream;
        archive_seek(stream, archive->next_header);
        const int64_t header_offset = archive_tell(stream);
        if (r.load_basic_header(0, stream, "") == 0) {
            archive->end_offset = archive_tell(stream);
            return static_cast<int>(VEV_END);
        }
        const int64_t data_offset = archive_tell(stream);
        give_member(archive, header_offset, data_offset, r.member_header.packed_remaining, member);
        archive->next_header = data_offset + r.member_header.packed_remaining;
        return static_cast<int>(VEV_OK);
    });
    return settle_walk(archive, status);
}

int vev_rewind(vev_archive* archive)
{
    if (archive == nullptr)
        return VEV_E_ARGUMENT;
    if (archive->salvage)
        return guarded(archive, [&] { return start_salvage_walk(archive); });
    archive->next_header = archive->first_member;
    archive->next_index = 0;
    archive->status = VEV_OK;
    return VEV_OK;
}

int vev_read_member(vev_archive* archive, const vev_member* member, vev_write_fn write, void* context)
{
    if (!valid_member_call(archive, member))
        return VEV_E_ARGUMENT;
    return guarded(archive, [&] { return produce(archive, member, write, context); });
}

int vev_read_member_to_buffer(vev_archive* archive, const vev_member* member, void* buffer, size_t capacity,
                              size_t* written)
{
    if (written != nullptr)
        *written = 0;
    if (!valid_member_call(archive, member) || written == nullptr || (buffer == nullptr && capacity > 0))
        return VEV_E_ARGUMENT;
    if (capacity < member->original_size)
        return VEV_E_BUFFER_TOO_SMALL;
    BufferSink sink = {static_cast<uint8_t*>(buffer), 0};
    const int status = vev_read_member(archive, member, write_to_buffer, &sink);
    *written = sink.written;
    return status;
}

int vev_test_member(vev_archive* archive, const vev_member* member)
{
    return vev_read_member(archive, member, nullptr, nullptr);
}

int vev_salvage_open_path(const char* path, vev_archive** archive)
{
    return open_path(path, 0, true, archive);
}

int vev_salvage_open_memory(const void* data, size_t size, vev_archive** archive)
{
    return open_memory(data, size, true, archive);
}

int vev_salvage_next(vev_archive* archive, int* step, vev_member* member, vev_damage* damage)
{
    if (archive == nullptr || step == nullptr || member == nullptr || damage == nullptr || !archive->salvage)
        return VEV_E_ARGUMENT;
    if (archive->status != VEV_OK)
        return archive->status;
    const int status = guarded(archive, [&] {
        Reader& r = *archive->reader;
        SalvageWalk& walk = archive->walk;
        if (archive->cut_waiting) {
            // As vevtool reports it: the member's data, where the next header or the end
            // of the file cuts it.
            archive->cut_waiting = false;
            const SalvageMember& m = walk.member;
            *step = VEV_SALVAGE_DAMAGE;
            *damage = vev_damage{m.data_offset, m.data_length, m.cut_short, damage_kind_name(m.cut_short),
                                 m.cut_short == DAMAGE_DATA ? "data cut short by the next header"
                                                            : "file ends in the data"};
            return static_cast<int>(VEV_OK);
        }
        int taken = r.salvage_step(&walk, r.archive_stream);
        // Another archive joined to this one: its members come next, without its main header.
        while (taken == SALVAGE_END && walk.next_archive >= 0) {
            if (r.start_salvage_at(&walk, r.archive_stream, walk.next_archive) < 0)
                break;
            taken = r.salvage_step(&walk, r.archive_stream);
        }
        switch (taken) {
        case SALVAGE_END:
            archive->end_offset = walk.end_offset;
            return static_cast<int>(VEV_END);
        case SALVAGE_DAMAGE:
            *step = VEV_SALVAGE_DAMAGE;
            *damage = vev_damage{walk.damage.offset, walk.damage.length, walk.damage.kind,
                                 damage_kind_name(walk.damage.kind), damage_fault_text(walk.damage)};
            return static_cast<int>(VEV_OK);
        default:
            *step = VEV_SALVAGE_MEMBER;
            give_member(archive, walk.member.header_offset, walk.member.data_offset,
                        static_cast<uint32_t>(walk.member.data_length), member);
            archive->cut_waiting = walk.member.cut_short != 0;
            return static_cast<int>(VEV_OK);
        }
    });
    return settle_walk(archive, status);
}

}  // extern "C"
