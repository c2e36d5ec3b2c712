// GNU-style options: --opt=value or --opt value, short -o DIR or -oDIR, options
// anywhere among the operands until "--". Each command takes only its own options.
#include "vevtool/options.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "vevtool/json_writer.h"

#ifndef VEVTOOL_VERSION
// Must be a string literal, since the --version output joins it to its neighbours at compile time.
#define VEVTOOL_VERSION "0"
#endif

// The one set of options for the whole program. parse_command_line resets it and fills it in, and
// other files read it directly.
Options options;

// Written by hand and not derived from OPTION_RULES, so a new option or a changed default has to
// be entered here as well.
const char* const VEVTOOL_HELP =
    "Usage: vevtool list    [--json] [--names=CHARSET] [--jobs=N] [--salvage]\n"
    "                       [--files-from=FILE [--null]] [--recursive] ARCHIVE...\n"
    "       vevtool test    [--json] [--names=CHARSET] [--jobs=N] [-q] [--salvage]\n"
    "                       [--progress=json|bar|none] [--files-from=FILE [--null]]\n"
    "                       [--recursive] ARCHIVE...\n"
    "       vevtool extract [-o DIR | -o -] [--flat] [--overwrite=never|always|rename]\n"
    "                       [--append] [--names=CHARSET] [--text=stored|unix] [--index=LIST]\n"
    "                       [--json] [-q] [--jobs=N] [--salvage] [--progress=json|bar|none]\n"
    "                       [--name=PATH]... [--exclude=PATTERN]... [--ignore-case]\n"
    "                       [--recursive] ARCHIVE [PATTERN...]\n"
    "       vevtool convert -o OUT.tar|OUT.zip|- [--to=tar|zip] [-l LEVEL] [--names=CHARSET]\n"
    "                       [--json] [-q] [--jobs=N] [--salvage] [--progress=json|bar|none]\n"
    "                       ARCHIVE\n"
    "       vevtool scan    [--json] [--names=CHARSET] FILE...\n"
    "       vevtool mount   [--names=CHARSET] [--salvage] [--recursive] [--cache-size=SIZE]\n"
    "                       [--spool-limit=SIZE] ARCHIVE DIR\n"
    "       vevtool repair  -o OUT [--overwrite=never|always] [--check] [--json]\n"
    "                       [--max-candidates=N] [--time-limit=SECONDS] ARCHIVE\n"
    "       vevtool -h | --help | --version [--json]\n"
    "\n"
    "Lists, tests, extracts and converts VEV archives, for scripts and integrators;\n"
    "deded's reader and decoders underneath. ARCHIVE is taken exactly as given; -\n"
    "reads the archive from standard input. Data goes to standard output, messages\n"
    "to standard error.\n"
    "\n"
    "Commands:\n"
    "  list     one line per member: sizes, ratio, date, CRC-32, method, attributes\n"
    "           and the full stored path\n"
    "  test     decodes every member and checks its CRC-32; writes nothing\n"
    "  extract  writes the selected members (all of them without PATTERN and --index)\n"
    "  convert  writes the members that check into one pax tar or zip file, with\n"
    "           their stored names, times and attributes; the others are left out\n"
    "  scan     finds every archive in a file: its start and end offsets, members and\n"
    "           verdict; members whose main header is lost (fragments) and the\n"
    "           stretches of no archive (gaps); reads headers only\n"
    "  mount    shows the archive read-only in the folder DIR (FUSE) as extract would\n"
    "           write it, until unmounted by fusermount3, SIGINT or SIGTERM; a\n"
    "           member that fails its CRC-32 reads with EIO after its decoded bytes\n"
    "  repair   writes a repaired copy to OUT: undoes text-mode transfer damage (CRs\n"
    "           added before or lost from LFs) and one or two flipped bits, each\n"
    "           change confirmed by a header or member CRC; one line (JSON: a\n"
    "           change record) per change, and what could not be repaired is\n"
    "           left as it was and reported; ARCHIVE is never changed\n"
    "\n"
    "Options:\n"
    "  --json              JSON Lines on standard output: one archive record, one\n"
    "                      member record per member, an end record, or an error\n"
    "                      record where the archive cannot be read on\n"
    "  --names=CHARSET     code page of stored names (and with --text=unix, texts)\n"
    "                      that are not valid UTF-8: cp437 (default), cp850, cp852,\n"
    "                      cp866, cp1252, latin1, raw to keep the stored bytes,\n"
    "                      or auto: a guess for each archive, told in its record\n"
    "  --jobs=N            threads that read archives and, within one archive,\n"
    "                      decode its members (default: the number of CPUs); records,\n"
    "                      lines and files come out in archive order, the same as\n"
    "                      with --jobs=1\n"
    "  -o DIR              extract into DIR, created with its parents when missing\n"
    "                      (default: the current directory)\n"
    "  -o -                write the selected members' bytes to standard output, in\n"
    "                      archive order; every message goes to standard error\n"
    "  -o OUT              convert: the tar or zip file to write (- for standard\n"
    "                      output), made under a temporary name beside OUT, which\n"
    "                      it replaces once the archive has been read to its end\n"
    "  --to=FORMAT         convert: tar or zip (default: from OUT's extension)\n"
    "  -l LEVEL            convert to zip: 0 stores, 1 to 9 deflate (default 6)\n"
    "  --flat              drop the stored folders: each member under its bare name\n"
    "  --overwrite=POLICY  an existing file is kept and the member reported as\n"
    "                      skipped (never, the default), replaced (always), or the\n"
    "                      new file takes the first free name NAME.1.EXT, ...\n"
    "                      (rename); every file is written under a temporary name\n"
    "                      in its folder and takes its name only when its member\n"
    "                      has ended; a continued member appends to the file that\n"
    "                      this run made for its first part\n"
    "  --append            a continued member whose first part this run did not\n"
    "                      write appends to an existing file of exactly its\n"
    "                      continuation offset\n"
    "  --text=MODE         stored (default): bytes exactly as decoded; unix: text\n"
    "                      members get CR LF turned into LF, a final Ctrl-Z dropped,\n"
    "                      and their bytes read in the --names code page and written\n"
    "                      as UTF-8 (the CRC-32 is checked on the stored bytes)\n"
    "  --index=LIST        members by index, from 0 as list --json numbers them,\n"
    "                      for example 3,5-9\n"
    "  -q                  print only errors\n"
    "  --salvage           go on past damage: after a damaged header, look for the\n"
    "                      next one where its member ends, then by scanning; every\n"
    "                      stretch skipped is reported (JSON: a damage record), a\n"
    "                      member whose data does not decode keeps what was decoded\n"
    "                      under its own name and is reported damaged, and any\n"
    "                      damage makes the exit status 1; list --salvage shows\n"
    "                      what a recovery would give\n"
    "  --progress=MODE     bar (default on a terminal): the member, bytes done and\n"
    "                      the time left on standard error; json: progress records\n"
    "                      on standard error, at most ten a second; none\n"
    "  --offset=N          list, test, extract, repair: the main header is at byte\n"
    "                      N; no search for it (with --salvage, the search starts\n"
    "                      there)\n"
    "  --search-limit=N    list, test, extract: look for the main header among the\n"
    "                      first N bytes (default 500000; K, M, G, T)\n"
    "  --cache-size=SIZE   mount: decoded members kept for later opens, up to SIZE\n"
    "                      (default 256M); members of a quarter of it or more are\n"
    "                      decoded into a temporary file under TMPDIR at each open\n"
    "  --spool-limit=SIZE  an archive from a pipe or device is kept in a temporary\n"
    "                      file under TMPDIR, up to SIZE (default 4G; K, M, G, T)\n"
    "  --recursive         a member that is itself a VEV archive (a main header found\n"
    "                      in its bytes as in a file) is read too: listed, tested,\n"
    "                      or extracted into the folder NAME.d beside its file NAME\n"
    "                      (NAME.d.1, ... where something else stands there); its\n"
    "                      records come right after its member's, and JSON\n"
    "                      records carry the paths of the containing archives,\n"
    "                      outermost first (containers); mount: it shows as a\n"
    "                      folder of its members under its own name, 8 deep\n"
    "  --depth-limit=N     archives inside archives read as deep as N (default 8)\n"
    "  --bytes-limit=SIZE  at most SIZE bytes from the members of archives inside\n"
    "                      archives, in all (default 16G; K, M, G, T)\n"
    "  --ratio-limit=N     at most N times the size of the archive named on the\n"
    "                      command line from the archives inside it (default 1000);\n"
    "                      past a limit that archive is read no further, a limit\n"
    "                      record says why and the exit status is at least 1\n"
    "  -h, --help          print this text and exit\n"
    "  --version           print the version and exit (with --json: a record that\n"
    "                      also gives the version of the records' schema)\n"
    "  --name=PATH         extract the member stored as PATH, no character a wildcard\n"
    "  --exclude=PATTERN   leave out the members PATTERN matches\n"
    "  --ignore-case       patterns, names and exclusions match in either case\n"
    "  --files-from=FILE   more archive names from FILE (- standard input), one a\n"
    "                      line, or ended by NUL with --null (extract: with\n"
    "                      --into-folders)\n"
    "  --into-folders      extract: every operand is an archive, each extracted\n"
    "                      into a folder of its own named after it (old.vev: old)\n"
    "  --check             repair: say what would change, write nothing\n"
    "  --max-candidates=N  repair: candidates tried per search (default 100000)\n"
    "  --time-limit=S      repair: seconds for the whole repair (default 60)\n"
    "  PATTERN             shell glob matched against the stored path or the bare\n"
    "                      name; one that selects nothing is an error\n"
    "\n"
    "Exit status of scan: 0 every file holds archives, all complete; 1 an archive is\n"
    "truncated or broken, or a fragment was found; 2 a file could not be read; 3 a\n"
    "file holds no archive nor fragment.\n"
    "Exit status: 0 all done; 1 some member failed (CRC error, unsupported, refused\n"
    "path, could not be written; a member kept back by --overwrite=never is no\n"
    "failure), or --salvage found damage; 2 an archive could not be read; 3 nothing\n"
    "matched; 64 usage error. With several archives the highest status wins.\n"
    "repair: 0 the copy passes test; 1 it was improved (or not) but still fails;\n"
    "2 nothing could be read, or OUT could not be written.\n"
    "SIGINT, SIGTERM or SIGHUP stops the run: temporary files are removed, the\n"
    "records of the members already finished are written with an end record that\n"
    "says so, and the status is 128 + the signal.\n";

namespace {

// Kept apart from options.patterns because the operand patterns come first there, and how operands
// are read depends on options that may still follow.
std::vector<std::string> literal_names;   // --name, until the operands are known

enum OptionId {
    OPT_JSON, OPT_NAMES, OPT_JOBS, OPT_OUTPUT, OPT_FLAT, OPT_OVERWRITE, OPT_TEXT, OPT_INDEX, OPT_QUIET, OPT_SALVAGE,
    OPT_PROGRESS, OPT_APPEND, OPT_SPOOL_LIMIT, OPT_NAME, OPT_EXCLUDE, OPT_IGNORE_CASE, OPT_FILES_FROM, OPT_NULL,
    OPT_INTO_FOLDERS,
    OPT_TO, OPT_LEVEL, OPT_OFFSET, OPT_SEARCH_LIMIT, OPT_RECURSIVE, OPT_CACHE_SIZE, OPT_CHECK, OPT_MAX_CANDIDATES, OPT_TIME_LIMIT,
    OPT_DEPTH_LIMIT, OPT_BYTES_LIMIT, OPT_RATIO_LIMIT
};

// Which commands take an option, as bits of 1 << Command.
constexpr unsigned LIST_BIT = 1u << static_cast<int>(Command::LIST);
constexpr unsigned TEST_BIT = 1u << static_cast<int>(Command::TEST);
constexpr unsigned EXTRACT_BIT = 1u << static_cast<int>(Command::EXTRACT);
#ifdef VEVTOOL_DEFLATE
// Used when -l is not given; the help text states the same number.
constexpr int DEFAULT_DEFLATE_LEVEL = 6;
#endif
constexpr unsigned CONVERT_BIT = 1u << static_cast<int>(Command::CONVERT);
constexpr unsigned SCAN_BIT = 1u << static_cast<int>(Command::SCAN);
// The commands that read one archive from its main header on.
constexpr unsigned ARCHIVE_READING_BITS = LIST_BIT | TEST_BIT | EXTRACT_BIT;
constexpr unsigned MOUNT_BIT = 1u << static_cast<int>(Command::MOUNT);
constexpr unsigned REPAIR_BIT = 1u << static_cast<int>(Command::REPAIR);

// One row drives the whole handling of an option: the names find it, takes_value decides whether
// the next argument is used up, and commands is checked before it is applied.
struct OptionRule {
    OptionId id;
    const char* long_name;   // without the dashes
    char short_name;         // 0: none
    // When false, the long form refuses "=value", and the short letter may be followed by further
    // letters in the same group.
    bool takes_value;
    unsigned commands;
};

// A new option needs an OptionId, a row here and a case in apply_option; without the case it would
// be accepted and do nothing. The order matters only for suggestions, where the earlier of two
// equally close names is offered.
const OptionRule OPTION_RULES[] = {
    {OPT_JSON, "json", 0, false, LIST_BIT | TEST_BIT | EXTRACT_BIT | CONVERT_BIT | SCAN_BIT | REPAIR_BIT},
    {OPT_NAMES, "names", 0, true, LIST_BIT | TEST_BIT | EXTRACT_BIT | CONVERT_BIT | SCAN_BIT | MOUNT_BIT},
    {OPT_JOBS, "jobs", 0, true, LIST_BIT | TEST_BIT | EXTRACT_BIT | CONVERT_BIT},
    {OPT_OUTPUT, "output", 'o', true, EXTRACT_BIT | CONVERT_BIT | REPAIR_BIT},
    {OPT_FLAT, "flat", 0, false, EXTRACT_BIT},
    {OPT_OVERWRITE, "overwrite", 0, true, EXTRACT_BIT | REPAIR_BIT},
    {OPT_TEXT, "text", 0, true, EXTRACT_BIT},
    {OPT_INDEX, "index", 0, true, EXTRACT_BIT},
    {OPT_QUIET, "quiet", 'q', false, TEST_BIT | EXTRACT_BIT | CONVERT_BIT},
    {OPT_SALVAGE, "salvage", 0, false, LIST_BIT | TEST_BIT | EXTRACT_BIT | CONVERT_BIT | MOUNT_BIT},
    {OPT_PROGRESS, "progress", 0, true, TEST_BIT | EXTRACT_BIT | CONVERT_BIT},
    {OPT_APPEND, "append", 0, false, EXTRACT_BIT},
    {OPT_TO, "to", 0, true, CONVERT_BIT},
    {OPT_LEVEL, "level", 'l', true, CONVERT_BIT},
    {OPT_SPOOL_LIMIT, "spool-limit", 0, true, LIST_BIT | TEST_BIT | EXTRACT_BIT | CONVERT_BIT | SCAN_BIT | MOUNT_BIT},
    {OPT_NAME, "name", 0, true, EXTRACT_BIT},
    {OPT_EXCLUDE, "exclude", 0, true, EXTRACT_BIT},
    {OPT_IGNORE_CASE, "ignore-case", 0, false, EXTRACT_BIT},
    {OPT_FILES_FROM, "files-from", 0, true, LIST_BIT | TEST_BIT | EXTRACT_BIT},
    {OPT_NULL, "null", 0, false, LIST_BIT | TEST_BIT | EXTRACT_BIT},
    {OPT_INTO_FOLDERS, "into-folders", 0, false, EXTRACT_BIT},
    {OPT_OFFSET, "offset", 0, true, ARCHIVE_READING_BITS | REPAIR_BIT},
    {OPT_SEARCH_LIMIT, "search-limit", 0, true, ARCHIVE_READING_BITS | REPAIR_BIT},
    {OPT_RECURSIVE, "recursive", 0, false, ARCHIVE_READING_BITS | MOUNT_BIT},
    {OPT_CACHE_SIZE, "cache-size", 0, true, MOUNT_BIT},
    {OPT_DEPTH_LIMIT, "depth-limit", 0, true, ARCHIVE_READING_BITS},
    {OPT_BYTES_LIMIT, "bytes-limit", 0, true, ARCHIVE_READING_BITS},
    {OPT_RATIO_LIMIT, "ratio-limit", 0, true, ARCHIVE_READING_BITS},
    {OPT_CHECK, "check", 0, false, REPAIR_BIT},
    {OPT_MAX_CANDIDATES, "max-candidates", 0, true, REPAIR_BIT},
    {OPT_TIME_LIMIT, "time-limit", 0, true, REPAIR_BIT},
};

// Indexed by the value of Command, so the order must be that of the enum.
const char* const COMMAND_NAMES[] = {"list", "test", "extract", "convert", "scan", "mount", "repair"};

// "list, test, ... or repair".
std::string command_list()
{
    std::string text;
    const size_t count = std::end(COMMAND_NAMES) - std::begin(COMMAND_NAMES);
    // The first name gets no separator, the last one " or " and those between a comma.
    for (size_t i = 0; i < count; i++)
        text += std::string(i == 0 ? "" : i + 1 == count ? " or " : ", ") + COMMAND_NAMES[i];
    return text;
}

// Returns the status as well as printing, so that a caller can report and leave in one return
// statement. The callers take any status but 0 as a failure.
int usage_error(const std::string& message)
{
    std::fprintf(stderr, "vevtool: %s\nTry 'vevtool --help' for more information.\n", message.c_str());
    return EXIT_USAGE;
}

// Takes digits alone: no sign, space or unit. value may be changed even when the result is false,
// as "12x" leaves 12 in it.
bool parse_decimal(const std::string& text, uint64_t& value)
{
    // Eighteen digits stay below 10^18, which fits 64 bits, so the loop needs no overflow check.
    if (text.empty() || text.size() > 18)
        return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return true;
}

// Appends to ranges: "3,5-9" adds 3 to 3 and 5 to 9, and a second --index adds to the first. An
// empty item, as in "3,,5" or after a final comma, makes the list fail.
bool parse_index_list(const std::string& list, std::vector<IndexRange>& ranges)
{
    size_t start = 0;
    while (true) {
        size_t comma = list.find(',', start);
        std::string item = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        // The first dash divides the item. "-5" and "5-" fail on their empty half, and "1-2-3"
        // fails because "2-3" is no number.
        size_t dash = item.find('-');
        IndexRange range;
        range.text = item;
        if (dash == std::string::npos) {
            if (!parse_decimal(item, range.first))
                return false;
            range.last = range.first;
        } else if (!parse_decimal(item.substr(0, dash), range.first) ||
                   !parse_decimal(item.substr(dash + 1), range.last) || range.last < range.first) {
            return false;
        }
        ranges.push_back(range);
        if (comma == std::string::npos)
            return true;
        // Reached only when a comma was found, so a list ending in a comma gives one more round
        // with an empty item, which fails.
        start = comma + 1;
    }
}

// A byte count with an optional K, M, G or T (powers of 1024).
bool parse_size(const std::string& text, uint64_t& value)
{
    std::string digits = text;
    unsigned shift = 0;
    if (!digits.empty()) {
        const char* units = "KMGT";
        // strchr also finds the string's closing NUL, so a text ending in a NUL character would
        // match there; the test of *unit below rules that out.
        const char* unit = std::strchr(units, digits.back());
        if (unit != nullptr && *unit != '\0') {
            // The place in units gives the power: K shifts by 10, M by 20, G by 30, T by 40, so
            // "64K" becomes 65536.
            shift = 10 * static_cast<unsigned>(unit - units + 1);
            digits.pop_back();
        }
    }
    // Compared before shifting, so no bits are lost: with T the largest number taken is 16777215.
    // A unit without digits fails because parse_decimal refuses an empty text.
    if (!parse_decimal(digits, value) || value > (UINT64_MAX >> shift))
        return false;
    value <<= shift;
    return true;
}

// 0 when taken, else the usage error's status.
int apply_option(const OptionRule& rule, const std::string& shown, const std::string& value)
{
    // The command is already known here, because parse_command_line reads it from argv[1] before
    // any option.
    if ((rule.commands & (1u << static_cast<int>(options.command))) == 0)
        return usage_error("option '" + shown + "' does not go with '" +
                           COMMAND_NAMES[static_cast<int>(options.command)] + "'");
    // A repeated option replaces its earlier value, except --index, --name and --exclude, which
    // collect. Several cases parse straight into options; a failed parse may leave a value there,
    // but the usage error ends the parsing.
    switch (rule.id) {
    case OPT_JSON:
        options.json = true;
        return 0;
    case OPT_NAMES:
        options.names_auto = value == "auto";
        // With auto the page is still set, to CP437, because page_of_names falls back on
        // options.names when no guess can be made.
        if (options.names_auto) {
            options.names = CodePage::CP437;
            options.names_given = true;
            return 0;
        }
        if (!parse_code_page(value, options.names))
            return usage_error("unknown code page '" + value + "' (auto or one of " + code_page_names() + ")");
        options.names_given = true;
        return 0;
    case OPT_JOBS: {
        uint64_t jobs;
        // The range is checked on the 64-bit value, before the cast could cut it down to a valid
        // looking number.
        if (!parse_decimal(value, jobs) || jobs == 0 || jobs > 1024)
            return usage_error("--jobs wants a number from 1 to 1024, not '" + value + "'");
        options.jobs = static_cast<unsigned>(jobs);
        return 0;
    }
    case OPT_OUTPUT:
        // The copy's name has a field of its own, and to_stdout stays false, since repair writes
        // only to a named file.
        if (options.command == Command::REPAIR) {
            if (value.empty() || value == "-")
                return usage_error("repair -o wants a file to write the copy to");
            options.repair_output = value;
            return 0;
        }
        if (value.empty())
            return usage_error(options.command == Command::CONVERT ? "-o wants a file, or - for standard output"
                                                                   : "-o wants a folder, or - for standard output");
        // Set anew by each -o, so after "-o - -o out" the last one counts and nothing goes to
        // standard output.
        options.to_stdout = value == "-";
        // convert keeps "-" as its output name, so an empty convert_output can only mean that -o
        // was not given. extract gets an empty folder name with "-" and is told by to_stdout.
        if (options.command == Command::CONVERT)
            options.convert_output = value;
        else
            options.output_dir = options.to_stdout ? "" : value;
        return 0;
    case OPT_TO:
        if (value != "tar" && value != "zip")
            return usage_error("--to wants tar or zip, not '" + value + "'");
        options.convert_format = value == "tar" ? ConvertFormat::TAR : ConvertFormat::ZIP;
        return 0;
    case OPT_LEVEL:
        // One digit exactly, so "10" and "-1" are refused. A negative deflate_level is thus left
        // to mean that no level was given.
        if (value.size() != 1 || value[0] < '0' || value[0] > '9')
            return usage_error("-l wants a level from 0 to 9, not '" + value + "'");
        options.deflate_level = value[0] - '0';
        return 0;
    case OPT_FLAT:
        options.flat = true;
        return 0;
    case OPT_OVERWRITE:
        // OPTION_RULES lets only extract and repair come here, and rename is taken for extract
        // alone.
        if (value == "never")
            options.overwrite = Overwrite::NEVER;
        else if (value == "always")
            options.overwrite = Overwrite::ALWAYS;
        else if (value == "rename" && options.command != Command::REPAIR)
            options.overwrite = Overwrite::RENAME;
        else
            return usage_error("--overwrite wants never, always or rename, not '" + value + "'");
        return 0;
    case OPT_TEXT:
        if (value != "stored" && value != "unix")
            return usage_error("--text wants stored or unix, not '" + value + "'");
        options.text_unix = value == "unix";
        return 0;
    case OPT_INDEX:
        // Adds to the ranges of an earlier --index rather than replacing them.
        if (!parse_index_list(value, options.indexes))
            return usage_error("--index wants indexes and ranges such as 3,5-9, not '" + value + "'");
        return 0;
    case OPT_QUIET:
        options.quiet = true;
        return 0;
    case OPT_SALVAGE:
        options.salvage = true;
        return 0;
    case OPT_PROGRESS:
        if (value != "json" && value != "bar" && value != "none")
            return usage_error("--progress wants json, bar or none, not '" + value + "'");
        // The value was checked above, so whatever is neither json nor bar must be none.
        options.progress = value == "json" ? Progress::JSON : value == "bar" ? Progress::BAR : Progress::NONE;
        return 0;
    case OPT_APPEND:
        options.append_existing = true;
        return 0;
    case OPT_NAME:
        literal_names.push_back(value);
        return 0;
    case OPT_EXCLUDE:
        options.excludes.push_back(value);
        return 0;
    case OPT_IGNORE_CASE:
        options.ignore_case = true;
        return 0;
    case OPT_FILES_FROM:
        options.files_from = value;
        return 0;
    case OPT_NULL:
        options.null_separated = true;
        return 0;
    case OPT_INTO_FOLDERS:
        options.into_folders = true;
        return 0;
    case OPT_RECURSIVE:
        options.recursive = true;
        return 0;
    case OPT_CACHE_SIZE:
        if (!parse_size(value, options.cache_size))
            return usage_error("--cache-size wants a size such as 64M or 1G, not '" + value + "'");
        return 0;
    case OPT_SPOOL_LIMIT:
        if (!parse_size(value, options.spool_limit))
            return usage_error("--spool-limit wants a size such as 512M or 4G, not '" + value + "'");
        return 0;
    case OPT_OFFSET:
    case OPT_SEARCH_LIMIT: {
        uint64_t bytes;
        // Both values are stored signed, and the checks in parse_command_line take a negative one
        // as not given. The bound on INT64_MAX keeps a large count from turning into that.
        if (!parse_size(value, bytes) || bytes > static_cast<uint64_t>(INT64_MAX))
            return usage_error(shown + " wants a byte count such as 4096 or 64K, not '" + value + "'");
        (rule.id == OPT_OFFSET ? options.archive_offset : options.search_limit) = static_cast<int64_t>(bytes);
        return 0;
    }
    case OPT_DEPTH_LIMIT: {
        uint64_t depth;
        // Zero is a valid depth here, unlike the counts of --jobs, --ratio-limit and
        // --max-candidates, which start at 1.
        if (!parse_decimal(value, depth) || depth > 1000)
            return usage_error("--depth-limit wants a number from 0 to 1000, not '" + value + "'");
        options.depth_limit = static_cast<unsigned>(depth);
        return 0;
    }
    case OPT_BYTES_LIMIT:
        if (!parse_size(value, options.bytes_limit))
            return usage_error("--bytes-limit wants a size such as 512M or 16G, not '" + value + "'");
        return 0;
    case OPT_RATIO_LIMIT:
        if (!parse_decimal(value, options.ratio_limit) || options.ratio_limit == 0)
            return usage_error("--ratio-limit wants a number from 1 up, not '" + value + "'");
        return 0;
    case OPT_CHECK:
        options.repair_check = true;
        return 0;
    case OPT_MAX_CANDIDATES:
        if (!parse_decimal(value, options.repair_candidates) || options.repair_candidates == 0)
            return usage_error("--max-candidates wants a number from 1, not '" + value + "'");
        return 0;
    case OPT_TIME_LIMIT:
        // 86400 seconds are one day, the longest time that can be asked for.
        if (!parse_decimal(value, options.repair_seconds) || options.repair_seconds == 0 ||
            options.repair_seconds > 86400)
            return usage_error("--time-limit wants seconds from 1 to 86400, not '" + value + "'");
        return 0;
    }
    return 0;
}

// Matches whole names only: "--sal" is not taken for "--salvage", though close_option will suggest
// it.
const OptionRule* find_long(const std::string& name)
{
    for (const OptionRule& rule : OPTION_RULES)
        if (name == rule.long_name)
            return &rule;
    return nullptr;
}

// Options without a short form hold 0 in the table, so 0 must not be looked up; take_short_options
// stops at the closing NUL before it could be.
const OptionRule* find_short(char name)
{
    for (const OptionRule& rule : OPTION_RULES)
        if (rule.short_name == name)
            return &rule;
    return nullptr;
}

// The names in file (standard input for "-"), one a line (CR LF or LF) or each
// ended by NUL, after what the command line gave; false with why set otherwise.
bool read_archive_names(const std::string& file, bool null_separated, std::vector<std::string>& names,
                        std::string& why)
{
    // Opened in binary mode, so CR and NUL bytes arrive as they are in the file on every platform.
    FILE* in = file == "-" ? stdin : std::fopen(file.c_str(), "rb");
    if (in == nullptr) {
        why = "can't open " + file + ": " + std::strerror(errno);
        return false;
    }
    const int end = null_separated ? '\0' : '\n';
    std::string name;
    bool failed;
    // c is an int so that EOF stays distinct from a byte of value 0xFF.
    for (int c; (c = std::getc(in)) != EOF;) {
        if (c != end) {
            name += static_cast<char>(c);
            continue;
        }
        // Drops the CR of a CR LF line end, one at most. With NUL as the end a CR belongs to the
        // name and stays.
        if (!null_separated && !name.empty() && name.back() == '\r')
            name.pop_back();
        // Blank lines and doubled NULs give no name.
        if (!name.empty())
            names.push_back(name);
        name.clear();
    }
    // Asked before fclose, after which the stream can no longer be used. getc returns EOF for an
    // error as well as for the end, and only this tells them apart.
    failed = std::ferror(in) != 0;
    // The last name may lack its line end, so what is left gets the same treatment as in the loop.
    if (!null_separated && !name.empty() && name.back() == '\r')
        name.pop_back();
    if (!name.empty())
        names.push_back(name);
    if (in != stdin)
        std::fclose(in);
    if (failed)
        why = "can't read " + file;
    return !failed;
}

// Edits (insertions, deletions, substitutions, swaps of neighbours) from a to b.
size_t edit_distance(const std::string& a, const std::string& b)
{
    // d[i][j] is the distance between the first i characters of a and the first j of b. The first
    // column and row are pure deletions and insertions, which the loops build on.
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); i++)
        d[i][0] = i;
    for (size_t j = 0; j <= b.size(); j++)
        d[0][j] = j;
    for (size_t i = 1; i <= a.size(); i++) {
        for (size_t j = 1; j <= b.size(); j++) {
            // The comparison adds 1 for differing characters and 0 for equal ones, so a match
            // carries the diagonal value on at no cost.
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
            // Two neighbours swapped count as one edit: "lsit" against "list" takes d[1][1] + 1 =
            // 1 at i = j = 3, where two substitutions would make 2.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

// " (did you mean 'X'?)" for the one word within two edits of typed (or a word it
// begins), else nothing.
std::string close_match(const std::string& typed, const std::vector<std::string>& words, const std::string& prefix)
{
    std::string best;
    // Starting at 3 with a strict comparison admits distances up to 2, and of several equally
    // close words it keeps the first.
    size_t best_distance = 3;
    for (const std::string& word : words) {
        size_t distance = edit_distance(typed, word);
        // From three letters on, the beginning of a word counts as one edit: "ext" is four
        // insertions from "extract" but is still suggested.
        if (typed.size() >= 3 && word.compare(0, typed.size(), typed) == 0)
            distance = std::min<size_t>(distance, 1);
        // The distance must also be below the word's length, or a short word would suit any
        // typing: "xy" is two edits from "to", which has only two letters.
        if (distance < best_distance && distance < word.size()) {
            best = word;
            best_distance = distance;
        }
    }
    return best.empty() ? "" : " (did you mean '" + prefix + best + "'?)";
}

std::string close_option(const std::string& name)
{
    std::vector<std::string> words;
    for (const OptionRule& rule : OPTION_RULES)
        words.push_back(rule.long_name);
    // These two have no row in the table, since wants_help_or_version deals with them before
    // options are parsed, but a mistyped "--hlep" should still find its suggestion.
    words.push_back("help");
    words.push_back("version");
    return close_match(name, words, "--");
}

// A long option at argv[*i]; *i moves past a separate value. 0 or a usage status.
int take_long_option(int argc, char** argv, int* i)
{
    std::string argument = argv[*i] + 2;
    // Only the first "=" divides, so --name=a=b gives the value "a=b". Without one, substr takes
    // the whole argument as the name.
    size_t equals = argument.find('=');
    std::string name = argument.substr(0, equals);
    const OptionRule* rule = find_long(name);
    if (rule == nullptr)
        return usage_error("unknown option '--" + name + "'" + close_option(name));
    std::string value;
    if (rule->takes_value) {
        // "--opt=" gives an empty value here and does not reach for the next argument; whether
        // empty is allowed is for apply_option to say.
        if (equals != std::string::npos) {
            value = argument.substr(equals + 1);
        } else if (*i + 1 < argc) {
            // The next argument is taken whatever it looks like, even with a leading dash. Moving
            // *i keeps the caller's loop from reading it again as an operand.
            value = argv[++*i];
        } else {
            return usage_error("option '--" + name + "' wants a value");
        }
    } else if (equals != std::string::npos) {
        // A value given to a plain switch, as in "--json=1", is refused rather than ignored.
        return usage_error("option '--" + name + "' takes no value");
    }
    return apply_option(*rule, "--" + name, value);
}

// Short options at argv[*i], grouped as in -qo DIR; 0 or a usage status.
int take_short_options(int argc, char** argv, int* i)
{
    const char* letters = argv[*i] + 1;
    // Letters without a value are applied one after the other, and the first that takes a value
    // ends the group. In "-qo out", q is applied and o takes "out"; in "-oq" the value of o is
    // "q".
    for (size_t k = 0; letters[k] != '\0'; k++) {
        const OptionRule* rule = find_short(letters[k]);
        std::string shown = std::string("-") + letters[k];
        if (rule == nullptr)
            return usage_error("unknown option '" + shown + "'");
        if (!rule->takes_value) {
            int status = apply_option(*rule, shown, "");
            if (status != 0)
                return status;
            continue;
        }
        std::string value;
        // The rest of the group is the value, with nothing removed: "-l9" gives "9" and "-o=x"
        // gives "=x".
        if (letters[k + 1] != '\0')
            value = letters + k + 1;
        else if (*i + 1 < argc)
            value = argv[++*i];
        else
            return usage_error("option '" + shown + "' wants a value");
        return apply_option(*rule, shown, value);
    }
    // Reached when every letter was a plain switch that apply_option accepted.
    return 0;
}

// Only text is folded, and only A to Z, so tail must be given in lower case: "OUT.TAR" ends with
// ".tar".
bool ends_with_lower(const std::string& text, const char* tail)
{
    const size_t n = std::strlen(tail);
    // Without this the index below would wrap around for a text shorter than tail.
    if (text.size() < n)
        return false;
    for (size_t i = 0; i < n; i++) {
        char c = text[text.size() - n + i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != tail[i])
            return false;
    }
    return true;
}

// convert's format (from OUT's name unless --to gives it) and level; "" or a usage problem.
std::string settle_convert_options(const std::vector<std::string>& operands)
{
    // Called once all arguments are read, because -o, --to and -l may come in any order.
    if (operands.size() != 1)
        return "convert takes one archive";
    const std::string& out = options.convert_output;
    // An empty name means that -o was never given, since apply_option refuses an empty value.
    if (out.empty())
        return "convert wants -o OUT.tar, -o OUT.zip or -o -";
    // A format from --to wins over the name, so "-o x.zip --to=tar" writes a tar. Standard output
    // has no name to go by and therefore needs --to.
    if (options.convert_format == ConvertFormat::FROM_NAME) {
        if (!options.to_stdout && ends_with_lower(out, ".tar"))
            options.convert_format = ConvertFormat::TAR;
        else if (!options.to_stdout && ends_with_lower(out, ".zip"))
            options.convert_format = ConvertFormat::ZIP;
        else
            return "can't tell the format from '" + out + "': give --to=tar or --to=zip";
    }
    // Has to come before the default level is filled in below; after that a tar without -l would
    // look as if it had been given a level.
    if (options.deflate_level >= 0 && options.convert_format != ConvertFormat::ZIP)
        return "-l goes with zip only";
#ifdef VEVTOOL_DEFLATE
    if (options.deflate_level < 0)
        options.deflate_level = DEFAULT_DEFLATE_LEVEL;
#else
    // Without zlib a missing level and -l 0 both end up as 0, which stores the members; any higher
    // level is refused.
    if (options.deflate_level > 0)
        return "this vevtool was built without zlib: zip members can only be stored (-l 0)";
    options.deflate_level = 0;
#endif
    return "";
}

// Looks through the whole command line before anything else is parsed, so "vevtool list --help"
// works without an archive and even beside a wrong option. The first of the two requests wins, and
// *status is set only when the result is true.
bool wants_help_or_version(int argc, char** argv, int* status)
{
    for (int i = 1; i < argc; i++) {
        // After "--" everything is an operand, so a file may be called --help.
        if (std::strcmp(argv[i], "--") == 0)
            break;
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(VEVTOOL_HELP, stdout);
            *status = 0;
            return true;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            bool json = false;
            // --json counts on either side of --version, but not after "--". It is looked up by
            // hand because the options have not been parsed yet.
            for (int k = 1; k < argc && std::strcmp(argv[k], "--") != 0; k++)
                json = json || std::strcmp(argv[k], "--json") == 0;
            if (json) {
                JsonLine line;
                json_begin(line, "version");
                json_text(line, "program", "vevtool");
                json_text(line, "version", VEVTOOL_VERSION);
                json_text(line, "schema_version", RECORDS_SCHEMA_VERSION);
                json_end(line);
                std::fputs(line.text.c_str(), stdout);
            } else
                std::fputs("vevtool " VEVTOOL_VERSION "\n", stdout);
            *status = 0;
            return true;
        }
    }
    return false;
}

}  // namespace

namespace {
// One per thread, so that threads reading different archives can each decode names in their own
// page at the same time.
thread_local bool page_set = false;
// names_page reads it only while page_set is true, so the starting value never decides a page by
// itself.
thread_local CodePage page_here = CodePage::CP437;
}  // namespace

CodePage names_page()
{
    // The page of the innermost NamesPageScope on this thread, or the command line's page when
    // there is none.
    return page_set ? page_here : options.names;
}

// The initializers save the thread's current state before the body replaces it, which is what lets
// scopes be nested.
NamesPageScope::NamesPageScope(CodePage page) : saved_set_(page_set), saved_(page_here)
{
    page_set = true;
    page_here = page;
}

// Puts back both the flag and the page, so leaving an inner scope returns to the outer one's page.
// It must run on the thread that made the scope, since the state belongs to that thread.
NamesPageScope::~NamesPageScope()
{
    page_set = saved_set_;
    page_here = saved_;
}

// Fills options from argv. Returns -1 when the command is to be run, otherwise the status to exit
// with: 0 after --help or --version, the usage status after an error, which has then been printed.
int parse_command_line(int argc, char** argv)
{
    // Starts from the defaults, together with the cleared literal_names, so a second call is not
    // affected by the first.
    options = Options();
    literal_names.clear();
    int status;
    if (wants_help_or_version(argc, argv, &status))
        return status;
    if (argc < 2)
        return usage_error("a command is missing: " + command_list());
    // The command has to be the first argument; an option in front of it is reported as an unknown
    // command, with --help, -h and --version already dealt with above.
    std::string command = argv[1];
    if (command == "list")
        options.command = Command::LIST;
    else if (command == "test")
        options.command = Command::TEST;
    else if (command == "extract")
        options.command = Command::EXTRACT;
    else if (command == "convert")
        options.command = Command::CONVERT;
    else if (command == "scan")
        options.command = Command::SCAN;
    else if (command == "mount")
        options.command = Command::MOUNT;
    else if (command == "repair")
        options.command = Command::REPAIR;
    else
        return usage_error("unknown command '" + command + "' (" + command_list() + ")" +
                           close_match(command, {std::begin(COMMAND_NAMES), std::end(COMMAND_NAMES)}, ""));

    std::vector<std::string> operands;
    bool options_ended = false;
    for (int i = 2; i < argc; i++) {
        const char* argument = argv[i];
        // A lone "-" is an operand, as it stands for standard input, and so is an empty argument.
        // The order of the tests matters: argument[1] is read only when argument[0] is a dash.
        if (options_ended || argument[0] != '-' || argument[1] == '\0') {
            operands.push_back(argument);
        } else if (std::strcmp(argument, "--") == 0) {
            options_ended = true;
        } else {
            // Both functions get the address of i so that they can step over a value given as a
            // separate argument.
            int failed = argument[1] == '-' ? take_long_option(argc, argv, &i) : take_short_options(argc, argv, &i);
            if (failed != 0)
                return failed;
        }
    }
    // Checked after the loop, since --null may stand before --files-from.
    if (options.null_separated && options.files_from.empty())
        return usage_error("--null goes with --files-from");
    if (!options.files_from.empty()) {
        std::string why;
        // The names are added behind the operands of the command line, in the order of the file.
        if (!read_archive_names(options.files_from, options.null_separated, operands, why))
            return usage_error("--files-from: " + why);
    }
    // Comes after --files-from has been read, so a file of names can supply the only archive.
    if (operands.empty())
        return usage_error(options.command == Command::SCAN ? "a file is missing" : "an archive is missing");
    // The main header is either where --offset says or searched for: not both.
    if (options.archive_offset >= 0 && options.search_limit >= 0)
        return usage_error("--offset and --search-limit do not go together");
    // A limit is in force when it is 0 or more; negative means that it was not given.
    if (options.search_limit >= 0 && options.salvage)
        return usage_error("--search-limit does not go with --salvage, which searches the whole file");
    // The archives inside are read from the files extracted.
    if (options.recursive && options.to_stdout)
        return usage_error("--recursive extracts into files: it does not go with -o -");
    if (options.command == Command::REPAIR) {
        if (operands.size() != 1)
            return usage_error("repair takes one archive");
        // --check writes nothing, so it is enough without an output name.
        if (options.repair_output.empty() && !options.repair_check)
            return usage_error("repair wants -o OUT (or --check)");
    }
    if (options.command == Command::MOUNT) {
        if (operands.size() != 2)
            return usage_error("mount wants an archive and a folder");
        // The two operands have fixed places, the archive first and the folder second.
        options.archives.push_back(operands[0]);
        options.mount_point = operands[1];
    } else if (options.command == Command::EXTRACT && options.into_folders) {
        // Every operand an archive, each into a folder of its own.
        if (options.to_stdout)
            return usage_error("--into-folders does not go with -o -");
        options.archives = operands;
        // With --into-folders no operand can be a pattern, so the selection comes from --name
        // alone and every entry is marked literal.
        options.patterns = literal_names;
        options.literal.assign(options.patterns.size(), true);
    } else if (options.command == Command::EXTRACT) {
        // Here only the first operand is an archive, and names added from a file would be taken
        // for patterns.
        if (!options.files_from.empty())
            return usage_error("extract takes --files-from with --into-folders");
        options.archives.push_back(operands[0]);
        // patterns and literal run in parallel, globs first. For the operands A "*.c" with
        // --name=x they become {"*.c", "x"} and {false, true}.
        options.patterns.assign(operands.begin() + 1, operands.end());
        options.literal.assign(options.patterns.size(), false);
        options.patterns.insert(options.patterns.end(), literal_names.begin(), literal_names.end());
        // resize gives true only to the entries it adds, the --name ones, so the assign of false
        // must come before the names are inserted.
        options.literal.resize(options.patterns.size(), true);
    } else if (options.command == Command::CONVERT) {
        const std::string problem = settle_convert_options(operands);
        if (!problem.empty())
            return usage_error(problem);
        options.archives = operands;
    } else {
        options.archives = operands;
    }
    // No exit status is negative, so -1 cannot be mistaken for one.
    return -1;
}
