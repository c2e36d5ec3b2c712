// Paths go through the core's safety check and no-link-following open, relative
// to the current directory, which the worker has made the output folder. Text
// members converted for --text=unix are decoded into a temporary file first, so
// the CRC sees the stored bytes and memory stays flat; then they are converted
// on the way to their file.
#include "vevtool/member_output.h"

#include <cstring>

#include "app/fatal.h"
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
#include "vevtool/system_services.h"
#include "vevtool/core.h"

namespace {

constexpr uint8_t CTRL_Z = 0x1A;
constexpr size_t CONVERT_CHUNK = 1 << 16;

// The member's file while it is written; a text being converted has the sink on a
// temporary file meanwhile, so only this names it when a fuzz build's fatal error unwinds.
FILE* member_file = nullptr;

std::string refusal_reason(Refusal refusal)
{
    const MemberHeader& h = core->member_header;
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

// False (reason set, data skipped) when the core refuses the member.
bool member_supported(MemberRecord& member)
{
    Refusal refusal = core->member_refusal();
    if (refusal == Refusal::NONE)
        return true;
    member.status = STATUS_UNSUPPORTED;
    member.reason = refusal_reason(refusal);
    core->skip_member_data();
    return false;
}

void judge_crc(MemberRecord& member)
{
    if (core->member_crc_matches()) {
        member.status = STATUS_OK;
    } else {
        member.status = STATUS_CRC_ERROR;
        member.reason = "CRC-32 differs";
    }
}

// Whether all of file, from its start, is valid UTF-8 (sequences may span chunks).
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
            fatal_error(MESSAGE_UNEXPECTED_END, "");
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

void put_bytes(FILE* to, const char* bytes, size_t count)
{
    if (count > 0 && std::fwrite(bytes, 1, count, to) != count)
        fatal_error(WRITE_FAILED_MESSAGE, "");
}

// The decoded text in raw into to: CR LF as LF, a final Ctrl-Z dropped, bytes read
// in the --names code page unless the whole text is UTF-8 (or raw is asked for).
void convert_text(FILE* raw, FILE* to)
{
    if (std::fflush(raw) != 0)
        fatal_error(WRITE_FAILED_MESSAGE, "");
    fseeko(raw, 0, SEEK_END);
    int64_t length = ftello(raw);
    if (length > 0) {
        fseeko(raw, length - 1, SEEK_SET);
        if (std::fgetc(raw) == CTRL_Z)
            length--;
    }
    bool keep_bytes = options.names == CodePage::RAW || file_is_utf8(raw, length);
    fseeko(raw, 0, SEEK_SET);
    uint8_t buffer[CONVERT_CHUNK];
    std::string out;
    bool pending_cr = false;
    int64_t left = length;
    while (left > 0) {
        size_t want = left < static_cast<int64_t>(CONVERT_CHUNK) ? static_cast<size_t>(left) : CONVERT_CHUNK;
        if (std::fread(buffer, 1, want, raw) != want)
            fatal_error(MESSAGE_UNEXPECTED_END, "");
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
                append_utf8(out, code_page_char(options.names, byte));
        }
        put_bytes(to, out.data(), out.size());
    }
    if (pending_cr)
        put_bytes(to, "\r", 1);
}

// The member's bytes into to, through the sink; converted when --text=unix asks.
void write_member_bytes(FILE* to)
{
    bool convert = options.text_unix && core->member_header.file_type == 1;
    core->output_stream = convert ? open_temporary_file() : to;
    if (core->output_stream == nullptr)
        fatal_error("Can't open a temporary file", "");
    core->verify_only = 0;
    core->running_crc = CRC32_PRESET;
    core->output_write_failed = false;
    core->produce_member_bytes();
    if (convert) {
        // Text that did not reach its spool is not converted: the member failed.
        // The converted text keeps its LF where text files get CR LF.
        keep_bytes_exact(fileno(to));
        if (!core->output_write_failed)
            convert_text(core->output_stream, to);
        std::fclose(core->output_stream);
    }
    core->output_stream = nullptr;
}

// NAME.1, NAME.2, ...: the first that nothing stands at.
std::string free_name(const std::string& path)
{
    for (unsigned n = 1;; n++) {
        std::string candidate = path + "." + std::to_string(n);
        if (!entry_exists(candidate))
            return candidate;
    }
}

void fail_member(MemberRecord& member, const char* status, const std::string& reason)
{
    member.status = status;
    member.reason = reason;
    core->skip_member_data();
}

// The file, opened as the policy allows; null with the member's status set when not.
FILE* open_target(MemberRecord& member, std::string& path)
{
    const MemberHeader& h = core->member_header;
    if ((h.archive_flags & FLAG_CONTINUED) != 0) {
        // Appending goes on whatever the policy: the file is the member's first part.
        if (!entry_exists(path)) {
            fail_member(member, STATUS_WRITE_ERROR, "continued file missing");
            return nullptr;
        }
        FILE* stream = core->open_member_output(path.c_str(), 1);
        if (stream == nullptr) {
            fail_member(member, STATUS_WRITE_ERROR, "can't open " + path);
            return nullptr;
        }
        fseeko(stream, 0, SEEK_END);
        if (ftello(stream) != static_cast<int64_t>(h.continuation_offset)) {
            std::fclose(stream);
            fail_member(member, STATUS_WRITE_ERROR, "continued file has another size");
            return nullptr;
        }
        return stream;
    }
    if (entry_exists(path)) {
        if (options.overwrite == Overwrite::NEVER) {
            fail_member(member, STATUS_SKIPPED, "exists");
            return nullptr;
        }
        if (options.overwrite == Overwrite::RENAME)
            path = free_name(path);
    }
    // The core's folder making holds paths in buffers of this size.
    if (path.size() >= static_cast<size_t>(PATH_BUFFER_SIZE)) {
        fail_member(member, STATUS_WRITE_ERROR, "path too long");
        return nullptr;
    }
    FILE* stream = core->open_member_output(path.c_str(), 0);
    if (stream == nullptr)
        fail_member(member, STATUS_WRITE_ERROR, "can't open " + path);
    return stream;
}

// Where the member is written, before a byte of it is: a decoding error may end
// the process that writes it.
void note_output_path(const std::string& path)
{
    if (output_path_mirror == nullptr)
        return;
    std::strncpy(output_path_mirror, path.c_str(), OUTPUT_PATH_MIRROR_SIZE - 1);
    output_path_mirror[OUTPUT_PATH_MIRROR_SIZE - 1] = '\0';
}

void extract_to_stdout(MemberRecord& member)
{
    note_output_path("-");
    write_member_bytes(stdout);
    // Standard output that takes no more ends the archive: every later member would fail too.
    if (core->output_write_failed || std::fflush(stdout) != 0)
        fatal_error(WRITE_FAILED_MESSAGE, "");
    member.path = "-";
    judge_crc(member);
}

}  // namespace

char* output_path_mirror = nullptr;

void test_one_member(MemberRecord& member)
{
    if (!member_supported(member))
        return;
    core->verify_only = 1;
    core->running_crc = CRC32_PRESET;
    core->produce_member_bytes();
    judge_crc(member);
}

void extract_one_member(MemberRecord& member)
{
    if (!member_supported(member))
        return;
    if (options.to_stdout) {
        extract_to_stdout(member);
        return;
    }
    const MemberHeader& h = core->member_header;
    std::string stored = options.flat ? core->bare_member_name() : h.member_name;
    std::string path = decode_stored_text(stored, options.names);
    if (path.empty() || path_leaves_current_dir(path.c_str())) {
        fail_member(member, STATUS_REFUSED, "path leaves the output folder");
        return;
    }
    FILE* stream = open_target(member, path);
    if (stream == nullptr)
        return;
    note_output_path(path);
    member_file = stream;
    write_member_bytes(stream);
    // A failed write, flush or close is this member's failure, never "ok"; the
    // archive goes on with the next member.
    bool flushed = !core->output_write_failed && std::fflush(stream) == 0;
    if (flushed)
        core->set_file_time_and_mode(stream, h.modified_time, h.member_mode, h.origin_system);
    member_file = nullptr;
    const bool closed = std::fclose(stream) == 0;
    member.path = path;
    if (!closed || !flushed) {
        member.status = STATUS_WRITE_ERROR;
        member.reason = WRITE_FAILED_MESSAGE;
        return;
    }
    judge_crc(member);
}

void close_member_file()
{
    if (member_file != nullptr && member_file != core->output_stream)
        std::fclose(member_file);
    member_file = nullptr;
}
