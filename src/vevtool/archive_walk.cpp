// The walk and the per-member work are routines of their own, so that a mode that
// resynchronises after damage, or works members elsewhere, can take them over.
#include "vevtool/archive_walk.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "app/fatal.h"
#include "archive/field_readers.h"
#include "archive/header_locator.h"
#include "archive/header_record.h"
#include "archive/salvage_walk.h"
#include "members/eligibility.h"
#include "members/output_sink.h"
#include "platform/platform.h"
#include "vevtool/code_pages.h"
#include "vevtool/member_output.h"
#include "vevtool/options.h"
#include "vevtool/helper_processes.h"
#include "vevtool/progress_bar.h"
#include "vevtool/records.h"
#include "vevtool/spool.h"
#include "vevtool/system_services.h"
#include "vevtool/core.h"

namespace {

struct WalkTally {
    int64_t members = 0;
    int64_t failures = 0;
    std::vector<bool> pattern_used;   // per PATTERN: selected a member
    std::vector<bool> range_used;     // per --index range
};

WalkTally tally;

[[noreturn]] void fail_archive(const std::string& message)
{
    fatal_error("%s", message.c_str());
}

// The archive, open for reading, with the archive stream over it.
void open_archive(const ArchiveJob& job)
{
    std::string reason;
    FILE* file = job.spool_fd >= 0 ? fdopen(dup(job.spool_fd), "rb") : open_archive_file(job.path, reason);
    if (file == nullptr)
        fail_archive("Can't open: " + (reason.empty() ? std::string(std::strerror(errno)) : reason));
    if (!reads_regular_file(file)) {
        FILE* spool = spool_to_temporary(fileno(file));
        if (spool == nullptr)
            fail_archive(std::string("Can't read file: ") + std::strerror(errno));
        std::fclose(file);
        file = spool;
    }
    protect_from_output(core->output_guards, file);
    core->archive_stream = open_archive_stream(file);
    if (core->archive_stream == nullptr)
        fail_archive("Out of memory");
}

bool member_selected(const MemberRecord& member)
{
    if (options.patterns.empty() && options.indexes.empty())
        return true;
    bool selected = false;
    std::string path = decode_stored_text(member.name_bytes, options.names);
    std::string bare = decode_stored_text(core->bare_member_name(), options.names);
    for (size_t i = 0; i < options.patterns.size(); i++) {
        const char* pattern = options.patterns[i].c_str();
        if (pattern_matches(pattern, path.c_str()) || pattern_matches(pattern, bare.c_str())) {
            tally.pattern_used[i] = true;
            selected = true;
        }
    }
    for (size_t i = 0; i < options.indexes.size(); i++) {
        uint64_t index = static_cast<uint64_t>(member.index);
        if (index >= options.indexes[i].first && index <= options.indexes[i].last) {
            tally.range_used[i] = true;
            selected = true;
        }
    }
    return selected;
}

// --salvage: the data bytes of the member being worked that the file holds before
// the next header (-1: as its header says), and why they are fewer.
int64_t salvage_data_length = -1;
std::string salvage_cut_reason;

}  // namespace

void work_member(int64_t index, int64_t header_offset)
{
    MemberRecord member;
    member.index = index;
    member.header_offset = header_offset;
    member.data_offset = archive_tell(core->archive_stream);
    member.status = nullptr;
    take_member_header(member);
    if (salvage_data_length >= 0)
        core->member_header.packed_remaining = static_cast<uint32_t>(salvage_data_length);
    switch (options.command) {
    case Command::LIST:
        core->skip_member_data();
        break;
    case Command::TEST:
        test_one_member(member);
        break;
    case Command::EXTRACT:
        if (!member_selected(member)) {
            core->skip_member_data();
            return;
        }
        extract_one_member(member);
        break;
    }
    // Data cut short is never passed off as good, whatever it decodes to.
    if (!salvage_cut_reason.empty() && member.status != nullptr && std::strcmp(member.status, STATUS_OK) == 0) {
        member.status = STATUS_DAMAGED;
        member.reason = salvage_cut_reason;
    }
    if (member_failed(member))
        tally.failures++;
    emit_member_record(member);
}

// With a bar to draw, a helper of the worker walks the headers ahead and publishes
// the bytes there are to produce. It reads the same plain file at offsets, which
// never moves the descriptor, writes nothing, and a damaged header ends only it.
void count_work_ahead(WorkerShare* share)
{
    uint64_t total = 0;
    for (int64_t index = 0; core->load_basic_header(0, core->archive_stream, "") != 0; index++) {
        MemberRecord member;
        member.index = index;
        take_member_header(member);
        if (options.command != Command::EXTRACT || member_selected(member))
            total += core->member_header.original_size;
        core->skip_member_data();
    }
    __atomic_store_n(&share->bytes_total, total, __ATOMIC_RELAXED);
}

namespace {

// Messages for the patterns and ranges that selected nothing; whether there were any.
bool report_unmatched(const ArchiveJob& job)
{
    bool unmatched = false;
    for (size_t i = 0; i < options.patterns.size(); i++) {
        if (!tally.pattern_used[i]) {
            emit_archive_message(job.path, "no member matches '" + options.patterns[i] + "'");
            unmatched = true;
        }
    }
    for (size_t i = 0; i < options.indexes.size(); i++) {
        if (!tally.range_used[i]) {
            emit_archive_message(job.path, "no member has index " + options.indexes[i].text);
            unmatched = true;
        }
    }
    return unmatched;
}

static_assert(sizeof(WorkerShare::member_path) >= OUTPUT_PATH_MIRROR_SIZE, "the path mirror fits");

uint8_t* used_flags(SalvageProgress* progress)
{
    return reinterpret_cast<uint8_t*>(progress + 1);
}

void save_tally(SalvageProgress* progress)
{
    progress->members = tally.members;
    progress->failures = tally.failures;
    uint8_t* flags = used_flags(progress);
    for (bool used : tally.pattern_used)
        *flags++ = used;
    for (bool used : tally.range_used)
        *flags++ = used;
}

void restore_tally(SalvageProgress* progress)
{
    tally.members = progress->members;
    tally.failures = progress->failures;
    const uint8_t* flags = used_flags(progress);
    for (size_t i = 0; i < tally.pattern_used.size(); i++)
        tally.pattern_used[i] = *flags++ != 0;
    for (size_t i = 0; i < tally.range_used.size(); i++)
        tally.range_used[i] = *flags++ != 0;
}

const char* cut_reason(const SalvageMember& m)
{
    if (m.cut_short == DAMAGE_DATA)
        return "data cut short by the next header";
    return m.cut_short == DAMAGE_TRUNCATED ? "file ends in the data" : "";
}

void report_cut_short(const SalvageMember& m, SalvageProgress* progress)
{
    if (m.cut_short == 0)
        return;
    emit_damage_record({m.data_offset, m.data_length, damage_kind_name(m.cut_short), cut_reason(m), true});
    progress->damage_found = true;
}

}  // namespace

void walk_on(SalvageProgress* progress, WorkerShare* share)
{
    restore_tally(progress);
    for (int step; (step = core->salvage_step(&progress->walk, core->archive_stream)) != SALVAGE_END;) {
        if (step == SALVAGE_DAMAGE) {
            const SalvageDamage& d = progress->walk.damage;
            emit_damage_record({d.offset, d.length, damage_kind_name(d.kind), damage_fault_text(d), false});
            progress->damage_found = true;
            continue;
        }
        const SalvageMember& m = progress->walk.member;
        share->header_offset = m.header_offset;
        share->member_path[0] = '\0';
        salvage_data_length = m.data_length;
        salvage_cut_reason = cut_reason(m);
        progress->member_index = tally.members++;
        progress->in_member = true;
        work_member(progress->member_index, m.header_offset);
        progress->in_member = false;
        report_cut_short(m, progress);
        save_tally(progress);
    }
    salvage_data_length = -1;
    salvage_cut_reason.clear();
}

namespace {

// A message or path the child left, without the line end of a message.
std::string share_text(const char* text)
{
    std::string shared(text, strnlen(text, FATAL_MESSAGE_SIZE));
    while (!shared.empty() && (shared.back() == '\n' || shared.back() == '\r'))
        shared.pop_back();
    return shared;
}

// The record of the member whose child ended in a fatal error, and its damage.
void report_damaged_member(SalvageProgress* progress, const WorkerShare* share)
{
    const SalvageMember& m = progress->walk.member;
    archive_seek(core->archive_stream, m.header_offset);
    if (core->read_basic_header(core->archive_stream) != HEADER_READ)
        fail_archive("the archive changed while it was read");
    MemberRecord member;
    member.index = progress->member_index;
    member.header_offset = m.header_offset;
    member.data_offset = m.data_offset;
    take_member_header(member);
    std::string message = share_text(share->fatal_message);
    if (message.empty())
        message = "the decoding process ended without a word";
    member.status = message == WRITE_FAILED_MESSAGE ? STATUS_WRITE_ERROR : STATUS_DAMAGED;
    member.reason = message;
    member.path = share_text(share->member_path);
    emit_member_record(member);
    // The child counted the member and found it selected, but lived not to say so.
    restore_tally(progress);
    tally.members = progress->member_index + 1;
    tally.failures++;
    if (options.command == Command::EXTRACT)
        member_selected(member);
    save_tally(progress);
    progress->damage_found = true;
    progress->in_member = false;
    if (m.cut_short != 0)
        report_cut_short(m, progress);   // says it already
    else if (member.status == STATUS_DAMAGED)
        emit_damage_record({m.data_offset, m.data_length, damage_kind_name(DAMAGE_DATA), message, true});
}

// Test and extract decode: the walk goes on in a helper process, and in a new one
// after each member whose decoding ended its helper.
void walk_on_apart(const ArchiveJob& job, SalvageProgress* progress, WorkerShare* share)
{
    for (;;) {
        std::fflush(nullptr);
        share->fatal_message[0] = '\0';
        int ended = walk_on_in_helper(job, progress, share);
        if (ended == HELPER_NOT_STARTED)
            fail_archive(std::string("Can't start a process: ") + std::strerror(errno));
        if (ended == HELPER_DONE)
            return;
        if (!progress->in_member)
            fail_archive(share_text(share->fatal_message));
        report_damaged_member(progress, share);
    }
}

// The archive walked past damage: members where the headers say they are or
// where the scanner finds them, and every stretch skipped reported.
int salvage_archive(const ArchiveJob& job, WorkerShare* share)
{
    const size_t flags = tally.pattern_used.size() + tally.range_used.size();
    const size_t bytes = sizeof(SalvageProgress) + flags;
    void* shared = share_with_helpers(bytes);
    if (shared == nullptr)
        fail_archive("Out of memory");
    SalvageProgress* progress = new (shared) SalvageProgress{};
    save_tally(progress);
    const int started = core->start_salvage(&progress->walk, core->archive_stream);
    if (started < 0)
        fail_archive("not a VEV archive, nor any part of one");
    if (started == 0)
        core->member_header = MemberHeader{};   // the main header is lost: an archive without name or date
    emit_archive_record(job.path, job.position, progress->walk.main_header_offset);
    if (options.command == Command::LIST)
        walk_on(progress, share);   // nothing is decoded
    else
        walk_on_apart(job, progress, share);
    restore_tally(progress);
    const bool damage_found = progress->damage_found;
    emit_end_record(tally.members, tally.failures, progress->walk.end_offset, progress->walk.file_size);
    unshare_with_helpers(shared, bytes);
    int status = tally.failures > 0 || damage_found ? EXIT_MEMBER_FAILED : EXIT_ALL_DONE;
    if (report_unmatched(job))
        status = EXIT_NOTHING_MATCHED;
    return status;
}

// The walk's start: a fresh tally, the archive open.
void begin_walk(const ArchiveJob& job)
{
    tally = WalkTally();
    tally.pattern_used.assign(options.patterns.size(), false);
    tally.range_used.assign(options.indexes.size(), false);
    open_archive(job);
}

}  // namespace

void resume_walk(const ArchiveJob& job)
{
    begin_walk(job);
    continue_archive_records(job.path);
}

int walk_archive(const ArchiveJob& job, WorkerShare* share)
{
    share->header_offset = -1;
    begin_walk(job);
    // Only now, with the archive open by the path as given.
    if (!options.output_dir.empty() && !enter_folder(options.output_dir))
        fail_archive("Can't enter " + options.output_dir + ": " + std::strerror(errno));
    if (options.salvage)
        return salvage_archive(job, share);

    int64_t start = core->locate_header(core->archive_stream);
    if (start < 0)
        fail_archive("not a VEV archive");
    share->header_offset = start;
    if (core->load_basic_header(1, core->archive_stream, job.path.c_str()) == 0)
        fail_archive("Invalid comment header");
    emit_archive_record(job.path, job.position, start);
    int64_t counter = progress_bar_wanted() && core->archive_stream->descriptor >= 0 ? start_counting(job, share) : -1;

    while (true) {
        int64_t header_offset = archive_tell(core->archive_stream);
        share->header_offset = header_offset;
        if (core->load_basic_header(0, core->archive_stream, job.path.c_str()) == 0)
            break;
        work_member(tally.members, header_offset);
        tally.members++;
    }
    emit_end_record(tally.members, tally.failures, archive_tell(core->archive_stream), archive_size(core->archive_stream));
    stop_counting(counter);

    int status = tally.failures > 0 ? EXIT_MEMBER_FAILED : EXIT_ALL_DONE;
    if (report_unmatched(job))
        status = EXIT_NOTHING_MATCHED;
    return status;
}
