// vevtool's command line: the command, its options and its operands.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "vevtool/code_pages.h"

enum class Command { LIST, TEST, EXTRACT, CONVERT, SCAN, MOUNT, REPAIR };
enum class Overwrite { NEVER, ALWAYS, RENAME };
enum class Progress { AUTO, BAR, JSON, NONE };
enum class ConvertFormat { FROM_NAME, TAR, ZIP };

// The version of records.schema.json that the records follow: the minor number
// grows as fields are added, the major one would if one ever changed.
#define RECORDS_SCHEMA_VERSION "1.3"

constexpr int EXIT_ALL_DONE = 0;
constexpr int EXIT_MEMBER_FAILED = 1;
constexpr int EXIT_ARCHIVE_UNREADABLE = 2;
constexpr int EXIT_NOTHING_MATCHED = 3;
constexpr int EXIT_USAGE = 64;

struct IndexRange {
    uint64_t first;
    uint64_t last;   // inclusive
    std::string text;   // as given, for the message when it selects nothing
};

struct Options {
    Command command = Command::LIST;
    bool json = false;
    CodePage names = CodePage::CP437;   // under names_auto: where the guess finds nothing
    bool names_auto = false;            // --names=auto: a guess for each archive
    unsigned jobs = 0;             // 0: the number of CPUs
    std::string output_dir;        // empty: the current directory
    bool to_stdout = false;        // -o -
    bool flat = false;
    Overwrite overwrite = Overwrite::NEVER;
    bool text_unix = false;
    std::vector<IndexRange> indexes;
    bool quiet = false;
    bool salvage = false;          // go on past damage
    Progress progress = Progress::AUTO;   // AUTO: a bar where standard error is a terminal
    bool append_existing = false;  // a continued member may append to a file this run did not make
    uint64_t spool_limit = uint64_t{4} << 30;   // bytes kept of an archive from a pipe or device
    // convert: OUT (or "-" with to_stdout), its format, the deflate level of zip
    std::string convert_output;
    ConvertFormat convert_format = ConvertFormat::FROM_NAME;
    int deflate_level = -1;        // -1: the default
    bool names_given = false;      // --names on the command line
    int64_t archive_offset = -1;   // --offset: the main header is there, no search; -1: search
    int64_t search_limit = -1;     // --search-limit: headers starting before it are found; -1: the usual window
    // --recursive: archives inside archives read too, as deep as depth_limit, while
    // their members give at most bytes_limit bytes in all and at most ratio_limit
    // times the size of the archive on the command line they came from.
    unsigned depth_limit = 8;
    uint64_t bytes_limit = uint64_t{16} << 30;
    uint64_t ratio_limit = 1000;
    // repair: the copy's path, a dry run, and the budget of each search.
    std::string repair_output;
    bool repair_check = false;
    uint64_t repair_candidates = 100000;
    uint64_t repair_seconds = 60;
    uint64_t repair_decoded_size_limit = UINT64_MAX;   // no option: a fuzz harness lowers it
    std::vector<std::string> archives;
    std::vector<std::string> patterns;   // PATTERNs, then the paths of --name
    std::vector<bool> literal;           // for each: a --name, matched as it stands
    std::vector<std::string> excludes;   // --exclude
    bool ignore_case = false;
    std::string files_from;              // --files-from: a file of archive names ("-": standard input)
    bool null_separated = false;         // --null: its names end in NUL, not a line end
    bool into_folders = false;           // extract --into-folders: each archive into a folder of its own
    std::string mount_point;       // mount: the folder the archive appears in
    bool recursive = false;        // archives inside the archive read too (mount: as folders)
    uint64_t cache_size = uint64_t{256} << 20;   // mount: decoded bytes kept for later opens
};

extern Options options;

extern const char* const VEVTOOL_HELP;

// Fills options from the arguments. -1 when the run goes on; otherwise the exit
// status (0 after --help or --version, EXIT_USAGE after a usage error, whose
// message has gone to stderr).
int parse_command_line(int argc, char** argv);

// The code page of the names at hand: --names, or the guess for the archive whose
// work the thread is doing, as a NamesPageScope set it.
CodePage names_page();
class NamesPageScope {
public:
    explicit NamesPageScope(CodePage page);
    ~NamesPageScope();
    NamesPageScope(const NamesPageScope&) = delete;
    NamesPageScope& operator=(const NamesPageScope&) = delete;

private:
    bool saved_set_;
    CodePage saved_;
};
