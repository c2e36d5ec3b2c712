// The front of repair: reads the whole archive, repairs it in memory, reports
// each change, and writes the copy under a temporary name beside OUT that takes
// OUT's name only once it is complete. The archive itself is only ever read.
#include "vevtool/repair.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "vevtool/json_writer.h"
#include "vevtool/options.h"
#include "vevtool/output_files.h"
#include "vevtool/records.h"
#include "vevtool/repair_engine.h"
#include "vevtool/system_services.h"

namespace {

// Writes by length, so a zero byte inside text does not cut it short. No line end is added here;
// the plain-text callers append their own.
void out_line(const std::string& text)
{
    std::fwrite(text.data(), 1, text.size(), stdout);
}

// Goes to stderr, so that stdout carries nothing but the report. Only the archive's path is passed
// through shown_text here; a caller that puts another path or name into text must do that itself,
// as the messages about OUT do.
void message(const std::string& archive, const std::string& text)
{
    std::fprintf(stderr, "vevtool: %s: %s\n", shown_text(archive).c_str(), text.c_str());
}

// A failure that ends the repair: the message, and with --json an error record
// as the other commands give one.
int failure(const std::string& archive, const std::string& text)
{
    message(archive, text);
    if (options.json) {
        JsonLine line;
        json_begin(line, "error");
        json_text(line, "path", archive);
        json_base64(line, "path_bytes", archive);
        // Null rather than 0, because 0 would be a real place in the archive and no header had
        // been reached.
        json_null(line, "offset");
        json_text(line, "message", text);
        // As the other commands' error records: nothing of the archive was read.
        json_number(line, "members", 0);
        json_number(line, "selected", 0);
        json_null(line, "end_offset");
        json_null(line, "file_size");
        json_bool(line, "salvage_may_help", false);
        json_end(line);
        out_line(line.text);
        // The callers return this function's result at once, so run_repair's own flush at its end
        // is not reached on this path.
        std::fflush(stdout);
    }
    return EXIT_ARCHIVE_UNREADABLE;
}

// Appends blocks until fread gives 0, which can mean the end or an error; ferror tells the two
// apart. A short block does not end the loop, and an empty file gives true with no bytes. After
// false, bytes still holds what came before the error.
bool read_whole(FILE* file, std::vector<uint8_t>& bytes)
{
    uint8_t block[1 << 16];
    size_t got;
    while ((got = std::fread(block, 1, sizeof block, file)) > 0)
        bytes.insert(bytes.end(), block, block + got);
    return std::ferror(file) == 0;
}

void report_change(const RepairChange& change)
{
    if (options.json) {
        JsonLine line;
        json_begin(line, "change");
        json_number(line, "offset", change.offset);
        json_number(line, "out_offset", change.out_offset);
        json_text(line, "change", change.kind);
        json_number(line, "count", change.count);
        // The engine sets bit to -1 for line ends and rebuilt headers, and the record then has no
        // "bit" key at all.
        if (change.bit >= 0)
            json_number(line, "bit", change.bit);
        json_text(line, "confirmed_by", change.confirmed_by);
        json_text(line, "member", change.member);
        // The name again as base64, since stored names need not be valid UTF-8 and the exact bytes
        // must stay recoverable.
        json_base64(line, "member_bytes", change.member);
        json_end(line);
        out_line(line.text);
        return;
    }
    std::string text = "  offset " + std::to_string(change.offset) + ": " + change.kind;
    // A flipped bit has a count of 1 and shows its number, 0 to 7, within the byte at offset. A
    // run of line ends is one change: 12 of them give " x12", with the offset of the first.
    if (change.bit >= 0)
        text += " (bit " + std::to_string(change.bit) + ")";
    else if (change.count > 1)
        text += " x" + std::to_string(change.count);
    text += change.member.empty() ? std::string(" in the main header or an end marker")
                                  : " in " + shown_text(change.member);
    // Compared as text, not by pointer. Whatever is not the header's judge is shown as the member
    // CRC, so a third kind of confirmation would need a branch of its own.
    text += std::string(", confirmed by the ") + (std::strcmp(change.confirmed_by, CONFIRMED_HEADER_CRC) == 0
                                                     ? "header CRC"
                                                     : "member CRC");
    out_line(text + "\n");
}

// Offset and length refer to the damaged archive, not to the copy; the engine carries these bytes
// over unchanged.
void report_left(const RepairLeft& left)
{
    if (options.json) {
        JsonLine line;
        json_begin(line, "unrepaired");
        json_number(line, "offset", left.offset);
        json_number(line, "length", left.length);
        json_text(line, "reason", left.reason);
        json_end(line);
        out_line(line.text);
        return;
    }
    out_line("  left as it was: offset " + std::to_string(left.offset) + ", " + std::to_string(left.length) +
             " bytes: " + left.reason + "\n");
}

// The engine polls this along with its time limit and treats true as time run out, so it returns
// normally with a partial result. run_repair has to ask for the signal again to tell the two
// apart.
bool stop_asked()
{
    return stopping_signal() != 0;
}

// The verdict is on the repaired bytes as a whole: one member that still fails gives
// EXIT_MEMBER_FAILED, however many others were brought back.
int status_of(const RepairResult& result)
{
    if (!result.readable)
        return EXIT_ARCHIVE_UNREADABLE;
    return result.passes ? EXIT_ALL_DONE : EXIT_MEMBER_FAILED;
}

// The copy under a temporary name beside OUT, then placed; false with the reason.
bool write_copy(const std::vector<uint8_t>& bytes, const OutputGuards& guards, std::string& reason)
{
    std::string temporary;
    FILE* file = create_temporary_beside(options.repair_output, "wb", temporary, reason);
    if (file == nullptr)
        return false;
    const bool written = (bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size());
    // Saved before fclose, which may set errno itself and hide why the write fell short.
    const int write_errno = errno;
    // fclose stands first so that the file is closed even after a short write. It also flushes the
    // last buffered bytes, so a full disk may show only here.
    if (std::fclose(file) != 0 || !written) {
        reason = std::strerror(written ? errno : write_errno);
        discard_temporary(temporary);
        return false;
    }
    const Placement placement = place_temporary(temporary, options.repair_output, options.overwrite, guards);
    if (placement.placed)
        return true;
    // OUT can have appeared since run_repair looked for it, as the whole search lies between.
    reason = placement.exists ? "it exists (--overwrite=always replaces it)" : placement.reason;
    return false;
}

}  // namespace

int run_repair()
{
    const std::string& archive = options.archives[0];
    const bool writes = !options.repair_check;
    // A stopping signal ends the search at once and writes nothing.
    catch_stopping_signals();
    // Lines and records end in LF alone, as the other commands write them.
    keep_bytes_exact(fileno(stdout));
    // Asked before anything is read, so that a long search is not spent on a copy that could not
    // be placed. With --check no copy is written and OUT does not matter.
    if (writes && options.overwrite != Overwrite::ALWAYS && entry_exists(options.repair_output)) {
        return failure(archive, "can't write " + shown_text(options.repair_output) +
                                    ": it exists (--overwrite=always replaces it)");
    }
    std::string reason;
    FILE* file = archive == "-" ? stdin : open_archive_file(archive, reason);
    if (file == nullptr) {
        return failure(archive, "can't open: " + reason);
    }
    keep_bytes_exact(fileno(file));
    std::vector<uint8_t> bytes;
    const bool read = read_whole(file, bytes);
    // The archive stays open, so that the copy can never take its place.
    OutputGuards guards;
    protect_from_output(guards, file);
    if (!read) {
        const std::string reason_text = std::strerror(errno);
        if (file != stdin)
            std::fclose(file);
        return failure(archive, "read error: " + reason_text);
    }

    RepairLimits limits;
    limits.candidates = options.repair_candidates;
    limits.time = std::chrono::milliseconds(options.repair_seconds * 1000);
    limits.decoded_size_limit = options.repair_decoded_size_limit;
    // From 0 up, the main header is accepted at that one place only. A negative value makes the
    // engine scan from the start, as far as search_limit, or HEADER_SCAN_LIMIT when that is
    // negative too.
    limits.main_header = options.archive_offset;
    limits.search_limit = options.search_limit;
    limits.stop_asked = stop_asked;
    RepairResult result;
    repair_archive(bytes.data(), bytes.size(), limits, result);
    // Must come before any report: a search cut short by a signal leaves a result that looks like
    // a finished one.
    if (const int signal_number = stopping_signal()) {
        if (file != stdin)
            std::fclose(file);
        message(archive, "stopped by signal " + std::to_string(signal_number) + " (" +
                             signal_description(signal_number) + "): nothing written");
        // The shell's convention for a process ended by a signal: SIGINT, 2, gives 130.
        return 128 + signal_number;
    }
    int status = status_of(result);

    if (options.json) {
        JsonLine line;
        json_begin(line, "repair");
        json_text(line, "archive", archive);
        json_base64(line, "archive_bytes", archive);
        json_text(line, "output", options.repair_output);
        json_bool(line, "check", options.repair_check);
        json_text(line, "transfer", transfer_name(result.transfer));
        json_end(line);
        out_line(line.text);
    } else {
        std::string head = shown_text(archive) + ":";
        if (result.transfer == Transfer::CR_ADDED)
            head += " text-mode transfer found (CRs added before LFs)";
        else if (result.transfer == Transfer::CR_LOST)
            head += " text-mode transfer found (CRs lost before LFs)";
        out_line(head + "\n");
    }
    for (const RepairChange& change : result.changes)
        report_change(change);
    for (const RepairLeft& left : result.left)
        report_left(left);
    for (const std::string& note : result.notes)
        message(archive, note);

    bool written = false;
    // A copy that still fails the test is written as well, and status tells so; only an archive
    // without a readable main header yields none.
    if (writes && result.readable) {
        written = write_copy(result.repaired, guards, reason);
        if (!written) {
            message(archive, "can't write " + shown_text(options.repair_output) + ": " + reason);
            // Replaces even EXIT_ALL_DONE: a good repair that did not reach OUT is a failure.
            status = EXIT_ARCHIVE_UNREADABLE;
        }
    } else if (writes) {
        message(archive, "no header could be read: nothing written");
    }
    if (file != stdin)
        std::fclose(file);

    if (options.json) {
        JsonLine line;
        json_begin(line, "end");
        json_number(line, "changes", static_cast<int64_t>(result.changes.size()));
        json_number(line, "unrepaired", static_cast<int64_t>(result.left.size()));
        json_number(line, "members", result.members);
        json_number(line, "members_ok", result.members_ok);
        json_bool(line, "passes", result.passes);
        json_unsigned(line, "candidates", result.candidates);
        json_bool(line, "written", written);
        json_number(line, "status", status);
        json_end(line);
        out_line(line.text);
    } else {
        std::string tail = "  " + std::to_string(result.changes.size()) + " change(s), " +
                           std::to_string(result.members_ok) + " of " + std::to_string(result.members) +
                           " member(s) good; the copy " + (result.passes ? "passes" : "fails") + " test";
        // When the write failed neither ending is added, as the reason has already gone to stderr.
        if (written)
            tail += "; written to " + shown_text(options.repair_output);
        else if (options.repair_check)
            tail += "; nothing written (--check)";
        out_line(tail + "\n");
    }
    // Buffered output may fail only at this flush. The comparison raises a lower status and never
    // reduces one, which relies on EXIT_ARCHIVE_UNREADABLE being numerically above the other two.
    if (std::fflush(stdout) != 0 && status < EXIT_ARCHIVE_UNREADABLE)
        status = EXIT_ARCHIVE_UNREADABLE;
    return status;
}
