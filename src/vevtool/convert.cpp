// Names: the stored bytes exactly, unless --names asks for a code page, in which
// case a name that is not UTF-8 is read in it and written as UTF-8. Members that
// fail (CRC error, damaged, unsupported, refused name) are left out and reported;
// the output keeps only bytes that checked.
#include "vevtool/convert.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <set>
#include <system_error>

#include "archive/crc32.h"
#include "archive/vev_format.h"
#include "members/extraction.h"
#include "platform/dos_time.h"
#include "platform/platform.h"
#include "vevtool/code_pages.h"
#include "vevtool/convert_formats.h"
#include "vevtool/options.h"
#include "vevtool/output_files.h"
#include "vevtool/system_services.h"

#ifdef VEVTOOL_DEFLATE
#include <zlib.h>
#endif

namespace {

// A member up to this size is kept in memory until its turn; a larger one goes
// to a spool file, so that the members waiting for the writer take little memory.
constexpr size_t IN_MEMORY_LIMIT = 1 << 19;
// And all members waiting in memory together hold at most about this much.
constexpr size_t MEMORY_BUDGET = 64 << 20;
std::atomic<size_t> memory_held{0};
constexpr size_t COPY_CHUNK = 1 << 20;
constexpr unsigned FILE_MODE = 0644;
constexpr unsigned READ_ONLY_MODE = 0444;
constexpr unsigned FOLDER_MODE = 0755;
constexpr uint16_t DOS_READ_ONLY = 0x01;
constexpr uint8_t DOS_NOT_FILE_BITS = 0x18;   // volume label and folder

bool zip_output()
{
    return options.convert_format == ConvertFormat::ZIP;
}

// --- The writer's state: one output, written in archive order by one thread at a time.

struct Writer {
    FILE* out = nullptr;
    std::string temporary;   // the output's name until it is complete; empty for standard output
    uint64_t written = 0;
    int failure = 0;         // errno of the first write that failed
    std::set<std::string> folders;
    std::string central;     // zip: the central directory so far
    uint64_t entries = 0;
    std::vector<char> copy_buffer;
};

Writer writer;

void write_out(const void* bytes, size_t count)
{
    if (writer.failure != 0 || count == 0)
        return;
    if (std::fwrite(bytes, 1, count, writer.out) != count) {
        writer.failure = errno != 0 ? errno : EIO;
        if (options.to_stdout && writer.failure == EPIPE) {
            remove_all_temporaries();
            die_of_closed_output();   // as for any filter whose reader has gone
        }
        return;
    }
    writer.written += count;
}

void write_out(const std::string& bytes)
{
    write_out(bytes.data(), bytes.size());
}

// The spool's bytes into the output; false when they could not be read back.
bool copy_spool(const std::string& spool, uint64_t length)
{
    std::string reason;
    FILE* in = open_archive_file(spool, reason);
    if (in == nullptr)
        return false;
    writer.copy_buffer.resize(COPY_CHUNK);
    uint64_t left = length;
    while (left > 0 && writer.failure == 0) {
        const size_t want = left < COPY_CHUNK ? static_cast<size_t>(left) : COPY_CHUNK;
        if (std::fread(writer.copy_buffer.data(), 1, want, in) != want)
            break;
        write_out(writer.copy_buffer.data(), want);
        left -= want;
    }
    std::fclose(in);
    return left == 0;
}

// The stored local time as seconds since 1970, as extract sets it; 0 where it
// names no moment.
int64_t unix_time_of(uint32_t packed)
{
    int64_t when = 0;
    if (!local_time_of_dos(static_cast<uint16_t>(packed >> 16), static_cast<uint16_t>(packed & 0xFFFF), when))
        return 0;
    return when;
}

void write_entry_headers(const ConvertEntry& entry)
{
    if (!zip_output()) {
        write_out(tar_headers(entry));
        return;
    }
    writer.central += zip_central_header(entry, writer.written);
    writer.entries++;
    write_out(zip_local_header(entry));
}

// The folders above name that no entry has made yet, outermost first.
void add_folders(const std::string& name, const ConvertEntry& member)
{
    for (size_t i = 0; i < name.size(); i++) {
        if (name[i] != '/' || i == 0 || name[i - 1] == '/')
            continue;
        std::string folder = name.substr(0, i + 1);
        // A "." component names the folder above it, which has its entry.
        const bool dot = folder == "./" || (folder.size() >= 3 && folder.compare(folder.size() - 3, 3, "/./") == 0);
        if (dot || !writer.folders.insert(folder).second)
            continue;
        ConvertEntry entry;
        entry.name = folder;
        entry.folder = true;
        entry.dos_time = member.dos_time;
        entry.unix_time = member.unix_time;
        entry.unix_mode = FOLDER_MODE;
        write_entry_headers(entry);
    }
}

// --- The threads' side: a member's bytes into memory or a spool, deflated for zip.

#ifdef VEVTOOL_DEFLATE
// Each thread keeps one deflate stream, reset for each member.
struct Deflater {
    z_stream stream = {};
    int level = -1;
    ~Deflater()
    {
        if (level >= 0)
            deflateEnd(&stream);
    }
    bool start(int wanted)
    {
        if (level == wanted)
            return deflateReset(&stream) == Z_OK;
        if (level >= 0)
            deflateEnd(&stream);
        level = -1;
        stream = z_stream{};
        if (deflateInit2(&stream, wanted, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            return false;
        level = wanted;
        return true;
    }
};
thread_local Deflater deflater;
#endif

struct Sink {
    ConvertedData& data;
    bool deflate;
    std::string raw;          // the bytes while they are few
    FILE* spool = nullptr;    // once they are many
    bool failed = false;      // the spool could not be made or written
    std::string deflated;     // output of the stream, on its way to the spool

    void put_spool(const char* bytes, size_t count)
    {
        if (!failed && std::fwrite(bytes, 1, count, spool) != count)
            failed = true;
        data.stored_size += count;
    }

#ifdef VEVTOOL_DEFLATE
    void deflate_into_spool(const uint8_t* bytes, size_t count, int flush)
    {
        z_stream& z = deflater.stream;
        z.next_in = const_cast<Bytef*>(bytes);
        z.avail_in = static_cast<uInt>(count);
        char out[1 << 16];
        do {
            z.next_out = reinterpret_cast<Bytef*>(out);
            z.avail_out = sizeof out;
            ::deflate(&z, flush);
            put_spool(out, sizeof out - z.avail_out);
        } while (z.avail_out == 0);
    }
#endif

    void spill()
    {
        std::string folder;
        if (options.to_stdout) {
            std::error_code failure;
            folder = std::filesystem::temp_directory_path(failure).u8string();
            if (!folder.empty() && !is_separator(folder.back()))
                folder += '/';
        } else {
            folder = options.convert_output;
        }
        std::string reason;
        spool = create_temporary_beside(folder, "wb", data.spool, reason);
        if (spool == nullptr) {
            failed = true;
            return;
        }
        data.deflated = deflate;
#ifdef VEVTOOL_DEFLATE
        if (deflate) {
            failed = !deflater.start(options.deflate_level);
            if (!failed)
                deflate_into_spool(reinterpret_cast<const uint8_t*>(raw.data()), raw.size(), Z_NO_FLUSH);
        } else
#endif
            put_spool(raw.data(), raw.size());
        raw.clear();
        raw.shrink_to_fit();
    }

    void take(const uint8_t* bytes, size_t count)
    {
        data.size += count;
        if (failed)
            return;
        if (spool == nullptr) {
            raw.append(reinterpret_cast<const char*>(bytes), count);
            if (raw.size() > IN_MEMORY_LIMIT || memory_held.load(std::memory_order_relaxed) + raw.size() > MEMORY_BUDGET)
                spill();
            return;
        }
#ifdef VEVTOOL_DEFLATE
        if (deflate) {
            deflate_into_spool(bytes, count, Z_NO_FLUSH);
            return;
        }
#endif
        put_spool(reinterpret_cast<const char*>(bytes), count);
    }

    // False when the spool failed.
    bool finish()
    {
        if (spool != nullptr) {
#ifdef VEVTOOL_DEFLATE
            if (deflate && !failed)
                deflate_into_spool(nullptr, 0, Z_FINISH);
#endif
            if (std::fclose(spool) != 0)
                failed = true;
            spool = nullptr;
            return !failed;
        }
        data.bytes.swap(raw);
#ifdef VEVTOOL_DEFLATE
        // Deflated only where that makes it smaller, as zip tools do.
        if (deflate && !data.bytes.empty() && deflater.start(options.deflate_level)) {
            z_stream& z = deflater.stream;
            deflated.resize(deflateBound(&z, static_cast<uLong>(data.bytes.size())));
            z.next_in = reinterpret_cast<Bytef*>(&data.bytes[0]);
            z.avail_in = static_cast<uInt>(data.bytes.size());
            z.next_out = reinterpret_cast<Bytef*>(&deflated[0]);
            z.avail_out = static_cast<uInt>(deflated.size());
            if (::deflate(&z, Z_FINISH) == Z_STREAM_END && z.total_out < data.bytes.size()) {
                deflated.resize(z.total_out);
                data.bytes.swap(deflated);
                data.deflated = true;
            }
        }
#endif
        data.stored_size = data.bytes.size();
        data.held = data.bytes.size();
        memory_held += data.held;
        return true;
    }
};

int take_bytes(void* context, const uint8_t* bytes, size_t count)
{
    static_cast<Sink*>(context)->take(bytes, count);
    return 0;
}

// The name the entry gets: as stored, or read in the code page that --names gives.
std::string entry_name(const MemberHeader& h, const MemberOutcome& outcome)
{
    const std::string stored = outcome.long_name.empty() ? std::string(h.member_name) : outcome.long_name;
    if (options.names_given && names_page() != CodePage::RAW)
        return decode_stored_text(stored, names_page());
    return stored;
}

void refuse(Reader& reader, MemberOutcome& outcome, const char* status, const char* reason)
{
    outcome.status = status;
    outcome.reason = reason;
    reader.skip_member_data();
}

}  // namespace

ConvertedData::~ConvertedData()
{
    memory_held -= held;
}

bool open_convert_output(std::string& message)
{
    writer = Writer();
    if (options.to_stdout) {
        keep_bytes_exact(fileno(stdout));
        writer.out = stdout;
    } else {
        const std::string& out = options.convert_output;
        size_t slash = std::string::npos;
        for (size_t i = 0; i < out.size(); i++)
            if (is_separator(out[i]))
                slash = i;
        const std::string folder = slash == std::string::npos ? "." : out.substr(0, slash + 1);
        std::error_code failure;
        if (!std::filesystem::is_directory(std::filesystem::u8path(folder), failure)) {
            message = "can't write " + out + ": no folder " + folder;
            return false;
        }
        std::string reason;
        writer.out = create_temporary_beside(out, "wb", writer.temporary, reason);
        if (writer.out == nullptr) {
            message = "can't write " + out + ": " + reason;
            return false;
        }
    }
    static char buffer[1 << 20];
    std::setvbuf(writer.out, buffer, _IOFBF, sizeof buffer);
    return true;
}

void convert_member(Reader& reader, MemberOutcome& outcome)
{
    if (!member_supported(reader, outcome))
        return;
    const MemberHeader& h = reader.member_header;
    if ((h.archive_flags & FLAG_CONTINUED) != 0) {
        refuse(reader, outcome, STATUS_UNSUPPORTED, "continues a file from another volume");
        return;
    }
    const std::string name = entry_name(h, outcome);
    if (name.empty() || path_leaves_current_dir(name.c_str())) {
        refuse(reader, outcome, STATUS_REFUSED, "absolute path or .. in the name");
        return;
    }
    if (name.back() == '/') {
        refuse(reader, outcome, STATUS_REFUSED, "the name ends in a separator");
        return;
    }
    outcome.path = decode_stored_text(name, names_page());
    outcome.converted = std::make_shared<ConvertedData>();
    ConvertedData& data = *outcome.converted;
    data.name = name;
    Sink sink{data, zip_output() && options.deflate_level > 0, {}, nullptr, false, {}};
    reader.output_callback = take_bytes;
    reader.output_context = &sink;
    reader.verify_only = 0;
    reader.running_crc = CRC32_PRESET;
    reader.output_write_failed = false;
    struct Detach {
        Reader& reader;
        Sink& sink;
        MemberOutcome& outcome;
        ~Detach()
        {
            reader.output_callback = nullptr;
            reader.output_context = nullptr;
            if (sink.spool != nullptr)
                std::fclose(sink.spool);
            // The framework removes a spool left behind under this name.
            outcome.temporary = outcome.converted->spool;
        }
    } detach{reader, sink, outcome};
    reader.produce_member_bytes();
    if (!sink.finish()) {
        outcome.status = STATUS_WRITE_ERROR;
        outcome.reason = "can't spool the member: " + std::string(std::strerror(errno));
        return;
    }
    data.crc = reader.running_crc ^ CRC32_PRESET;
    judge_crc(reader, outcome);
}

void add_converted_member(MemberRecord& record, MemberOutcome& o, bool cut_short)
{
    std::shared_ptr<ConvertedData> data;
    data.swap(o.converted);
    const std::string spool = o.temporary;
    o.temporary.clear();
    struct Discard {
        const std::string& spool;
        ~Discard()
        {
            if (!spool.empty())
                discard_temporary(spool);
        }
    } discard{spool};
    if (o.fatal || cut_short || data == nullptr || o.status == nullptr || std::strcmp(o.status, STATUS_OK) != 0)
        return;   // left out: the output holds only bytes that checked
    if (writer.failure != 0) {
        o.status = STATUS_WRITE_ERROR;
        o.reason = "can't write the output: " + std::string(std::strerror(writer.failure));
        return;
    }
    const HeaderNumbers& h = record.header;
    ConvertEntry entry;
    entry.name = data->name;
    entry.text = h.file_type == 1;
    entry.dos_time = h.modified_time;
    entry.unix_time = unix_time_of(h.modified_time);
    const bool native = h.origin_system == NATIVE_SYSTEM;
    entry.unix_mode = native && (h.member_mode & DOS_READ_ONLY) != 0 ? READ_ONLY_MODE : FILE_MODE;
    entry.dos_attributes = native ? static_cast<uint8_t>(h.member_mode & 0xFF & ~DOS_NOT_FILE_BITS) : 0;
    entry.size = data->size;
    entry.crc = data->crc;
    entry.stored_size = data->stored_size;
    entry.deflated = data->deflated;
    entry.level = options.deflate_level;
    add_folders(entry.name, entry);
    write_entry_headers(entry);
    bool copied = true;
    if (data->spool.empty())
        write_out(data->bytes);
    else
        copied = copy_spool(data->spool, data->stored_size);
    if (!zip_output())
        write_out(tar_padding(entry.size));
    if (!copied && writer.failure == 0)
        writer.failure = EIO;
    if (writer.failure != 0) {
        o.status = STATUS_WRITE_ERROR;
        o.reason = "can't write the output: " + std::string(std::strerror(writer.failure));
        return;
    }
    record.path = o.path;
}

int finish_convert_output(int status, const OutputGuards& guards)
{
    const std::string shown = options.to_stdout ? "standard output" : shown_text(options.convert_output);
    if (status < EXIT_ARCHIVE_UNREADABLE && writer.failure == 0) {
        if (zip_output()) {
            const uint64_t central_offset = writer.written;
            const std::string central = writer.central;
            write_out(central);
            write_out(zip_end(writer.entries, central_offset, central.size(), writer.written));
        } else {
            write_out(tar_end(writer.written));
        }
        if (writer.failure == 0 && std::fflush(writer.out) != 0)
            writer.failure = errno != 0 ? errno : EIO;
        if (options.to_stdout && writer.failure == EPIPE)
            die_of_closed_output();
    }
    if (!options.to_stdout) {
        if (std::fclose(writer.out) != 0 && writer.failure == 0)
            writer.failure = errno != 0 ? errno : EIO;
        writer.out = nullptr;
    }
    if (writer.failure != 0) {
        std::fprintf(stderr, "vevtool: can't write %s: %s\n", shown.c_str(), std::strerror(writer.failure));
        status = std::max(status, EXIT_ARCHIVE_UNREADABLE);
    }
    if (options.to_stdout)
        return status;
    if (status >= EXIT_ARCHIVE_UNREADABLE) {
        // The archive was not read to its end: nothing takes OUT's name.
        discard_temporary(writer.temporary);
        return status;
    }
    const Placement placement = place_temporary(writer.temporary, options.convert_output, Overwrite::ALWAYS, guards);
    if (!placement.placed) {
        std::fprintf(stderr, "vevtool: can't write %s: %s\n", shown.c_str(), placement.reason.c_str());
        return EXIT_ARCHIVE_UNREADABLE;
    }
    return status;
}
