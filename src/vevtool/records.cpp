/*
 * Turns what happens to an archive and its members into output, as one JSON object per event or as
 * text for people, and hands it to OutputPieces under a data or a message channel. A Report
 * carries the state between events: the archive's path, the chain of containers around it, the
 * running totals of a listing and whether its heading is due again. The archive record comes
 * first, because it resets the totals that list lines add to and the end record prints. The
 * containers must be set before the first record of a nested archive, or its output names the
 * wrong place. Stored names are kept as raw bytes and decoded only when a record is made, with the
 * code page in force on that thread.
 */
#include "vevtool/records.h"

#include <cinttypes>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "listing/formatting.h"
#include "listing/list_lines.h"
#include "platform/platform.h"
#include "vevtool/code_pages.h"
#include "vevtool/json_writer.h"
#include "vevtool/options.h"

namespace {
// "YYYY-MM-DDTHH:MM:SS" of a DOS packed time, or empty when it is no valid date.
std::string iso_time(uint32_t packed)
{
    DosDateTime t;
    // The upper 16 bits go in as the first half and the lower 16 as the second; list_line splits
    // the value the same way.
    if (!unpack_dos_date_time(static_cast<uint16_t>(packed >> 16), static_cast<uint16_t>(packed & 0xFFFF), t))
        return "";
    // By hand: this runs once a member, and printf is most of a listing's time.
    char text[] = "YYYY-MM-DDTHH:MM:SS";
    // Each entry is written as two digits, so the year is split in two: 1995 gives 19 at position
    // 0 and 95 at position 2. The separators of the template stay untouched.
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
    // The packed value is written even when it is no valid date, so a reader of the record loses
    // nothing where modified is null.
    json_unsigned(line, "dos_time", packed);
    std::string modified = iso_time(packed);
    if (modified.empty())
        json_null(line, "modified");
    else
        json_text(line, "modified", modified);
}

void json_texts(JsonLine& line, const std::string& name_bytes, const std::string& comment_bytes)
{
    // Text and bytes go out side by side: the text depends on the code page chosen, while the
    // base64 form lets a reader decode the name again with another one.
    json_text(line, "name", decode_stored_text(name_bytes, names_page()));
    json_base64(line, "name_bytes", name_bytes);
    json_text(line, "name_encoding", stored_text_encoding(name_bytes, names_page()));
    json_text(line, "comment", decode_stored_text(comment_bytes, names_page()));
    json_base64(line, "comment_bytes", comment_bytes);
}

std::string hex32(uint32_t value)
{
    static const char HEX[] = "0123456789ABCDEF";
    // Filled from the last digit back, four bits a step, so leading zeros stay: 0x1A2B gives
    // 00001A2B.
    std::string text(8, '0');
    for (int i = 7; i >= 0; i--, value >>= 4)
        text[static_cast<size_t>(i)] = HEX[value & 0x0F];
    return text;
}

// The attribute makes the compiler check the arguments against the format, first argument the
// format, the rest from the second on.
std::string printed(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string printed(const char* format, ...)
{
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    // The result is the length the whole text needs, even when it was cut to fit. Up to 511
    // characters fit beside the terminator; anything longer is formatted a second time into a
    // string of the right size.
    int length = std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    if (length < 0)
        return std::string();
    if (static_cast<size_t>(length) < sizeof text)
        return std::string(text, static_cast<size_t>(length));
    std::string long_text(static_cast<size_t>(length) + 1, '\0');
    // The first pass used up the argument list, so it must be started afresh before the second.
    va_start(arguments, format);
    std::vsnprintf(&long_text[0], long_text.size(), format, arguments);
    va_end(arguments);
    // Drops the terminator that vsnprintf needed room for, which would otherwise count as part of
    // the string.
    long_text.pop_back();
    return long_text;
}

// The chain of archives down to path, for messages: "outer.vev > inner.vev".
std::string shown_chain(const std::vector<std::string>& containers, const std::string& path)
{
    std::string shown;
    for (const std::string& container : containers)
        shown += shown_text(container) + " > ";
    return shown + shown_text(path);
}

}  // namespace

void OutputPieces::add(int channel, const std::string& text)
{
    // An empty text must not leave a piece behind, as it would split a run of pieces that could be
    // joined.
    if (text.empty())
        return;
    // Only neighbours of one channel are joined, which keeps the order between channels: data "a",
    // data "b", message "c", data "d" become the three pieces "ab", "c" and "d".
    if (!pieces.empty() && pieces.back().first == channel)
        pieces.back().second += text;
    else
        pieces.emplace_back(channel, text);
}

void take_member_header(MemberRecord& member, const MemberHeader& header)
{
    // Fills only what the header itself tells. The index, offsets, status, reason and path of the
    // record are left as they were, for the caller to set.
    HeaderNumbers& n = member.header;
    n.method = header.method;
    n.file_type = header.file_type;
    n.origin_system = header.origin_system;
    n.archive_flags = header.archive_flags;
    n.modified_time = header.modified_time;
    n.packed_remaining = header.packed_remaining;
    n.original_size = header.original_size;
    n.member_crc = header.member_crc;
    n.member_mode = header.member_mode;
    n.continuation_offset = header.continuation_offset;
    member.name_bytes = header.member_name;
    member.comment_bytes = header.member_comment;
}

void take_archive_head(ArchiveHead& head, const MemberHeader& header, int64_t start_offset)
{
    // The code page, its confidence and the volume label are not touched here; archive_record
    // reads them too, so they have to be set separately.
    head.start_offset = start_offset;
    head.name_bytes = header.member_name;
    head.comment_bytes = header.member_comment;
    head.modified_time = header.modified_time;
    head.origin_system = header.origin_system;
    head.archive_flags = header.archive_flags;
}

bool member_failed(const MemberRecord& member)
{
    // A record without a status counts as not failed, and so does a skipped one. The text is
    // compared, not the pointer, so a status need not be the constant itself.
    return member.status != nullptr && std::strcmp(member.status, STATUS_OK) != 0 &&
           std::strcmp(member.status, STATUS_SKIPPED) != 0;
}

std::string shown_text(const std::string& text)
{
    // Control characters would move the cursor or break the line on a terminal, so each becomes
    // one question mark: a name of a, line feed, b shows as "a?b", and the two bytes C2 85 give a
    // single mark. In valid UTF-8 the byte after C2 is at least 0x80, which is why the test below
    // checks only the upper bound.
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

// The path is kept twice: as given for JSON, and with control characters replaced for text.
Report::Report(const std::string& path, int position, OutputPieces& out)
    : path_(path), shown_(shown_text(path)), position_(position), out_(out)
{
}

void Report::json_member(const MemberRecord& member)
{
    const HeaderNumbers& h = member.header;
    JsonLine line;
    // Room for a usual record up front, so that the string need not grow again and again as fields
    // are added.
    line.text.reserve(512);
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
    json_bool(line, "directory", h.file_type == FILE_TYPE_FOLDER);
    json_unsigned(line, "origin_system", h.origin_system);
    json_unsigned(line, "flags", h.archive_flags);
    // The header has a continuation offset field either way, but it is reported only under this
    // flag; otherwise the key is there with null.
    bool continued = (h.archive_flags & FLAG_CONTINUED) != 0;
    json_bool(line, "continued", continued);
    if (continued)
        json_unsigned(line, "continuation_offset", h.continuation_offset);
    else
        json_null(line, "continuation_offset");
    json_number(line, "header_offset", member.header_offset);
    // Unlike continuation_offset, this key is left out altogether when it does not apply.
    if (member.found_inside >= 0)
        json_number(line, "found_inside", member.found_inside);
    json_number(line, "data_offset", member.data_offset);
    if (member.status != nullptr) {
        json_text(line, "status", member.status);
        if (!member.reason.empty())
            json_text(line, "reason", member.reason);
    }
    // These two commands give the path keys in each member record, null when the member has no
    // path, so that a reader can tell that from a command that has no paths.
    if (options.command == Command::EXTRACT || options.command == Command::CONVERT) {
        if (member.path.empty()) {
            json_null(line, "path");
            json_null(line, "path_bytes");
        } else {
            json_text(line, "path", member.path);
            json_base64(line, "path_bytes", member.path);
        }
    }
    json_containers(line, containers_);
    json_end(line);
    out_.add(DATA_CHANNEL, line.text);
}

void Report::list_line(const MemberRecord& member)
{
    show_heading_again();
    const HeaderNumbers& h = member.header;
    // The sums for end_record, taken from the header's sizes.
    listed_original_ += h.original_size;
    listed_packed_ += h.packed_remaining;
    // The ratio is counted in thousandths: 437 prints as 0.437 and 1050 as 1.050.
    uint64_t ratio = compression_ratio(h.packed_remaining, h.original_size);
    // Exactly 19 characters and the terminator; the replacement for an invalid date is padded to
    // the same 19, so the columns after it stay in line.
    char date[20];
    format_date_time(date, h.modified_time);
    DosDateTime unpacked;
    // Out-of-range fields are not a date: shown as such, not as month 15.
    if (!unpack_dos_date_time(static_cast<uint16_t>(h.modified_time >> 16),
                              static_cast<uint16_t>(h.modified_time & 0xFFFF), unpacked))
        std::snprintf(date, sizeof date, "%-19s", "invalid date");
    // Four blanks hold the column for members of other systems, whose mode is not read as
    // attributes of this one.
    char attributes[5] = "    ";
    if (h.origin_system == NATIVE_SYSTEM)
        format_attributes(attributes, h.member_mode);
    // The widths here match the column titles in heading and the rule in end_record; change them
    // together.
    out_.add(DATA_CHANNEL, printed("%10" PRIu32 " %10" PRIu32 " %" PRIu64 ".%03" PRIu64 " %s %08" PRIX32 " %4u %4s ",
                                   h.original_size, h.packed_remaining, ratio / 1000, ratio % 1000, date,
                                   h.member_crc, static_cast<unsigned>(h.method), attributes) +
                                shown_text(decode_stored_text(member.name_bytes, names_page())) + "\n");
}

// ok and skipped are news (standard output, or standard error beside member bytes);
// failures are diagnostics.
void Report::status_line(const MemberRecord& member)
{
    std::string name = shown_text(decode_stored_text(member.name_bytes, names_page()));
    // Tested before quiet, so a failure is still told when the other lines are silenced.
    if (member_failed(member)) {
        out_.add(MESSAGE_CHANNEL, "vevtool: " + shown_ + ": " + name + ": " + member.reason + "\n");
        return;
    }
    if (options.quiet)
        return;
    show_heading_again();
    std::string line = name;
    // The arrow appears only where the path says something new: a.txt written as a.txt.1 shows
    // "a.txt -> a.txt.1", while the same name or "-" adds nothing.
    if (!member.path.empty() && member.path != "-" && member.path != decode_stored_text(member.name_bytes, names_page()))
        line += " -> " + shown_text(member.path);
    if (!member.reason.empty())
        line += " (" + member.reason + ")";
    if (member.found_inside >= 0)
        line += " (found inside the data of member " + std::to_string(member.found_inside) + ")";
    out_.add(DATA_CHANNEL, printed("%-11s ", member.status) + line + "\n");
}

void Report::archive_record(const ArchiveHead& head)
{
    // Each archive's listing sums its own members, so the totals start again here.
    listed_original_ = 0;
    listed_packed_ = 0;
    if (options.json) {
        JsonLine line;
        json_begin(line, "archive");
        json_text(line, "path", path_);
        json_base64(line, "path_bytes", path_);
        if (head.start_offset < 0)
            json_null(line, "start_offset");   // a salvage found no main header
        else
            json_number(line, "start_offset", head.start_offset);
        json_texts(line, head.name_bytes, head.comment_bytes);
        json_time(line, head.modified_time);
        json_unsigned(line, "origin_system", head.origin_system);
        json_unsigned(line, "flags", head.archive_flags);
        json_text(line, "code_page", code_page_name(head.code_page));
        // A negative confidence means there is no guess to report; the code page's name is written
        // all the same.
        if (head.code_page_confidence < 0)
            json_null(line, "code_page_confidence");
        else
            json_number(line, "code_page_confidence", head.code_page_confidence);
        // With no label both keys are null, which keeps that apart from a label that is there but
        // empty.
        if (head.has_volume_label) {
            json_text(line, "volume_label", decode_stored_text(head.volume_label_bytes, names_page()));
            json_base64(line, "volume_label_bytes", head.volume_label_bytes);
        } else {
            json_null(line, "volume_label");
            json_null(line, "volume_label_bytes");
        }
        json_containers(line, containers_);
        json_end(line);
        out_.add(DATA_CHANNEL, line.text);
        return;
    }
    std::string guess;
    if (head.code_page_confidence >= 0)
        guess = printed(" (names read as %s, %d%% sure)", code_page_name(head.code_page), head.code_page_confidence);
    // A blank line goes before the heading of any archive but the one at position 0.
    heading(position_ > 0, guess);
}

void Report::heading(bool after_other, const std::string& note)
{
    // Test and list get a heading; JSON names the archive in its own record, and extract, convert
    // and quiet runs go without.
    if (options.json || options.command == Command::EXTRACT || options.command == Command::CONVERT || options.quiet)
        return;
    out_.add(DATA_CHANNEL, std::string(after_other ? "\n" : "") + "Archive: " + shown_ + note + "\n");
    if (options.command == Command::LIST)
        out_.add(DATA_CHANNEL, "  Original     Packed Ratio Modified            CRC-32   Meth Attr Name\n"
                               "---------- ---------- ----- ------------------- -------- ---- ---- ----\n");
}

void Report::resume_after_inner()
{
    // Only marks the heading as due. It is printed with the next line that needs it, so an outer
    // archive with nothing more to show is not named again.
    resume_pending_ = true;
}

void Report::show_heading_again()
{
    if (!resume_pending_)
        return;
    // Cleared before the heading is made, so one return from an inner archive gives at most one
    // heading. The note about the guessed code page is not repeated.
    resume_pending_ = false;
    heading(true, "");
}

void Report::member_record(const MemberRecord& member)
{
    // JSON is tested first, so under it the command changes the fields of a member's record but
    // not its form.
    if (options.json)
        json_member(member);
    else if (options.command == Command::LIST)
        list_line(member);
    else
        status_line(member);
}

void Report::end_record(const RunCounts& counts, int64_t errors, bool cancelled)
{
    const int64_t members = counts.members, end_offset = counts.end_offset, file_size = counts.file_size;
    if (options.json) {
        JsonLine line;
        json_begin(line, "end");
        json_number(line, "members", members);
        json_number(line, "selected", counts.selected);
        json_number(line, "errors", errors);
        json_number(line, "end_offset", end_offset);
        if (file_size < 0)
            json_null(line, "file_size");
        else
            json_number(line, "file_size", file_size);
        // This key and the next appear only when true; a reader takes their absence as false.
        if (cancelled)
            json_bool(line, "cancelled", true);
        if (counts.archive_follows)
            json_bool(line, "archive_follows", true);
        json_containers(line, containers_);
        json_end(line);
        out_.add(DATA_CHANNEL, line.text);
        return;
    }
    // Only a listing has a closing text, and a cancelled one has none, since its sums would cover
    // just a part of the archive.
    if (options.command != Command::LIST || cancelled)
        return;
    // When an inner archive was shown last, the totals need the outer name above them too.
    show_heading_again();
    // Worked out from the sums, so large members weigh more than small ones; it is not the mean of
    // the ratios listed above.
    uint64_t ratio = compression_ratio(listed_packed_, listed_original_);
    out_.add(DATA_CHANNEL,
             printed("---------- ---------- -----                                        ----\n"
                     "%10" PRIu64 " %10" PRIu64 " %" PRIu64 ".%03" PRIu64 "                                        %" PRId64
                     " member(s)\n",
                     listed_original_, listed_packed_, ratio / 1000, ratio % 1000, members));
}

void Report::error_record(int64_t offset, const std::string& text, const RunCounts& counts, bool salvage_may_help)
{
    if (options.json) {
        JsonLine line;
        json_begin(line, "error");
        json_text(line, "path", path_);
        json_base64(line, "path_bytes", path_);
        // A negative offset means that no place is known: null here, and no "header at offset" in
        // the text form.
        if (offset < 0)
            json_null(line, "offset");
        else
            json_number(line, "offset", offset);
        json_text(line, "message", text);
        // What was read before the error: the members committed and where they end.
        json_number(line, "members", counts.members);
        json_number(line, "selected", counts.selected);
        if (counts.end_offset < 0)
            json_null(line, "end_offset");
        else
            json_number(line, "end_offset", counts.end_offset);
        if (counts.file_size < 0)
            json_null(line, "file_size");
        else
            json_number(line, "file_size", counts.file_size);
        json_bool(line, "salvage_may_help", salvage_may_help);
        json_containers(line, containers_);
        json_end(line);
        out_.add(DATA_CHANNEL, line.text);
        return;
    }
    // The text may hold stored names, so it is passed through shown_text here; message would add
    // it as it stands.
    std::string line = "vevtool: " + shown_ + ": " + shown_text(text);
    if (offset >= 0)
        line += " (header at offset " + std::to_string(offset) + ")";
    out_.add(MESSAGE_CHANNEL, line + "\n");
    // In text the hint is a second message line; in JSON the salvage_may_help flag takes its
    // place.
    if (salvage_may_help)
        message("members follow the damage: --salvage reads on past it");
}

void Report::message(const std::string& text)
{
    // Adds the text unchanged, so a caller must first pass anything taken from an archive through
    // shown_text, as damage_record does. It goes out as plain text under JSON as well.
    out_.add(MESSAGE_CHANNEL, "vevtool: " + shown_ + ": " + text + "\n");
}

void Report::damage_record(const DamageRecord& damage)
{
    if (options.json) {
        JsonLine line;
        json_begin(line, "damage");
        json_number(line, "offset", damage.offset);
        json_number(line, "length", damage.length);
        json_text(line, "kind", damage.kind);
        json_text(line, "message", damage.message);
        json_containers(line, containers_);
        json_end(line);
        out_.add(DATA_CHANNEL, line.text);
        return;
    }
    // In a listing the damage is part of the map; beside test and extract it is a diagnostic.
    std::string text;
    if (damage.length == 0) {   // nothing to skip: something missing there
        text = shown_text(damage.message) + printed(" at 0x%" PRIX64, static_cast<uint64_t>(damage.offset));
    } else {
        // 512 bytes at offset 4096 give "skipped 512 bytes at 0x1000 (...)", or "damaged" in place
        // of "skipped" when the bytes are a member's own data.
        text = (damage.member_data ? "damaged" : "skipped") +
               printed(" %" PRId64 " bytes at 0x%" PRIX64 " (", damage.length, static_cast<uint64_t>(damage.offset)) +
               shown_text(damage.message) + ")";
    }
    if (options.command == Command::LIST)
        out_.add(DATA_CHANNEL, text + "\n");
    else
        message(text);
}

void Report::set_containers(const std::vector<std::string>& containers)
{
    containers_ = containers;
    // The shown name is rebuilt from path_, not from the old shown_, so setting the containers
    // again replaces the chain rather than lengthening it.
    shown_ = shown_chain(containers, path_);
}

void Report::json_containers(JsonLine& line, const std::vector<std::string>& containers) const
{
    if (containers.empty())
        return;   // an archive of the command line
    // The list is a parameter, not always containers_, because limit_record describes an archive
    // other than the report's own.
    json_text_list(line, "containers", containers);
}

void Report::limit_record(const std::string& path, const std::vector<std::string>& containers, const char* limit,
                          const std::string& text)
{
    // The path and containers given are used throughout, in place of the report's own.
    if (options.json) {
        JsonLine line;
        json_begin(line, "limit");
        json_text(line, "path", path);
        json_base64(line, "path_bytes", path);
        json_text(line, "limit", limit);
        json_text(line, "message", text);
        json_containers(line, containers);
        json_end(line);
        out_.add(DATA_CHANNEL, line.text);
        return;
    }
    // Built by hand because message would put this report's archive in front instead of the one
    // the limit concerns.
    out_.add(MESSAGE_CHANNEL, "vevtool: " + shown_chain(containers, path) + ": " + text + "\n");
}
