// One file at a time, in the main thread: a scan reads the headers only, and the
// search between archives runs as fast as the file can be read.
#include "vevtool/scan.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "archive/archive_reader.h"
#include "archive/archive_scan.h"
#include "archive/crc32.h"
#include "archive/header_record.h"
#include "vevtool/code_pages.h"
#include "vevtool/json_writer.h"
#include "vevtool/options.h"
#include "vevtool/records.h"
#include "vevtool/spool.h"
#include "vevtool/system_services.h"

namespace {

// Writes by size, so null bytes inside the text get through. A failed write goes unnoticed here;
// run_scan asks for stdout's error flag at the end.
void put(const std::string& text)
{
    std::fwrite(text.data(), 1, text.size(), stdout);
}

// Gives a stream that can seek, which the scan needs: standard input comes from its kept spool, a
// regular file is used directly, and a pipe or device is copied to a temporary file first. On
// failure message holds the reason and the result is null.
FILE* open_scanned(const std::string& path, std::string& message)
{
    if (path == "-")
        return duplicate_standard_input_spool(message);
    std::string reason;
    FILE* file = open_archive_file(path, reason);
    if (file == nullptr) {
        message = "Can't open: " + reason;
        return nullptr;
    }
    if (reads_regular_file(file))
        return file;
    FILE* spool = spool_to_temporary(fileno(file), options.spool_limit, message);
    std::fclose(file);
    return spool;
}

// The stored name of the main header at offset; empty when it does not read.
std::string archive_name_at(ArchiveReader& reader, ArchiveStream* stream, int64_t offset)
{
    // This seek moves the same stream that scan_step reads, so between two steps the position is
    // not where the last step left it.
    archive_seek(stream, offset);
    if (reader.read_basic_header(stream) != HEADER_READ)
        return "";
    return reader.member_header.member_name;
}

// Path and name go out twice, as text and as base64 of the stored bytes, so a reader can recover
// bytes that the text form cannot show. Members and verdict are left out for a gap, and only an
// archive has a name.
void stretch_json(const std::string& path, const FoundStretch& found, const std::string& name_bytes)
{
    JsonLine line;
    json_begin(line, found_kind_name(found.kind));
    json_text(line, "path", path);
    json_base64(line, "path_bytes", path);
    json_number(line, "start_offset", found.start);
    json_number(line, "end_offset", found.end);
    if (found.kind != FOUND_GAP) {
        json_number(line, "members", found.members);
        json_text(line, "verdict", chain_verdict_name(found.verdict));
    }
    if (found.kind == FOUND_ARCHIVE) {
        json_text(line, "name", decode_stored_text(name_bytes, names_page()));
        json_base64(line, "name_bytes", name_bytes);
        json_text(line, "name_encoding", stored_text_encoding(name_bytes, names_page()));
    }
    json_end(line);
    put(line.text);
}

// The field widths of 10, 10, 8, 7 and 9 line up with the heading that scan_file prints; a change
// to one needs the other changed too.
void stretch_line(const FoundStretch& found, const std::string& name_bytes)
{
    char text[128];
    if (found.kind == FOUND_GAP) {
        std::snprintf(text, sizeof text, "%10" PRId64 " %10" PRId64 " gap\n", found.start, found.end);
        put(text);
        return;
    }
    std::snprintf(text, sizeof text, "%10" PRId64 " %10" PRId64 " %-8s %7" PRId64 " %-9s", found.start, found.end,
                  found_kind_name(found.kind), found.members, chain_verdict_name(found.verdict));
    std::string line = text;
    if (found.kind == FOUND_ARCHIVE)
        line += " " + shown_text(decode_stored_text(name_bytes, names_page()));
    // The verdict is padded to 9 characters, which leaves blanks at the end when no name follows.
    // The loop always stops, since the line holds the digits of its offsets.
    while (line.back() == ' ')
        line.pop_back();
    put(line + "\n");
}

// all_complete starts true and is cleared by the first archive or fragment whose verdict is not
// CHAIN_COMPLETE. It is therefore also true for a file where nothing was found, so the counts have
// to be looked at first.
struct FileCounts {
    int64_t archives = 0;
    int64_t fragments = 0;
    bool all_complete = true;
};

// Each successful scan_step leaves one stretch in scan.found, which is counted, named if it is an
// archive, and printed before the next step. The totals follow once the steps run out, as an "end"
// record or a closing line.
FileCounts scan_stream(ArchiveReader& reader, ArchiveStream* stream, const std::string& path)
{
    FileCounts counts;
    ArchiveScan scan;
    start_scan(&scan, stream);
    while (scan_step(reader, &scan, stream)) {
        const FoundStretch found = scan.found;
        std::string name;
        if (found.kind == FOUND_ARCHIVE) {
            counts.archives++;
            name = archive_name_at(reader, stream, found.start);
        } else if (found.kind == FOUND_FRAGMENT) {
            counts.fragments++;
        }
        if (found.kind != FOUND_GAP && found.verdict != CHAIN_COMPLETE)
            counts.all_complete = false;
        // --names=auto: the main header's name is all a scan reads to guess from.
        const CodePageGuess guess = options.names_auto ? guess_code_page({name}) : CodePageGuess{};
        // Lives for one pass of the loop, so a page guessed for one archive is not carried over to
        // the next. Without a guess the current page stays in force. It has to be set up before
        // the printing below, which decodes the name with names_page().
        NamesPageScope names(guess.guessed ? guess.page : names_page());
        if (options.json)
            stretch_json(path, found, name);
        else
            stretch_line(found, name);
    }
    if (options.json) {
        JsonLine line;
        json_begin(line, "end");
        json_text(line, "path", path);
        json_base64(line, "path_bytes", path);
        json_number(line, "archives", counts.archives);
        json_number(line, "fragments", counts.fragments);
        json_number(line, "file_size", scan.file_size);
        json_end(line);
        put(line.text);
    } else {
        char text[160];
        std::snprintf(text, sizeof text, "%" PRId64 " archive(s), %" PRId64 " fragment(s) in %" PRId64 " bytes\n",
                      counts.archives, counts.fragments, scan.file_size);
        put(text);
    }
    return counts;
}

// The exit status of one file.
int scan_file(ArchiveReader& reader, const std::string& path, size_t position)
{
    std::string message;
    FILE* file = open_scanned(path, message);
    ArchiveStream* stream = file != nullptr ? open_archive_stream(file) : nullptr;
    // No stream was made over the file, so it is still this function's to close.
    if (file != nullptr && stream == nullptr) {
        std::fclose(file);
        message = std::strerror(ENOMEM);
    }
    // Both failures end here: a file that did not open, with the reason from open_scanned, and a
    // stream that could not be made.
    if (stream == nullptr) {
        OutputPieces out;
        Report(path, static_cast<int>(position), out).error_record(-1, message, RunCounts{}, false);
        // What earlier files printed is still in stdout's buffer. It goes out first, so that an
        // error on stderr comes after it where both reach the same terminal.
        std::fflush(stdout);
        for (const std::pair<int, std::string>& piece : out.pieces)
            std::fwrite(piece.second.data(), 1, piece.second.size(), piece.first == DATA_CHANNEL ? stdout : stderr);
        return EXIT_ARCHIVE_UNREADABLE;
    }
    // The heading is for the table only; JSON output stays one record per line. Each file after
    // the first is set off by an empty line.
    if (!options.json) {
        put(std::string(position > 0 ? "\n" : "") + "Scan: " + shown_text(path) + "\n" +
            "     Start        End Kind     Members Verdict   Name\n"
            "---------- ---------- -------- ------- --------- ----\n");
    }
    const FileCounts counts = scan_stream(reader, stream, path);
    close_archive_stream(stream);
    // Has to come before the test of all_complete, which is true for a file without a single find.
    if (counts.archives == 0 && counts.fragments == 0)
        return EXIT_NOTHING_MATCHED;
    // A fragment alone is enough to fail the file: two complete archives give EXIT_ALL_DONE, but
    // the same two with one fragment beside them give EXIT_MEMBER_FAILED.
    return counts.all_complete && counts.fragments == 0 ? EXIT_ALL_DONE : EXIT_MEMBER_FAILED;
}

}  // namespace

int run_scan()
{
    build_crc32_table();
    keep_bytes_exact(fileno(stdout));   // JSON Lines end in LF alone, as the other commands write them
    std::unique_ptr<ArchiveReader> reader(new ArchiveReader);
    reader->strip_foreign_names = false;   // names are decoded in the --names code page
    int status = EXIT_ALL_DONE;
    // An unreadable file does not end the loop; the files after it are still scanned. The largest
    // status wins, so the numeric order of the EXIT_ constants serves as their ranking.
    for (size_t i = 0; i < options.archives.size(); i++) {
        const int file_status = scan_file(*reader, options.archives[i], i);
        if (file_status > status)
            status = file_status;
    }
    // stdio's error flag stays set once a write has failed, so this one check covers the output of
    // all files, and the flush brings out a failure on the last buffered bytes. It overrides
    // whatever status the files gave.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "vevtool: standard output: write error: %s\n", std::strerror(errno));
        status = EXIT_ARCHIVE_UNREADABLE;
    }
    return status;
}
