// The work on one member, in whichever thread has it: tested, or extracted into a
// temporary file beside its final name (output_files.h), or to standard output.
// The reader holds the member's header with its stream at the data; nothing here
// writes a record or places a file: the run does both in archive order.
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "app/fatal.h"
#include "listing/reader.h"

constexpr const char* WRITE_FAILED_MESSAGE = "Can't write file. Disk full?";

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
using HeldFile = std::unique_ptr<FILE, FileCloser>;
struct ConvertedData;   // vevtool/convert.h

struct MemberOutcome {
    const char* status = nullptr;
    std::string reason;
    std::string path;          // extract: the name the member asks for (its final name, before the policy)
    std::string temporary;     // the file written, waiting for its name; empty when none
    bool wrote = false;        // bytes went to path itself (standard output, a continued file)
    bool folder = false;       // a folder entry: path is a folder to make, at its turn
    bool salvage_may_help = false;   // fatal: a trustworthy header follows the damage
    // Given to the work: the stored name where it is longer than the header's
    // record holds (member_name is cut there); empty otherwise.
    std::string long_name;
    bool fatal = false;        // the core gave up on the member: error holds why
    FatalError error = {"%s", "", FatalScope::ARCHIVE};
    bool output_closed = false;   // -o -: standard output has no reader any more
    int64_t end_position = -1;    // the archive stream's position after the work
    std::shared_ptr<ConvertedData> converted;   // convert: the entry's data, until it is written
    // --recursive. In: the folder the member's path lies in, for an archive inside
    // another (empty: the output folder). Out: whether the member's bytes hold an
    // archive; for test and list, those bytes, in memory or (when large) in a file.
    std::string base_folder;
    bool holds_archive = false;
    std::string archive_bytes;
    HeldFile archive_file;
};

// The reader as vevtool sets it: no console, names and texts as stored, a failed
// write the member's failure. bytes_done, when given, follows its output.
void configure_reader(Reader& reader, uint64_t* bytes_done);

// False (status and reason set, data skipped) when the core refuses the member.
bool member_supported(Reader& reader, MemberOutcome& outcome);
// The status of a member whose bytes have been produced, by its CRC-32.
void judge_crc(const Reader& reader, MemberOutcome& outcome);
void test_member(Reader& reader, MemberOutcome& outcome);
// Tested as test_member does, the bytes kept when they hold an archive.
void test_member_keeping_archive(Reader& reader, MemberOutcome& outcome);
// Whether file holds an archive: a main header found and read as for a file of
// the command line. The reader's header and stream are as they were afterwards.
bool holds_archive(Reader& reader, FILE* file);
// Extract to a file: the path checked, then the bytes into a temporary file in
// the member's folder, with its time and attributes. An existing file under
// --overwrite=never is skipped before any work.
void extract_member(Reader& reader, MemberOutcome& outcome);
// Extract with -o -: the bytes to standard output.
void extract_member_to_stdout(Reader& reader, MemberOutcome& outcome);
// A continued member: appended to the file its first part went to in this run
// (or with --append, to an existing file), which must be its continuation offset long.
void extract_continued_member(Reader& reader, MemberOutcome& outcome);
// The path a member of the current header asks for ("" when it has none).
std::string asked_path(const Reader& reader);
