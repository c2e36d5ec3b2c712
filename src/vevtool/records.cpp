#include "vevtool/records.h"

#include <cinttypes>
#include <cstddef>
#include <cstring>

#include "listing/formatting.h"
#include "listing/list_lines.h"
#include "platform/platform.h"
#include "vevtool/code_pages.h"
#include "vevtool/json_writer.h"
#include "vevtool/options.h"
#include "vevtool/core.h"

FILE* data_out = nullptr;
FILE* message_out = nullptr;

namespace {

// Listing totals of the archive being walked.
uint64_t listed_original = 0;
uint64_t listed_packed = 0;
std::string archive_shown;   // the path of the archive being walked, for messages

// "YYYY-MM-DDTHH:MM:SS" of a DOS packed time, or empty when it is no valid date.
std::string iso_time(uint32_t packed)
{
    DosDateTime t;
    if (!unpack_dos_date_time(static_cast<uint16_t>(packed >> 16), static_cast<uint16_t>(packed & 0xFFFF), t))
        return "";
    // By hand: this runs once a member, and printf is most of a listing's time.
    char text[] = "YYYY-MM-DDTHH:MM:SS";
    const int fields[] = {t.year / 100, t.year % 100, t.month, t.day, t.hour, t.minute, t.second};
    const int at[] = {0, 2, 5, 8, 11, 14, 17};
    for (int i = 0; i < 7; i++) {
        text[at[i]] = static_cast<char>('0' + fields[i] / 10);
        text[at[i] + 1] = static_cast<char>('0' + fields[i] % 10);
    }
    return text;
}

void json_time(JsonLine& line, uint32_t packed)
{
    json_unsigned(line, "dos_time", packed);
    std::string modified = iso_time(packed);
    if (modified.empty())
        json_null(line, "modified");
    else
        json_text(line, "modified", modified);
}

void json_texts(JsonLine& line, const std::string& name_bytes, const std::string& comment_bytes)
{
    json_text(line, "name", decode_stored_text(name_bytes, options.names));
    json_base64(line, "name_bytes", name_bytes);
    json_text(line, "comment", decode_stored_text(comment_bytes, options.names));
    json_base64(line, "comment_bytes", comment_bytes);
}

std::string hex32(uint32_t value)
{
    static const char HEX[] = "0123456789ABCDEF";
    std::string text(8, '0');
    for (int i = 7; i >= 0; i--, value >>= 4)
        text[static_cast<size_t>(i)] = HEX[value & 0x0F];
    return text;
}

void write_json_member(const MemberRecord& member)
{
    const MemberHeader& h = member.header;
    static JsonLine line;   // its buffer serves every member
    json_begin(line, "member");
    json_number(line, "index", member.index);
    json_texts(line, member.name_bytes, member.comment_bytes);
    json_unsigned(line, "method", h.method);
    json_unsigned(line, "original_size", h.original_size);
    json_unsigned(line, "packed_size", h.packed_remaining);
    json_text(line, "crc32", hex32(h.member_crc));
    json_time(line, h.modified_time);
    json_unsigned(line, "attributes", h.member_mode);
    json_unsigned(line, "file_type", h.file_type);
    json_bool(line, "text", h.file_type == 1);
    json_unsigned(line, "origin_system", h.origin_system);
    json_unsigned(line, "flags", h.archive_flags);
    bool continued = (h.archive_flags & FLAG_CONTINUED) != 0;
    json_bool(line, "continued", continued);
    if (continued)
        json_unsigned(line, "continuation_offset", h.continuation_offset);
    else
        json_null(line, "continuation_offset");
    json_number(line, "header_offset", member.header_offset);
    json_number(line, "data_offset", member.data_offset);
    if (member.status != nullptr) {
        json_text(line, "status", member.status);
        if (!member.reason.empty())
            json_text(line, "reason", member.reason);
    }
    if (options.command == Command::EXTRACT) {
        if (member.path.empty())
            json_null(line, "path");
        else
            json_text(line, "path", member.path);
    }
    json_end(line);
    std::fputs(line.text.c_str(), data_out);
}

void write_list_line(const MemberRecord& member)
{
    const MemberHeader& h = member.header;
    listed_original += h.original_size;
    listed_packed += h.packed_remaining;
    uint64_t ratio = compression_ratio(h.packed_remaining, h.original_size);
    char date[20];
    format_date_time(date, h.modified_time);
    char attributes[5] = "    ";
    if (h.origin_system == NATIVE_SYSTEM)
        format_attributes(attributes, h.member_mode);
    std::fprintf(data_out, "%10" PRIu32 " %10" PRIu32 " %" PRIu64 ".%03" PRIu64 " %s %08" PRIX32 " %4u %4s %s\n",
                 h.original_size, h.packed_remaining, ratio / 1000, ratio % 1000, date, h.member_crc,
                 static_cast<unsigned>(h.method), attributes,
                 shown_text(decode_stored_text(member.name_bytes, options.names)).c_str());
}

// ok and skipped are news (standard output, or standard error beside member bytes);
// failures are diagnostics.
void write_status_line(const MemberRecord& member)
{
    std::string name = shown_text(decode_stored_text(member.name_bytes, options.names));
    if (member_failed(member)) {
        std::fprintf(message_out, "vevtool: %s: %s: %s\n", archive_shown.c_str(), name.c_str(), member.reason.c_str());
        return;
    }
    if (options.quiet)
        return;
    std::string line = name;
    if (!member.path.empty() && member.path != "-" && member.path != decode_stored_text(member.name_bytes, options.names))
        line += " -> " + shown_text(member.path);
    if (!member.reason.empty())
        line += " (" + member.reason + ")";
    std::fprintf(options.to_stdout ? message_out : data_out, "%-11s %s\n", member.status, line.c_str());
}

}  // namespace

void take_member_header(MemberRecord& member)
{
    // Everything before the name: copying both text buffers costs a listing dearly.
    std::memcpy(&member.header, &core->member_header, offsetof(MemberHeader, member_name));
    member.header.member_name[0] = '\0';
    member.header.member_comment[0] = '\0';
    member.name_bytes = core->member_header.member_name;
    member.comment_bytes = core->member_header.member_comment;
}

bool member_failed(const MemberRecord& member)
{
    return member.status != nullptr && std::strcmp(member.status, STATUS_OK) != 0 &&
           std::strcmp(member.status, STATUS_SKIPPED) != 0;
}

std::string shown_text(const std::string& text)
{
    std::string valid = valid_utf8_text(text);
    std::string shown;
    for (size_t i = 0; i < valid.size(); i++) {
        unsigned char byte = static_cast<unsigned char>(valid[i]);
        // C1 controls are U+0080..U+009F: 0xC2 followed by 0x80..0x9F.
        if (byte == 0xC2 && i + 1 < valid.size() && static_cast<unsigned char>(valid[i + 1]) < 0xA0) {
            shown += '?';
            i++;
        } else if (byte < 0x20 || byte == 0x7F) {
            shown += '?';
        } else {
            shown += valid[i];
        }
    }
    return shown;
}

void emit_archive_record(const std::string& path, int archive_position, int64_t start_offset)
{
    listed_original = 0;
    listed_packed = 0;
    archive_shown = shown_text(path);
    const MemberHeader& h = core->member_header;
    if (options.json) {
        JsonLine line;
        json_begin(line, "archive");
        json_text(line, "path", path);
        if (start_offset < 0)
            json_null(line, "start_offset");   // a salvage found no main header
        else
            json_number(line, "start_offset", start_offset);
        json_texts(line, h.member_name, h.member_comment);
        json_time(line, h.modified_time);
        json_unsigned(line, "origin_system", h.origin_system);
        json_unsigned(line, "flags", h.archive_flags);
        json_end(line);
        std::fputs(line.text.c_str(), data_out);
        return;
    }
    if (options.command == Command::EXTRACT || options.quiet)
        return;
    std::fprintf(data_out, "%sArchive: %s\n", archive_position > 0 ? "\n" : "", archive_shown.c_str());
    if (options.command == Command::LIST)
        std::fputs("  Original     Packed Ratio Modified            CRC-32   Meth Attr Name\n"
                   "---------- ---------- ----- ------------------- -------- ---- ---- ----\n",
                   data_out);
}

void continue_archive_records(const std::string& path)
{
    archive_shown = shown_text(path);
}

void emit_member_record(const MemberRecord& member)
{
    if (options.json)
        write_json_member(member);
    else if (options.command == Command::LIST)
        write_list_line(member);
    else
        write_status_line(member);
}

void emit_end_record(int64_t members, int64_t errors, int64_t end_offset, int64_t file_size)
{
    if (options.json) {
        JsonLine line;
        json_begin(line, "end");
        json_number(line, "members", members);
        json_number(line, "errors", errors);
        json_number(line, "end_offset", end_offset);
        if (file_size < 0)
            json_null(line, "file_size");
        else
            json_number(line, "file_size", file_size);
        json_end(line);
        std::fputs(line.text.c_str(), data_out);
        return;
    }
    if (options.command != Command::LIST)
        return;
    uint64_t ratio = compression_ratio(listed_packed, listed_original);
    std::fprintf(data_out,
                 "---------- ---------- -----                                        ----\n"
                 "%10" PRIu64 " %10" PRIu64 " %" PRIu64 ".%03" PRIu64 "                                        %" PRId64
                 " member(s)\n",
                 listed_original, listed_packed, ratio / 1000, ratio % 1000, members);
}

void emit_archive_message(const std::string& path, const std::string& message)
{
    std::fprintf(message_out, "vevtool: %s: %s\n", shown_text(path).c_str(), message.c_str());
}

void emit_damage_record(const DamageRecord& damage)
{
    if (options.json) {
        JsonLine line;
        json_begin(line, "damage");
        json_number(line, "offset", damage.offset);
        json_number(line, "length", damage.length);
        json_text(line, "kind", damage.kind);
        json_text(line, "message", damage.message);
        json_end(line);
        std::fputs(line.text.c_str(), data_out);
        return;
    }
    // In a listing the damage is part of the map; beside test and extract it is a diagnostic.
    char where[64];
    std::string text;
    if (damage.length == 0) {   // nothing to skip: something missing there
        std::snprintf(where, sizeof where, " at 0x%" PRIX64, static_cast<uint64_t>(damage.offset));
        text = shown_text(damage.message) + where;
    } else {
        std::snprintf(where, sizeof where, " %" PRId64 " bytes at 0x%" PRIX64 " (", damage.length,
                      static_cast<uint64_t>(damage.offset));
        text = (damage.member_data ? "damaged" : "skipped") + std::string(where) + shown_text(damage.message) + ")";
    }
    if (options.command == Command::LIST)
        std::fprintf(data_out, "%s\n", text.c_str());
    else
        std::fprintf(message_out, "vevtool: %s: %s\n", archive_shown.c_str(), text.c_str());
}
