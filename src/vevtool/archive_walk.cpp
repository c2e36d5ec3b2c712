// The walk keeps its place in the run's record (walk_position, next_index, the
// salvage walk), so that any thread may take it on, a step at a time.
#include "vevtool/archive_walk.h"

#include <cerrno>
#include <cstring>

#include "archive/header_locator.h"
#include "archive/header_record.h"
#include "archive/header_scanner.h"
#include "members/eligibility.h"
#include "vevtool/code_pages.h"
#include "vevtool/options.h"
#include "vevtool/spool.h"
#include "vevtool/system_services.h"

namespace {

// --ignore-case: letters of ASCII, Latin-1, Greek and Cyrillic in small letters.
std::string folded(const std::string& text)
{
    if (!options.ignore_case)
        return text;
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 'A' && c <= 'Z') {
            out += static_cast<char>(c + 32);
            continue;
        }
        const unsigned char next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        const uint32_t point = ((c & 0x1F) << 6) | (next & 0x3F);
        const bool pair = c >= 0xC2 && c <= 0xDF && (next & 0xC0) == 0x80;
        uint32_t lower = point;
        if (pair && ((point >= 0xC0 && point <= 0xDE && point != 0xD7) || (point >= 0x391 && point <= 0x3A9) ||
                     (point >= 0x410 && point <= 0x42F)))
            lower = point + 0x20;
        else if (pair && point >= 0x400 && point <= 0x40F)
            lower = point + 0x50;
        if (!pair || lower == point) {
            out += text[i];
            continue;
        }
        append_utf8(out, lower);
        i++;
    }
    return out;
}

bool matches(size_t pattern, const std::string& path, const std::string& bare)
{
    const std::string given = folded(options.patterns[pattern]);
    if (options.literal[pattern])
        return given == path;   // --name: the stored path, taken as it stands
    return pattern_matches(given.c_str(), path.c_str()) || pattern_matches(given.c_str(), bare.c_str());
}

// The selection of extract: which patterns, names and ranges pick the member, and
// whether an --exclude leaves it out. They pick members of the archives named;
// those inside are read whole.
void select_member(const Reader& reader, const ArchiveRun& run, WalkItem& item)
{
    if (options.command != Command::EXTRACT ||
        (options.patterns.empty() && options.indexes.empty() && options.excludes.empty()) || run.container != nullptr)
        return;
    const std::string path = folded(decode_stored_text(item.record.name_bytes, names_page()));
    const std::string bare = folded(decode_stored_text(reader.bare_member_name(), names_page()));
    for (size_t i = 0; i < options.patterns.size(); i++) {
        if (matches(i, path, bare))
            item.patterns_hit.push_back(i);
    }
    const uint64_t index = static_cast<uint64_t>(item.record.index);
    for (size_t i = 0; i < options.indexes.size(); i++) {
        if (index >= options.indexes[i].first && index <= options.indexes[i].last)
            item.ranges_hit.push_back(i);
    }
    item.selected = (options.patterns.empty() && options.indexes.empty()) || !item.patterns_hit.empty() ||
                    !item.ranges_hit.empty();
    for (const std::string& exclude : options.excludes) {
        const std::string pattern = folded(exclude);
        if (pattern_matches(pattern.c_str(), path.c_str()) || pattern_matches(pattern.c_str(), bare.c_str()))
            item.selected = false;
    }
}

ItemPointer fatal_item(int64_t offset, const std::string& message)
{
    ItemPointer item = std::make_shared<WalkItem>();
    item->kind = ItemKind::FATAL;
    item->fatal_offset = offset;
    item->fatal_message = message;
    return item;
}

// The member whose header the reader holds, its data at the stream's position.
ItemPointer member_item(Reader& reader, ArchiveRun& run, int64_t header_offset)
{
    ItemPointer item = std::make_shared<WalkItem>();
    MemberRecord& record = item->record;
    record.index = run.next_index++;
    record.header_offset = header_offset;
    record.data_offset = archive_tell(reader.archive_stream);
    take_member_header(record, reader.member_header);
    record.name_bytes = reader.stored_member_name();
    item->name_cut = record.name_bytes.size() >= static_cast<size_t>(MAX_NAME_SIZE);
    item->names = run.names;
    select_member(reader, run, *item);
    // A listing decodes its members only to look for archives inside.
    const bool worked = (options.command != Command::LIST || options.recursive) && item->selected;
    if (worked) {
        item->header.reset(new MemberHeader(reader.member_header));
        item->work = Work::WAITING;
        item->outcome.base_folder = run.folder;
        const bool continued = (reader.member_header.archive_flags & FLAG_CONTINUED) != 0;
        // Bytes for standard output, and a part that goes on in a file an earlier
        // member made, come in archive order.
        item->serial = options.command == Command::EXTRACT && (options.to_stdout || continued);
    }
    return item;
}

// A label is the volume's name, so it goes with the archive's record: read from
// the first member's header, which the walk then reads again as a member.
void peek_volume_label(Reader& reader, ArchiveRun& run, ArchiveHead& head)
{
    try {
        if (reader.load_basic_header(0, reader.archive_stream, run.path.c_str()) != 0 &&
            reader.member_header.file_type == FILE_TYPE_VOLUME_LABEL) {
            head.has_volume_label = true;
            head.volume_label_bytes = reader.member_header.member_name;
        }
    } catch (const FatalError&) {
        // The walk meets the same header and reports it.
    }
    archive_seek(reader.archive_stream, run.walk_position);
}

// --names=auto: the page guessed from the texts of the archive's first headers,
// read ahead and read again by the walk. A damaged header ends what it reads.
void guess_names(Reader& reader, ArchiveRun& run, ArchiveHead& head)
{
    constexpr int HEADERS_READ = 4096;
    std::vector<std::string> texts = {head.name_bytes, head.comment_bytes};
    if (!options.salvage) {
        try {
            for (int i = 0; i < HEADERS_READ; i++) {
                if (reader.load_basic_header(0, reader.archive_stream, run.path.c_str()) == 0)
                    break;
                texts.push_back(reader.member_header.member_name);
                texts.push_back(reader.member_header.member_comment);
                reader.skip_member_data();
            }
        } catch (const FatalError&) {
            // What was read so far is what the guess has.
        }
        archive_seek(reader.archive_stream, run.walk_position);
    }
    const CodePageGuess guess = guess_code_page(texts);
    if (guess.guessed) {
        run.names = guess.page;
        head.code_page_confidence = guess.confidence;
    }
    head.code_page = run.names;
}

void start_walk(Reader& reader, ArchiveRun& run, std::vector<ItemPointer>& made)
{
    run.walk_started = true;
    // --offset and --search-limit tell of the archives named; one inside another
    // was found by the usual search.
    const bool named = run.container == nullptr;
    const int64_t offset = named ? options.archive_offset : -1;
    ItemPointer head = std::make_shared<WalkItem>();
    head->kind = ItemKind::HEAD;
    if (options.salvage) {
        const int64_t from = offset > 0 ? offset : 0;
        const int started = reader.start_salvage_at(&run.salvage, reader.archive_stream, from);
        if (started < 0) {
            made.push_back(fatal_item(-1, "not a VEV archive, nor any part of one"));
            return;
        }
        if (started == 0)
            reader.member_header = MemberHeader{};   // the main header is lost: an archive without name or date
        take_archive_head(head->head, reader.member_header, run.salvage.main_header_offset);
        head->head.code_page = run.names;
        if (options.names_auto)
            guess_names(reader, run, head->head);
        made.push_back(head);
        return;
    }
    int64_t start = offset;
    if (start >= 0) {
        if (start >= archive_size(reader.archive_stream)) {
            made.push_back(fatal_item(start, "past the end of the file"));
            return;
        }
        archive_seek(reader.archive_stream, start);
        const uint8_t* at = nullptr;
        if (view_basic_header(reader.archive_stream, &at) == HEADER_BAD_SIGNATURE) {
            made.push_back(fatal_item(start, "not a VEV archive header"));
            return;
        }
        archive_seek(reader.archive_stream, start);
    } else {
        const int64_t limit = named && options.search_limit >= 0 ? options.search_limit : HEADER_SCAN_LIMIT;
        start = reader.locate_header(reader.archive_stream, limit);
        if (start < 0) {
            made.push_back(fatal_item(-1, "not a VEV archive"));
            return;
        }
    }
    try {
        if (reader.load_basic_header(1, reader.archive_stream, run.path.c_str()) == 0) {
            made.push_back(fatal_item(start, "Invalid comment header"));
            return;
        }
    } catch (const FatalError& error) {
        made.push_back(fatal_item(start, fatal_text(error)));
        return;
    }
    take_archive_head(head->head, reader.member_header, start);
    head->head.code_page = run.names;
    run.walk_position = archive_tell(reader.archive_stream);
    peek_volume_label(reader, run, head->head);
    if (options.names_auto)
        guess_names(reader, run, head->head);
    made.push_back(head);
}

void salvage_step(Reader& reader, ArchiveRun& run, std::vector<ItemPointer>& made)
{
    SalvageWalk& walk = run.salvage;
    const int step = reader.salvage_step(&walk, reader.archive_stream);
    if (step == SALVAGE_END) {
        ItemPointer end = std::make_shared<WalkItem>();
        end->kind = ItemKind::END;
        end->end_offset = walk.end_offset;
        end->file_size = walk.file_size;
        made.push_back(end);
        // Archives joined one after another: each its own records, its main header no member.
        const int64_t next = walk.next_archive;
        if (next >= 0 && reader.start_salvage_at(&walk, reader.archive_stream, next) > 0) {
            end->archive_follows = true;
            run.next_index = 0;
            ItemPointer head = std::make_shared<WalkItem>();
            head->kind = ItemKind::HEAD;
            take_archive_head(head->head, reader.member_header, walk.main_header_offset);
            head->head.code_page = run.names;
            made.push_back(head);
        }
        return;
    }
    if (step == SALVAGE_DAMAGE) {
        const SalvageDamage& d = walk.damage;
        ItemPointer damage = std::make_shared<WalkItem>();
        damage->kind = ItemKind::DAMAGE;
        damage->damage = DamageRecord{d.offset, d.length, damage_kind_name(d.kind), damage_fault_text(d), false};
        made.push_back(damage);
        return;
    }
    const SalvageMember& m = walk.member;
    ItemPointer item = member_item(reader, run, m.header_offset);
    if (m.inside_previous)
        item->record.found_inside = item->record.index - 1;
    item->data_length = m.data_length;
    item->cut_short = m.cut_short;
    if (item->header)
        item->header->packed_remaining = static_cast<uint32_t>(m.data_length);
    made.push_back(item);
}

}  // namespace

std::string fatal_text(const FatalError& error)
{
    std::string text = error.message();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

bool open_run_archive(ArchiveRun& run, std::string& message, bool& run_out_of_descriptors)
{
    run_out_of_descriptors = false;
    std::string reason;
    FILE* file = nullptr;
    if (run.path == "-") {
        file = duplicate_standard_input_spool(message);
    } else {
        file = open_archive_file(run.open_path, reason);
        if (file == nullptr) {
            run_out_of_descriptors = errno == EMFILE || errno == ENFILE;
            message = "Can't open: " + reason;
        } else if (!reads_regular_file(file)) {
            FILE* spool = spool_to_temporary(fileno(file), options.spool_limit, message);
            std::fclose(file);
            file = spool;
        }
    }
    if (file == nullptr)
        return false;
    run.file = file;
    return true;
}

void walk_step(Reader& reader, ArchiveRun& run, std::vector<ItemPointer>& made)
{
    if (!run.walk_started) {
        try {
            start_walk(reader, run, made);
        } catch (const FatalError& error) {
            made.push_back(fatal_item(-1, fatal_text(error)));
        }
        return;
    }
    NamesPageScope names(run.names);
    if (options.salvage) {
        try {
            salvage_step(reader, run, made);
        } catch (const FatalError& error) {
            made.push_back(fatal_item(-1, fatal_text(error)));
        }
        return;
    }
    const int64_t header_offset = run.walk_position;
    archive_seek(reader.archive_stream, header_offset);
    try {
        if (reader.load_basic_header(0, reader.archive_stream, run.path.c_str()) == 0) {
            ItemPointer end = std::make_shared<WalkItem>();
            end->kind = ItemKind::END;
            end->end_offset = archive_tell(reader.archive_stream);
            end->file_size = archive_size(reader.archive_stream);
            made.push_back(end);
            return;
        }
    } catch (const FatalError& error) {
        ItemPointer fatal = fatal_item(header_offset, fatal_text(error));
        // Worth a word when a salvage would find a member past the damage.
        const int64_t size = archive_size(reader.archive_stream);
        const int64_t next = find_next_header(reader.archive_stream, header_offset + 1);
        fatal->salvage_may_help = next >= 0 && (size < 0 || next + 4 < size);
        made.push_back(fatal);
        return;
    }
    ItemPointer item = member_item(reader, run, header_offset);
    item->expected_end = item->record.data_offset + reader.member_header.packed_remaining;
    made.push_back(item);
    reader.skip_member_data();
    run.walk_position = archive_tell(reader.archive_stream);
}
