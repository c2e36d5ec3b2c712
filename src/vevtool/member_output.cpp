// Paths go through the core's safety check and no-link-following opens, relative
// to the current directory, which the run has made the output folder. Text
// members converted for --text=unix are decoded into a temporary file first, so
// the CRC sees the stored bytes and memory stays flat; then they are converted
// on the way to their file.
#include "vevtool/member_output.h"

#include <cerrno>
#include <cstring>
#include <exception>

#include "app/process_guards.h"
#include "archive/archive_stream.h"
#include "archive/crc32.h"
#include "archive/field_readers.h"
#include "archive/header_record.h"
#include "members/eligibility.h"
#include "members/extraction.h"
#include "members/file_time.h"
#include "members/member_bytes.h"
#include "members/output_sink.h"
#include "vevtool/code_pages.h"
#include "vevtool/options.h"
#include "vevtool/output_files.h"
#include "vevtool/records.h"
#include "vevtool/system_services.h"

namespace {

constexpr uint8_t CTRL_Z = 0x1A;
constexpr size_t CONVERT_CHUNK = 1 << 16;
// An archive inside another waits in memory for its turn up to this size, in a
// temporary file beyond: many of them may wait at once.
constexpr uint32_t ARCHIVE_KEPT_IN_MEMORY = 1 << 20;
constexpr size_t KEPT_BUFFER_SIZE = 1 << 16;
const char* const OUTPUT_MODES[2] = {"wb", "w"};

std::string refusal_reason(const MemberHeader& h, Refusal refusal)
{
    switch (refusal) {
    case Refusal::VERSION:
        return "unsupported version " + std::to_string(h.min_extract_version);
    case Refusal::ENCRYPTED:
        return "password encrypted";
    case Refusal::METHOD:
        return "unsupported method " + std::to_string(h.method);
    case Refusal::FILE_TYPE:
        return "unsupported file type " + std::to_string(h.file_type);
    default:
        return "";
    }
}

// Whether the member's status is ok.
bool member_ok(const MemberOutcome& outcome)
{
    return outcome.status != nullptr && std::strcmp(outcome.status, STATUS_OK) == 0;
}

void fail_member(Reader& reader, MemberOutcome& outcome, const char* status, const std::string& reason)
{
    outcome.status = status;
    outcome.reason = reason;
    reader.skip_member_data();
}

// path of a member of an archive inside another, in the folder its archive has.
std::string within_folder(const std::string& folder, const std::string& path)
{
    return folder.empty() ? path : folder + "/" + path;
}

// File type 3 (a folder) and 4 (a volume label) carry no bytes: they are taken
// as what they are, not refused. True when the member was one of them.
bool took_entry_without_bytes(Reader& reader, MemberOutcome& outcome, bool to_folder)
{
    const MemberHeader& h = reader.member_header;
    if (h.file_type != FILE_TYPE_FOLDER && h.file_type != FILE_TYPE_VOLUME_LABEL)
        return false;
    if ((h.archive_flags & FLAG_ENCRYPTED) != 0) {
        fail_member(reader, outcome, STATUS_UNSUPPORTED, "password encrypted");
        return true;
    }
    if (h.file_type == FILE_TYPE_VOLUME_LABEL) {
        fail_member(reader, outcome, to_folder ? STATUS_SKIPPED : STATUS_OK, to_folder ? "volume label" : "");
        return true;
    }
    if (!to_folder) {
        fail_member(reader, outcome, options.command == Command::EXTRACT ? STATUS_SKIPPED : STATUS_OK,
                    options.command == Command::EXTRACT ? "folder" : "");
        return true;
    }
    std::string path = asked_path(reader);
    while (!path.empty() && is_separator(path.back()))
        path.pop_back();
    if (path.empty() || path_leaves_current_dir(path.c_str())) {
        fail_member(reader, outcome, STATUS_REFUSED, "path leaves the output folder");
        return true;
    }
    // Made when the commit reaches it, in archive order, like a file's name.
    outcome.path = within_folder(outcome.base_folder, path);
    outcome.folder = true;
    fail_member(reader, outcome, STATUS_OK, "");
    return true;
}

// Whether all of file, from its start, is valid UTF-8 (sequences may span chunks);
// false also when it cannot be read back.
bool file_is_utf8(FILE* file, int64_t length)
{
    fseeko(file, 0, SEEK_SET);
    uint8_t buffer[CONVERT_CHUNK + 4];
    size_t carried = 0;
    int64_t left = length;
    while (left > 0) {
        size_t want = left < static_cast<int64_t>(CONVERT_CHUNK) ? static_cast<size_t>(left) : CONVERT_CHUNK;
        size_t got = std::fread(buffer + carried, 1, want, file);
        if (got != want)
            return false;
        left -= static_cast<int64_t>(got);
        size_t have = carried + got;
        size_t good = valid_utf8_prefix(buffer, have);
        carried = have - good;
        // Only an unfinished sequence at the end of the chunk may carry over.
        if (carried > 3 || (carried > 0 && left == 0))
            return false;
        std::memmove(buffer, buffer + good, carried);
    }
    return carried == 0;
}

bool put_bytes(FILE* to, const char* bytes, size_t count)
{
    return count == 0 || std::fwrite(bytes, 1, count, to) == count;
}

// The decoded text in raw into to: CR LF as LF, a final Ctrl-Z dropped, bytes read
// in the --names code page unless the whole text is UTF-8 (or raw is asked for);
// unchanged: the bytes as they are.
// False when a byte could not be read back or written: the member's write failed.
bool convert_text(FILE* raw, FILE* to, bool unchanged)
{
    if (std::fflush(raw) != 0)
        return false;
    fseeko(raw, 0, SEEK_END);
    int64_t length = ftello(raw);
    if (unchanged) {
        fseeko(raw, 0, SEEK_SET);
        uint8_t buffer[CONVERT_CHUNK];
        for (int64_t left = length; left > 0;) {
            const size_t want = left < static_cast<int64_t>(CONVERT_CHUNK) ? static_cast<size_t>(left) : CONVERT_CHUNK;
            if (std::fread(buffer, 1, want, raw) != want || !put_bytes(to, reinterpret_cast<char*>(buffer), want))
                return false;
            left -= static_cast<int64_t>(want);
        }
        return true;
    }
    if (length > 0) {
        fseeko(raw, length - 1, SEEK_SET);
        if (std::fgetc(raw) == CTRL_Z)
            length--;
    }
    bool keep_bytes = names_page() == CodePage::RAW || file_is_utf8(raw, length);
    fseeko(raw, 0, SEEK_SET);
    uint8_t buffer[CONVERT_CHUNK];
    std::string out;
    bool pending_cr = false;
    int64_t left = length;
    while (left > 0) {
        size_t want = left < static_cast<int64_t>(CONVERT_CHUNK) ? static_cast<size_t>(left) : CONVERT_CHUNK;
        if (std::fread(buffer, 1, want, raw) != want)
            return false;
        left -= static_cast<int64_t>(want);
        out.clear();
        for (size_t i = 0; i < want; i++) {
            uint8_t byte = buffer[i];
            if (pending_cr && byte != '\n')
                out += '\r';
            pending_cr = byte == '\r';
            if (pending_cr)
                continue;
            if (keep_bytes)
                out += static_cast<char>(byte);
            else
                append_utf8(out, code_page_char(names_page(), byte));
        }
        if (!put_bytes(to, out.data(), out.size()))
            return false;
    }
    return !pending_cr || put_bytes(to, "\r", 1);
}

// The member's bytes into to, through the sink; converted when --text=unix asks.
// A decoding error leaves what was decoded (converted too) and goes on up.
void write_member_bytes(Reader& reader, FILE* to)
{
    bool convert = options.text_unix && reader.member_header.file_type == 1;
    FILE* raw = convert ? open_temporary_file() : to;
    if (raw == nullptr)
        fatal_error("Can't open a temporary file", "");
    reader.output_stream = raw;
    reader.verify_only = 0;
    reader.running_crc = CRC32_PRESET;
    reader.output_write_failed = false;
    reader.output_write_error = 0;
    struct Finish {
        Reader& reader;
        FILE* raw;
        FILE* to;
        bool convert;
        ~Finish()
        {
            reader.output_stream = nullptr;
            if (!convert)
                return;
            // Text that did not reach its spool is not converted: the member failed.
            // The converted text keeps its LF where text files get CR LF. A member
            // whose decoding failed keeps its bytes as decoded, for whoever mends it.
            keep_bytes_exact(fileno(to));
            const bool damaged = std::uncaught_exceptions() > 0;
            if (!reader.output_write_failed && !convert_text(raw, to, damaged))
                reader.output_write_failed = true;
            std::fclose(raw);
        }
    } finish{reader, raw, to, convert};
    reader.produce_member_bytes();
}

// The file's bytes, time and attributes; false when a write, flush or close failed.
bool finish_file(Reader& reader, FILE* stream, bool decoded)
{
    const MemberHeader& h = reader.member_header;
    bool flushed = !reader.output_write_failed && std::fflush(stream) == 0;
    if (!flushed && reader.output_write_error == 0)
        reader.output_write_error = errno;
    if (flushed && decoded)
        reader.set_file_time_and_mode(stream, h.modified_time, h.member_mode, h.origin_system);
    const bool closed = std::fclose(stream) == 0;
    if (!closed && flushed)
        reader.output_write_error = errno;
    return closed && flushed;
}

// A full disk keeps the words users know; a file size limit or a failing device says what it is.
std::string write_failure_text(int error)
{
    if (error == 0 || error == ENOSPC)
        return WRITE_FAILED_MESSAGE;
    return std::string("Can't write file: ") + std::strerror(error);
}

// The member's bytes into stream, which is closed after; status set. on_failure
// (with whether a fatal error follows) runs when the file is not whole.
template <typename OnFailure>
void write_and_judge(Reader& reader, FILE* stream, MemberOutcome& outcome, OnFailure on_failure)
{
    bool written = false;
    try {
        write_member_bytes(reader, stream);
        written = finish_file(reader, stream, true);
    } catch (const FatalError&) {
        finish_file(reader, stream, false);
        on_failure(true);
        throw;
    }
    if (!written) {
        on_failure(false);
        outcome.status = STATUS_WRITE_ERROR;
        outcome.reason = write_failure_text(reader.output_write_error);
        return;
    }
    judge_crc(reader, outcome);
}

}  // namespace

// False (reason set, data skipped) when the core refuses the member.
bool member_supported(Reader& reader, MemberOutcome& outcome)
{
    Refusal refusal = reader.member_refusal();
    if (refusal == Refusal::NONE)
        return true;
    outcome.status = STATUS_UNSUPPORTED;
    outcome.reason = refusal_reason(reader.member_header, refusal);
    reader.skip_member_data();
    return false;
}

void judge_crc(const Reader& reader, MemberOutcome& outcome)
{
    if (reader.member_crc_matches()) {
        outcome.status = STATUS_OK;
    } else {
        outcome.status = STATUS_CRC_ERROR;
        outcome.reason = "CRC-32 differs";
    }
}

void configure_reader(Reader& reader, uint64_t* bytes_done)
{
    reader.mapped_reads = true;
    reader.run_on_mapped = guarded_run_on_mapped;
    reader.release_slot = nullptr;   // a stopped run removes its temporary files instead
    // No console output, names and text bytes kept as stored.
    reader.spinner_shown = false;
    reader.strip_foreign_names = false;
    reader.strip_foreign_text = false;
    reader.write_failure_ends_run = false;   // a member that cannot be written is that member's failure
    reader.output_byte_mirror = bytes_done;
}

std::string asked_path(const Reader& reader)
{
    const MemberHeader& h = reader.member_header;
    return decode_stored_text(options.flat ? reader.bare_member_name() : h.member_name, names_page());
}

void test_member(Reader& reader, MemberOutcome& outcome)
{
    if (took_entry_without_bytes(reader, outcome, false) || !member_supported(reader, outcome))
        return;
    reader.verify_only = 1;
    reader.running_crc = CRC32_PRESET;
    reader.produce_member_bytes();
    judge_crc(reader, outcome);
}

bool holds_archive(Reader& reader, FILE* file)
{
    if (file == nullptr || std::fflush(file) != 0)
        return false;
    ArchiveStream* stream = open_archive_descriptor(fileno(file));
    if (stream == nullptr)
        return false;
    const MemberHeader header = reader.member_header;
    ArchiveStream* kept = reader.archive_stream;
    reader.archive_stream = stream;
    bool found = false;
    try {
        const int64_t start = reader.locate_header(stream);
        if (start >= 0) {
            archive_seek(stream, start);
            found = reader.load_basic_header(1, stream, "") == 1;
        }
    } catch (const FatalError&) {
        found = false;
    }
    reader.archive_stream = kept;
    reader.member_header = header;
    close_archive_stream(stream);
    return found;
}

// The member's bytes into file, judged as test judges them; false when they
// could not all be kept.
bool decode_kept(Reader& reader, FILE* file, MemberOutcome& outcome)
{
    // A buffer of the file's own: the file may outlive the member, the sink's
    // buffer goes on to the next one.
    std::setvbuf(file, nullptr, _IOFBF, KEPT_BUFFER_SIZE);
    write_member_bytes(reader, file);
    judge_crc(reader, outcome);
    return !reader.output_write_failed && std::fflush(file) == 0;
}

void test_member_keeping_archive(Reader& reader, MemberOutcome& outcome)
{
    if (took_entry_without_bytes(reader, outcome, false) || !member_supported(reader, outcome))
        return;
    const MemberHeader header = reader.member_header;
    const int64_t data_offset = archive_tell(reader.archive_stream);
    const bool few = header.original_size <= ARCHIVE_KEPT_IN_MEMORY;
    HeldFile bytes(open_memory_file());
    if (!few && bytes != nullptr) {
        // A large member is decoded first with only the bytes kept where an
        // archive's main header would be; only an archive is decoded again, whole.
        HeldFile first_bytes(open_prefix_stream(bytes.get(), ARCHIVE_KEPT_IN_MEMORY));
        if (first_bytes != nullptr) {
            const bool kept = decode_kept(reader, first_bytes.get(), outcome);
            first_bytes.reset();
            if (!member_ok(outcome))
                return;
            if (!kept) {
                outcome.reason = "not looked into: no room for its bytes";
                return;
            }
            if (!holds_archive(reader, bytes.get()))
                return;
            reader.member_header = header;
            archive_seek(reader.archive_stream, data_offset);
            if (header.method != 0)
                reader.clear_code_tables();
        }
        bytes.reset(open_temporary_file());
    }
    if (bytes == nullptr) {
        test_member(reader, outcome);
        if (member_ok(outcome))
            outcome.reason = std::string("not looked into: ") + std::strerror(errno);
        return;
    }
    const bool kept = decode_kept(reader, bytes.get(), outcome);
    if (!member_ok(outcome))
        return;
    if (!kept) {
        outcome.reason = "not looked into: no room for its bytes";
        return;
    }
    if (!holds_archive(reader, bytes.get()))
        return;
    outcome.holds_archive = true;
    if (!few) {
        outcome.archive_file = std::move(bytes);
        return;
    }
    const size_t size = header.original_size;
    outcome.archive_bytes.resize(size);
    std::rewind(bytes.get());
    if (std::fread(&outcome.archive_bytes[0], 1, size, bytes.get()) != size) {
        outcome.holds_archive = false;
        outcome.archive_bytes.clear();
        outcome.reason = "not looked into: its bytes could not be read back";
    }
}

void extract_member_to_stdout(Reader& reader, MemberOutcome& outcome)
{
    if (took_entry_without_bytes(reader, outcome, false) || !member_supported(reader, outcome))
        return;
    outcome.path = "-";
    outcome.wrote = true;
    keep_bytes_exact(fileno(stdout));
    write_member_bytes(reader, stdout);
    // Standard output that takes no more ends the archive: every later member would fail too.
    if (reader.output_write_failed || std::fflush(stdout) != 0) {
        outcome.output_closed = standard_output_closed();
        fatal_error(WRITE_FAILED_MESSAGE, "");
    }
    judge_crc(reader, outcome);
}

void extract_member(Reader& reader, MemberOutcome& outcome)
{
    if (took_entry_without_bytes(reader, outcome, true) || !member_supported(reader, outcome))
        return;
    const MemberHeader& h = reader.member_header;
    // Never a file under a cut name: past what the reader's paths hold.
    if (!outcome.long_name.empty()) {
        fail_member(reader, outcome, STATUS_WRITE_ERROR, "path too long");
        return;
    }
    std::string path = asked_path(reader);
    if (path.empty() || path_leaves_current_dir(path.c_str())) {
        fail_member(reader, outcome, STATUS_REFUSED, "path leaves the output folder");
        return;
    }
    // A name that ends in a separator names a folder: no file can take it.
#ifdef _WIN32
    const bool names_folder = path.back() == '/' || path.back() == '\\';
#else
    const bool names_folder = path.back() == '/';
#endif
    if (names_folder) {
        fail_member(reader, outcome, STATUS_WRITE_ERROR, "can't open " + path);
        return;
    }
    path = within_folder(outcome.base_folder, path);
    // The core's folder making holds paths in buffers of this size.
    if (path.size() >= static_cast<size_t>(PATH_BUFFER_SIZE)) {
        fail_member(reader, outcome, STATUS_WRITE_ERROR, "path too long");
        return;
    }
    outcome.path = path;
    if (options.overwrite == Overwrite::NEVER && entry_exists(path) && !placed_as_copy_inside(path)) {
        fail_member(reader, outcome, STATUS_SKIPPED, "exists");
        return;
    }
    // Folders are made when the file is placed, in archive order: a folder made
    // now could stand where an earlier member's file is to go.
    std::string why;
    FILE* stream = create_temporary_beside(path, OUTPUT_MODES[h.file_type == 1 ? 1 : 0], outcome.temporary, why);
    if (stream == nullptr) {
        fail_member(reader, outcome, STATUS_WRITE_ERROR, "can't open " + path + ": " + why);
        return;
    }
    reader.attach_output_buffer(stream);
    // What a decoding error leaves stays in the temporary file for the run to
    // judge; a file that could not be written whole goes at once.
    write_and_judge(reader, stream, outcome, [&outcome](bool fatal) {
        if (fatal)
            return;
        discard_temporary(outcome.temporary);
        outcome.temporary.clear();
    });
    if (options.recursive && member_ok(outcome)) {
        std::string reason;
        HeldFile written(open_archive_file(outcome.temporary, reason));
        outcome.holds_archive = holds_archive(reader, written.get());
    }
}

void extract_continued_member(Reader& reader, MemberOutcome& outcome)
{
    if (!member_supported(reader, outcome))
        return;
    const MemberHeader& h = reader.member_header;
    if (!outcome.long_name.empty()) {
        fail_member(reader, outcome, STATUS_WRITE_ERROR, "path too long");
        return;
    }
    std::string asked = asked_path(reader);
    if (asked.empty() || path_leaves_current_dir(asked.c_str())) {
        fail_member(reader, outcome, STATUS_REFUSED, "path leaves the output folder");
        return;
    }
    asked = within_folder(outcome.base_folder, asked);
    std::string path = asked;
    if (!placed_by_run(asked, path) && !options.append_existing) {
        fail_member(reader, outcome, STATUS_WRITE_ERROR,
                    entry_exists(asked) ? "first part not written by this run (--append adds to it)"
                                      : "continued file missing");
        return;
    }
    if (!entry_exists(path)) {
        fail_member(reader, outcome, STATUS_WRITE_ERROR, "continued file missing");
        return;
    }
    FILE* stream = reader.open_member_output(path.c_str(), 1);
    if (stream == nullptr) {
        fail_member(reader, outcome, STATUS_WRITE_ERROR, "can't open " + path + ": " + std::strerror(errno));
        return;
    }
    fseeko(stream, 0, SEEK_END);
    const int64_t size = ftello(stream);
    if (size != static_cast<int64_t>(h.continuation_offset)) {
        std::fclose(stream);
        fail_member(reader, outcome, STATUS_WRITE_ERROR, "continued file has another size");
        return;
    }
    begin_append(path, size);
    struct AppendEnd {
        ~AppendEnd() { end_append(); }
    } append_end;
    outcome.path = path;
    outcome.wrote = true;
    // Nothing half-appended stays, but under --salvage what a decoding error leaves.
    write_and_judge(reader, stream, outcome, [&](bool fatal) {
        if (!fatal || !options.salvage)
            cut_file_back(path, size);
    });
}
