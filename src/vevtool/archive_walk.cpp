// The walk and the per-member work are routines of their own, so that a mode that
// resynchronises after damage, or works members elsewhere, can take them over.
#include "vevtool/archive_walk.h"

#include <fnmatch.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "app/fatal.h"
#include "archive/field_readers.h"
#include "archive/header_locator.h"
#include "archive/header_record.h"
#include "members/eligibility.h"
#include "members/output_sink.h"
#include "platform/platform.h"
#include "vevtool/code_pages.h"
#include "vevtool/member_output.h"
#include "vevtool/options.h"
#include "vevtool/progress_bar.h"
#include "vevtool/records.h"
#include "vevtool/spool.h"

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
    FILE* file = job.spool_fd >= 0 ? fdopen(dup(job.spool_fd), "rb") : open_file(job.path.c_str(), "rb");
    if (file == nullptr)
        fail_archive(std::string("Can't open: ") + std::strerror(errno));
    struct stat info;
    if (fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode))
        fail_archive("Can't open: is a folder");
    if (fstat(fileno(file), &info) == 0 && !S_ISREG(info.st_mode)) {
        FILE* spool = spool_to_temporary(fileno(file));
        if (spool == nullptr)
            fail_archive(std::string("Can't read file: ") + std::strerror(errno));
        std::fclose(file);
        file = spool;
    }
    protect_from_output(file);
    archive_stream = open_archive_stream(file);
    if (archive_stream == nullptr)
        fail_archive("Out of memory");
}

bool member_selected(const MemberRecord& member)
{
    if (options.patterns.empty() && options.indexes.empty())
        return true;
    bool selected = false;
    std::string path = decode_stored_text(member.name_bytes, options.names);
    std::string bare = decode_stored_text(bare_member_name(), options.names);
    for (size_t i = 0; i < options.patterns.size(); i++) {
        const char* pattern = options.patterns[i].c_str();
        if (fnmatch(pattern, path.c_str(), 0) == 0 || fnmatch(pattern, bare.c_str(), 0) == 0) {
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

}  // namespace

void work_member(int64_t index, int64_t header_offset)
{
    MemberRecord member;
    member.index = index;
    member.header_offset = header_offset;
    member.data_offset = archive_tell(archive_stream);
    member.status = nullptr;
    take_member_header(member);
    switch (options.command) {
    case Command::LIST:
        skip_member_data();
        break;
    case Command::TEST:
        test_one_member(member);
        break;
    case Command::EXTRACT:
        if (!member_selected(member)) {
            skip_member_data();
            return;
        }
        extract_one_member(member);
        break;
    }
    if (member_failed(member))
        tally.failures++;
    emit_member_record(member);
}

namespace {

// With a bar to draw, a child of the worker walks the headers ahead and publishes
// the bytes there are to produce. It reads the same plain file at offsets, which
// never moves the descriptor, writes nothing, and a damaged header ends only it.
pid_t count_work_ahead(WorkerShare* share)
{
    if (!progress_bar_wanted() || archive_stream->descriptor < 0)
        return -1;
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    // The pipes must reach their end when the worker's do; nothing buffered is flushed.
    close(fileno(data_out));
    close(fileno(message_out));
    fatal_reporting = FatalReporting{false, std::fopen("/dev/null", "w"), "", 0};
    output_byte_mirror = nullptr;
    uint64_t total = 0;
    for (int64_t index = 0; load_basic_header(0, archive_stream, "") != 0; index++) {
        MemberRecord member;
        member.index = index;
        take_member_header(member);
        if (options.command != Command::EXTRACT || member_selected(member))
            total += member_header.original_size;
        skip_member_data();
    }
    __atomic_store_n(&share->bytes_total, total, __ATOMIC_RELAXED);
    _exit(0);
}

void stop_counting(pid_t counter)
{
    if (counter <= 0)
        return;
    kill(counter, SIGKILL);
    while (waitpid(counter, nullptr, 0) < 0 && errno == EINTR) {
    }
}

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

}  // namespace

int walk_archive(const ArchiveJob& job, WorkerShare* share)
{
    tally = WalkTally();
    tally.pattern_used.assign(options.patterns.size(), false);
    tally.range_used.assign(options.indexes.size(), false);
    share->header_offset = -1;
    open_archive(job);
    // Only now, with the archive open by the path as given.
    if (!options.output_dir.empty() && chdir(options.output_dir.c_str()) != 0)
        fail_archive("Can't enter " + options.output_dir + ": " + std::strerror(errno));

    int64_t start = locate_header(archive_stream);
    if (start < 0)
        fail_archive("not a VEV archive");
    share->header_offset = start;
    if (load_basic_header(1, archive_stream, job.path.c_str()) == 0)
        fail_archive("Invalid comment header");
    emit_archive_record(job.path, job.position, start);
    pid_t counter = count_work_ahead(share);

    while (true) {
        int64_t header_offset = archive_tell(archive_stream);
        share->header_offset = header_offset;
        if (load_basic_header(0, archive_stream, job.path.c_str()) == 0)
            break;
        work_member(tally.members, header_offset);
        tally.members++;
    }
    emit_end_record(tally.members, tally.failures, archive_tell(archive_stream), archive_size(archive_stream));
    stop_counting(counter);

    int status = tally.failures > 0 ? EXIT_MEMBER_FAILED : EXIT_ALL_DONE;
    if (report_unmatched(job))
        status = EXIT_NOTHING_MATCHED;
    return status;
}
