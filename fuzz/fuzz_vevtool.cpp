// vevtool's list, test and extract walks over an arbitrary archive, each with
// JSON records, and again with --salvage. Every record must parse as strict JSON
// with the fields integrators rely on, in archive-member...-end order (damage
// records among the members), and extraction may write nothing beside its folder.
// With --recursive, the records of an archive inside another come between its
// member's and the next, each carrying its chain of containers.
#include <cstring>
#include <set>
#include <stdexcept>
#include <tuple>
#include <vector>

#include "fuzz_common.h"
#include "json_reader.h"
#include "vevtool/code_pages.h"
#include "vevtool/jobs.h"
#include "vevtool/options.h"
#include "vevtool/records.h"

namespace {

struct Walk {
    Command command;
    CodePage names;
    bool to_stdout;    // extract: -o -, else into the current folder
    bool flat;
    Overwrite overwrite;
    bool text_unix;
    bool select;       // extract: a pattern and an index range
    bool salvage;
    bool recursive = false;
};

// Extract twice into the same folder, so that the second run meets the files of the first.
const Walk WALKS[] = {
    {Command::LIST, CodePage::CP437, false, false, Overwrite::NEVER, false, false, false},
    {Command::TEST, CodePage::RAW, false, false, Overwrite::NEVER, false, false, false},
    {Command::EXTRACT, CodePage::CP437, false, false, Overwrite::NEVER, true, false, false},
    {Command::EXTRACT, CodePage::CP866, false, true, Overwrite::RENAME, false, true, false},
    {Command::EXTRACT, CodePage::LATIN1, true, false, Overwrite::ALWAYS, true, true, false},
    {Command::LIST, CodePage::CP437, false, false, Overwrite::NEVER, false, false, true},
    {Command::TEST, CodePage::CP437, false, false, Overwrite::NEVER, false, false, true},
    {Command::EXTRACT, CodePage::CP852, false, false, Overwrite::RENAME, false, true, true},
    {Command::TEST, CodePage::CP437, false, false, Overwrite::NEVER, false, false, false, true},
    {Command::EXTRACT, CodePage::CP437, false, false, Overwrite::RENAME, false, false, true, true},
};

// The fields integrators rely on, by record type.
const std::vector<const char*> ARCHIVE_FIELDS = {"path", "start_offset", "name", "name_bytes", "comment",
                                                 "comment_bytes", "dos_time", "modified", "origin_system", "flags"};
const std::vector<const char*> MEMBER_FIELDS = {
    "index", "name", "name_bytes", "comment", "comment_bytes", "method", "original_size", "packed_size", "crc32",
    "dos_time", "modified", "attributes", "file_type", "text", "origin_system", "flags", "continued",
    "continuation_offset", "header_offset", "data_offset"};
const std::vector<const char*> END_FIELDS = {"members", "errors", "end_offset", "file_size"};
const std::vector<const char*> ERROR_FIELDS = {"path", "offset", "message"};
const std::vector<const char*> DAMAGE_FIELDS = {"offset", "length", "kind", "message"};
const std::vector<const char*> LIMIT_FIELDS = {"path", "limit", "message", "containers"};
const std::set<std::string> STATUSES = {"ok", "crc_error", "unsupported", "refused", "skipped", "write_error",
                                        "damaged"};
const std::set<std::string> DAMAGE_KINDS = {"header", "data", "truncated", "garbage"};

[[noreturn]] void fault(const std::string& what, const std::string& records)
{
    std::fprintf(stderr, "fuzz_vevtool: %s\nrecords:\n%s", what.c_str(), records.c_str());
    std::abort();
}

void require_fields(const vevjson::Value& record, const std::vector<const char*>& fields, const std::string& records)
{
    for (const char* field : fields)
        if (!vevjson::has(record, field))
            fault(std::string("a record lacks ") + field, records);
}

bool is_hex8(const std::string& text)
{
    return text.size() == 8 && text.find_first_not_of("0123456789ABCDEF") == std::string::npos;
}

// The texts as the stored bytes beside them decode in the walk's code page: the
// escaping undone by the reader gives back what the writer was given.
void check_texts(const vevjson::Value& record, const Walk& walk, const std::string& records)
{
    for (const char* key : {"name", "comment"}) {
        std::string bytes = vevjson::from_base64(vevjson::str(record, std::string(key) + "_bytes"));
        if (vevjson::str(record, key) != valid_utf8_text(decode_stored_text(bytes, walk.names)))
            fault(std::string(key) + " is not its stored bytes decoded", records);
    }
}

size_t chain_length(const vevjson::Value& record)
{
    return vevjson::has(record, "containers") ? vevjson::at(record, "containers").items.size() : 0;
}

void check_record_order(const std::vector<vevjson::Value>& parsed, const Walk& walk, const std::string& records)
{
    enum State { START, MEMBERS, DONE } at = START;
    int64_t last_index = -1;
    // The archives that an archive being read lies in: where they stood.
    std::vector<std::pair<State, int64_t>> containers;
    for (const vevjson::Value& record : parsed) {
        const std::string type = vevjson::str(record, "type");
        if (chain_length(record) != containers.size() && !(type == "archive" && at == MEMBERS) && type != "limit")
            fault("a record's containers are not the archives it lies in", records);
        if (type == "archive" && at == MEMBERS && walk.recursive && chain_length(record) == containers.size() + 1) {
            containers.emplace_back(at, last_index);
            at = START;
            last_index = -1;
        }
        if (type == "limit" && walk.recursive && at != START) {
            require_fields(record, LIMIT_FIELDS, records);
            const size_t chain = chain_length(record);
            if (chain == containers.size() + 1 && at == MEMBERS)
                continue;   // an archive inside that was not read
            if (chain != containers.size() || chain == 0)
                fault("a limit record out of place", records);
            at = DONE;
        } else if (type == "error") {
            require_fields(record, ERROR_FIELDS, records);
            at = DONE;
        } else if (type == "archive" && at == START) {
            require_fields(record, ARCHIVE_FIELDS, records);
            check_texts(record, walk, records);
            at = MEMBERS;
        } else if (type == "member" && at == MEMBERS) {
            require_fields(record, MEMBER_FIELDS, records);
            int64_t index = vevjson::num(record, "index");
            bool every_member = walk.command != Command::EXTRACT || !walk.select;
            if (every_member ? index != last_index + 1 : index <= last_index)
                fault("member indexes out of order", records);
            last_index = index;
            if (!is_hex8(vevjson::str(record, "crc32")))
                fault("crc32 is not eight upper-case hex digits", records);
            if (vevjson::flag(record, "continued") == vevjson::is_null(record, "continuation_offset"))
                fault("continuation_offset disagrees with continued", records);
            check_texts(record, walk, records);
            if (walk.command != Command::LIST && STATUSES.count(vevjson::str(record, "status")) == 0)
                fault("unknown status", records);
            if (walk.command == Command::EXTRACT && !vevjson::has(record, "path"))
                fault("an extract record lacks path", records);
        } else if (type == "damage" && at == MEMBERS && walk.salvage) {
            require_fields(record, DAMAGE_FIELDS, records);
            if (vevjson::num(record, "offset") < 0 || vevjson::num(record, "length") < 0 ||
                DAMAGE_KINDS.count(vevjson::str(record, "kind")) == 0)
                fault("a damage record out of bounds or of no kind", records);
        } else if (type == "end" && at == MEMBERS) {
            require_fields(record, END_FIELDS, records);
            // --salvage: another archive joined to this one has records of its own.
            const bool another = vevjson::has(record, "archive_follows") && walk.salvage;
            at = another ? START : DONE;
            last_index = -1;
        } else {
            fault("record of type " + type + " out of place", records);
        }
        if (at == DONE && !containers.empty()) {
            std::tie(at, last_index) = containers.back();
            containers.pop_back();
        }
    }
    if (at != DONE || !containers.empty())
        fault("the records end before an end or error record", records);
}

// The records of one walk: strict JSON, the fields of their type, in order.
void check_records(const std::string& records, const Walk& walk)
{
    try {
        check_record_order(vevjson::parse_lines(records), walk, records);
    } catch (const std::runtime_error& failure) {
        fault(failure.what(), records);   // not JSON, or a field of the wrong kind
    }
}

void take_record(void* context, int channel, const std::string& text)
{
    if (channel == DATA_CHANNEL)
        static_cast<std::string*>(context)->append(text);
}

// One run over the archive as vevtool makes it, with its records captured.
std::string run_walk(const std::string& archive, const Walk& walk)
{
    options = Options();
    options.command = walk.command;
    options.json = true;
    options.names = walk.names;
    options.to_stdout = walk.to_stdout;
    options.flat = walk.flat;
    options.overwrite = walk.overwrite;
    options.text_unix = walk.text_unix;
    options.salvage = walk.salvage;
    options.recursive = walk.recursive;
    options.jobs = 2;   // the commit in order, and the walk that goes on where a decoder stopped
    options.archives = {archive};
    if (walk.select) {
        options.patterns = {"*.*"};
        options.literal = {false};
        options.indexes = {IndexRange{1, 3, "1-3"}};
    }
    std::string records;
    RecordTarget target{&records, take_record, FUZZ_DECODED_SIZE_LIMIT};
    run_archives_into(target);
    return records;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzing::write_archive(fuzzing::work_dir() + "/X.vev", data, size);
    fuzzing::make_extraction_folder();
    {
        fuzzing::CurrentDirectory here(fuzzing::work_dir() + "/out");
        for (const Walk& walk : WALKS)
            check_records(run_walk("../X.vev", walk), walk);
    }
    fuzzing::check_nothing_outside();
    return 0;
}
