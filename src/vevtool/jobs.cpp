// The threads take tasks in archive order: the walk of an archive's headers
// first, then its members, each worked by a reader of the thread's own over the
// archive. The main thread commits: it takes each archive's items in order,
// places the members' files, and writes the records; nothing is shown or placed
// out of order, and a member whose decoder stopped elsewhere than its walk
// assumed sends the walk on from there, as a walk that decodes as it goes would
// go. A stopping signal, a reader of standard output that leaves, or a failed
// write of standard output ends the run from the main thread, which removes
// every temporary file first.
#include "vevtool/jobs.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <tuple>
#include <vector>

#include "app/process_guards.h"
#include "archive/crc32.h"
#include "archive/header_scanner.h"
#include "archive/vev_format.h"
#include "vevtool/archive_walk.h"
#include "vevtool/code_pages.h"
#include "vevtool/convert.h"
#include "vevtool/json_writer.h"
#include "vevtool/member_output.h"
#include "vevtool/mount.h"
#include "vevtool/options.h"
#include "vevtool/output_files.h"
#include "vevtool/progress_bar.h"
#include "vevtool/records.h"
#include "vevtool/repair.h"
#include "vevtool/run_state.h"
#include "vevtool/scan.h"
#include "vevtool/system_services.h"

namespace {

constexpr auto IDLE_WAIT = std::chrono::milliseconds(20);
constexpr auto PROGRESS_EVERY = std::chrono::milliseconds(100);
constexpr int STALLED_WRITE_WAITS = 100;   // of IDLE_WAIT: two seconds
constexpr size_t WALK_BATCH = 64;       // items found per hold of the lock, at most
constexpr size_t ITEMS_AHEAD = 1024;    // found and not yet committed, per archive
constexpr size_t MEMBERS_PER_BATCH = 8;
constexpr size_t WALK_READ_SIZE = 64 << 10;
constexpr uint64_t BYTES_PER_BATCH = 1 << 17;   // of packed data: half the stream's buffer
// Descriptors a thread may hold at once (its output file, a folder, a text's
// spool) and an archive (its file), with some for the process itself.
constexpr unsigned DESCRIPTORS_PER_THREAD = 4;
constexpr unsigned DESCRIPTORS_PER_ARCHIVE = 2;
constexpr unsigned DESCRIPTORS_KEPT = 8;

struct Task {
    ArchiveRun* run;
    ItemPointer item;   // null: the walk
};
// Archive of the command line, the archives inside it deepest first, then the
// walk before the members, then the members in order.
using TaskKey = std::tuple<int, int, uint64_t, uint64_t>;

// A line of its own for each thread's counter, which its reader updates after every block.
struct alignas(64) ThreadCount {
    uint64_t bytes = 0;
};

struct ThreadReader {
    std::unique_ptr<Reader> reader;
    ArchiveStream* stream = nullptr;   // the reader's, over the bound archive
    ArchiveRun* bound = nullptr;
    ~ThreadReader()
    {
        if (stream != nullptr)
            close_archive_stream(stream);
    }
};

struct RunState {
    std::mutex lock;
    std::condition_variable work_ready;   // for the threads
    std::condition_variable news;         // for the main thread
    std::map<TaskKey, Task> tasks;
    bool threads_stop = false;
    std::vector<std::unique_ptr<ArchiveRun>> archives;
    std::vector<std::unique_ptr<ArchiveRun>> inner_archives;   // --recursive: found in members
    std::vector<ArchiveRun*> inner_open;   // of them, those whose file may still be open
    uint64_t inner_bytes = 0;   // their members' bytes, committed
    size_t turn = 0;   // the archive being committed
    size_t next_admitted = 0;
    unsigned active = 0;
    unsigned active_limit = 1;
    size_t work_ahead = 8;   // members worked or waiting, uncommitted, per archive
    std::unique_ptr<ThreadCount[]> bytes_done;   // per thread
    // The records of what was committed, made and written in order by the thread
    // that writes, without the lock: formatting is most of a commit's cost.
    std::vector<std::function<void()>> deferred;
    OutputPieces formatted;  // the writer's alone
    std::atomic<int> status{EXIT_ALL_DONE};
    const RecordTarget* target = nullptr;   // null: the standard streams
    std::string enter_failure;   // the output folder could not be entered
    bool output_closed = false;  // -o -: standard output lost its reader
    bool writing = false;        // a thread writes pieces or draws the bar, without the lock
    size_t thread_count = 1;     // the threads the run may have
    std::vector<std::thread> pool;   // those it has: started as work appears
    std::thread::id main_thread;
    std::vector<ArchiveStream*> spare_streams;   // walk streams of archives that are done
    std::atomic<size_t> queued_members{0};   // read by the walk without the lock
    unsigned idle_threads = 0;
    bool stopping_run = false;   // the main thread ends the run: nobody else commits or writes   // waiting for work: only then is a wake worth its system call
    // The archives' sizes, for progress measured in archive bytes.
    std::vector<int64_t> sizes;
    int64_t bytes_total = 0;
    int64_t bytes_finished = 0;   // of the archives already committed
};

RunState* state = nullptr;

TaskKey walk_key(const ArchiveRun& run)
{
    return TaskKey{run.root->position, -static_cast<int>(run.depth), run.serial, 0};
}

TaskKey member_key(const ArchiveRun& run, const WalkItem& item)
{
    return TaskKey{run.root->position, -static_cast<int>(run.depth), run.serial, item.sequence};
}

// The limit that an archive inside another passes with a member of bytes more,
// by what the commit has counted; null for none. What is counted only grows, so a
// limit passed before the member's turn is passed at its turn too.
const char* limit_passed(const ArchiveRun& run, uint64_t bytes)
{
    if (run.container == nullptr)
        return nullptr;
    if (state->inner_bytes + bytes > options.bytes_limit)
        return "bytes";
    const ArchiveRun& root = *run.root;
    if (root.file_size >= 0) {
        const uint64_t size = static_cast<uint64_t>(root.file_size);
        const uint64_t most = size > UINT64_MAX / options.ratio_limit ? UINT64_MAX : size * options.ratio_limit;
        if (root.inner_bytes + bytes > most)
            return "ratio";
    }
    return nullptr;
}

void enqueue_walk(ArchiveRun& run)
{
    if (run.walk_queued || run.walk_running || run.done)
        return;
    run.walk_queued = true;
    run.walk_paused = false;
    state->tasks.emplace(walk_key(run), Task{&run, nullptr});
    if (state->idle_threads > 0)
        state->work_ready.notify_one();
}

void enqueue_member(ArchiveRun& run, const ItemPointer& item)
{
    item->work = Work::QUEUED;
    state->tasks.emplace(member_key(run, *item), Task{&run, item});
    state->queued_members++;
    if (state->idle_threads > 0)
        state->work_ready.notify_one();
}

// Under the lock. The thread's stream is made once and pointed at each archive in
// turn: a buffer freed and made again for every archive costs page faults.
void bind(ThreadReader& thread, ArchiveRun* run)
{
    if (thread.bound == run)
        return;
    Reader& reader = *thread.reader;
    if (thread.bound != nullptr) {
        thread.bound->readers--;
        thread.bound = nullptr;
    }
    if (run == nullptr || run->file == nullptr)
        return;
    if (thread.stream == nullptr) {
        thread.stream = open_archive_descriptor(fileno(run->file));
        if (thread.stream == nullptr)
            throw std::bad_alloc();
    } else {
        reopen_archive_descriptor(thread.stream, fileno(run->file));
    }
    reader.archive_stream = thread.stream;
    reader.output_guards = run->guards;
    run->readers++;
    thread.bound = run;
}

// The member's work, in a thread, without the lock.
void work_member(Reader& reader, WalkItem& item)
{
    MemberOutcome& outcome = item.outcome;
    NamesPageScope names(item.names);
    if (item.name_cut)
        outcome.long_name = item.record.name_bytes;
    reader.member_header = *item.header;
    archive_seek(reader.archive_stream, item.record.data_offset);
    // Each member starts from a fresh decoder's tables, so that a damaged member
    // decodes the same whatever the thread decoded before it; a stored one has none.
    if (item.header->method != 0)
        reader.clear_code_tables();
    try {
        if (options.command == Command::CONVERT)
            convert_member(reader, outcome);
        else if (options.recursive && options.command != Command::EXTRACT)
            test_member_keeping_archive(reader, outcome);
        else if (options.command == Command::TEST)
            test_member(reader, outcome);
        else if (options.to_stdout)
            extract_member_to_stdout(reader, outcome);
        else if ((item.header->archive_flags & FLAG_CONTINUED) != 0)
            extract_continued_member(reader, outcome);
        else
            extract_member(reader, outcome);
    } catch (const FatalError& error) {
        outcome.fatal = true;
        outcome.error = error;
        // Damage that ends the archive without --salvage: whether a salvage would
        // find a member past it, from the file alone, whatever the walk has read.
        if (!options.salvage && fatal_text(error) != WRITE_FAILED_MESSAGE) {
            const int64_t stopped_at = archive_tell(reader.archive_stream);
            const int64_t size = archive_size(reader.archive_stream);
            const int64_t next = find_next_header(reader.archive_stream, item.record.header_offset + 1);
            outcome.salvage_may_help = next >= 0 && (size < 0 || next + 4 < size);
            archive_seek(reader.archive_stream, stopped_at);
        }
    }
    reader.output_stream = nullptr;
    outcome.end_position = archive_tell(reader.archive_stream);
}

void thread_main(size_t number);

// Another thread, when work waits that no idle thread takes: a small archive
// never pays for threads it has no work for. Only a thread of the pool starts one,
// so that it begins with the stopping signals held, as its starter has them.
void add_thread_for_work()
{
    if (state->threads_stop || std::this_thread::get_id() == state->main_thread || state->pool.size() >= state->thread_count ||
        state->tasks.size() <= state->idle_threads)
        return;
    try {
        state->pool.emplace_back(thread_main, state->pool.size());
    } catch (const std::system_error&) {
        state->thread_count = state->pool.size();   // the threads there are will do
    }
}

// The end of the file's last archive, or a fatal error: nothing follows.
bool ends_the_walk(const WalkItem& item)
{
    return (item.kind == ItemKind::END && !item.archive_follows) || item.kind == ItemKind::FATAL;
}

void publish_walk_items(ArchiveRun& run, std::vector<ItemPointer>& made)
{
    for (ItemPointer& item : made) {
        item->sequence = ++run.next_sequence;
        if (item->work == Work::WAITING) {
            run.work_items++;
            if (!item->serial)
                enqueue_member(run, item);
        }
        const bool last = ends_the_walk(*item);
        run.items.push_back(std::move(item));
        if (last)
            run.walk_finished = true;
    }
    made.clear();
    add_thread_for_work();
}

void advance(std::unique_lock<std::mutex>& hold);

// The walk's task: steps until the walk ends or has gone far enough ahead of the
// commit. Entered and left with the lock held.
void walk_archive(ThreadReader& thread, ArchiveRun& run, std::unique_lock<std::mutex>& hold)
{
    if (run.done)
        return;
    if (run.file == nullptr) {
        std::string reason;
        bool out_of_descriptors = false;
        hold.unlock();
        const bool opened = open_run_archive(run, reason, out_of_descriptors);
        hold.lock();
        if (!opened) {
            // Another archive's descriptors come back when it ends; the turn's cannot wait.
            if (out_of_descriptors && state->turn != static_cast<size_t>(run.position)) {
                run.waiting_for_descriptor = true;
                return;
            }
            std::vector<ItemPointer> made(1, std::make_shared<WalkItem>());
            made[0]->kind = ItemKind::FATAL;
            made[0]->fatal_message = reason;
            publish_walk_items(run, made);
            return;
        }
        // An archive inside another has its root's guards from the start.
        if (run.container == nullptr) {
            protect_from_output(run.guards, run.file);
            guard_standard_error(run.guards);
        }
    }
    bind(thread, &run);
    Reader& reader = *thread.reader;
    // The walk reads far ahead of the members: a stream of its own keeps it from
    // taking the buffer of a thread away from the members near it.
    if (run.walk_stream == nullptr) {
        if (!state->spare_streams.empty()) {
            run.walk_stream = state->spare_streams.back();
            state->spare_streams.pop_back();
            reopen_archive_descriptor(run.walk_stream, fileno(run.file));
        } else {
            run.walk_stream = open_archive_descriptor(fileno(run.file));
            if (run.walk_stream == nullptr)
                throw std::bad_alloc();
        }
    }
    struct StreamSwap {
        Reader& reader;
        ArchiveStream* kept;
        ~StreamSwap() { reader.archive_stream = kept; }
    } swap{reader, reader.archive_stream};
    reader.archive_stream = run.walk_stream;
    // The walk reads headers: smaller reads than the members' data take, and no
    // second reading of all of it. A salvage scans, with whole buffers.
    if (!options.salvage)
        run.walk_stream->refill_size = WALK_READ_SIZE;
    if (run.file_size < 0)
        run.file_size = archive_size(run.walk_stream);
    std::vector<ItemPointer> made;
    for (;;) {
        if (run.done)
            return;
        if (run.restart) {
            run.walk_position = run.restart_position;
            run.next_index = run.restart_index;
            run.restart = false;
            run.walk_finished = false;
        }
        if (run.walk_finished)
            return;
        if (run.work_items >= state->work_ahead || run.items.size() >= ITEMS_AHEAD) {
            run.walk_paused = true;
            return;
        }
        hold.unlock();
        bool ended = false;
        size_t work_found = 0;
        while (made.size() < WALK_BATCH && !ended) {
            walk_step(reader, run, made);
            ended = ends_the_walk(*made.back());
            // Work found goes to the threads soon when they are running short, a few
            // members at a time, so that the lock is not taken for each.
            if (made.back()->work == Work::WAITING) {
                work_found++;
                const bool short_of_work = state->queued_members.load(std::memory_order_relaxed) < 2 * state->thread_count;
                if (short_of_work && work_found >= state->thread_count)
                    break;
            }
        }
        hold.lock();
        if (run.done)
            return;   // the commit ended the archive meanwhile
        if (run.restart) {
            made.clear();   // found past a member that ended elsewhere: not wanted
            continue;
        }
        publish_walk_items(run, made);
        // The threads that work the members commit them; a listing has only this one.
        if (options.command == Command::LIST || run.walk_finished)
            advance(hold);
    }
}

// One task from the queue, run; entered and left with the lock held. False when there was none.
bool run_one_task(ThreadReader& thread, std::unique_lock<std::mutex>& hold)
{
    if (state->tasks.empty())
        return false;
    auto first = state->tasks.begin();
    Task task = first->second;
    state->tasks.erase(first);
    ArchiveRun& run = *task.run;
    if (task.item == nullptr) {
        run.walk_queued = false;
        run.walk_running = true;
        walk_archive(thread, run, hold);
        run.walk_running = false;
        advance(hold);
        return true;
    }
    // Members that follow each other in the archive go to one thread together while
    // the others have enough: its buffer holds their data at once, read once.
    state->queued_members--;
    std::vector<ItemPointer> batch(1, task.item);
    uint64_t packed = task.item->record.header.packed_remaining;
    while (batch.size() < MEMBERS_PER_BATCH && packed < BYTES_PER_BATCH && !state->tasks.empty() &&
           state->tasks.size() > state->thread_count / 2) {
        auto next = state->tasks.begin();
        if (next->second.run != &run || next->second.item == nullptr || next->second.item->serial)
            break;
        batch.push_back(next->second.item);
        packed += next->second.item->record.header.packed_remaining;
        state->tasks.erase(next);
        state->queued_members--;
    }
    for (ItemPointer& item : batch) {
        item->work = Work::RUNNING;
        item->past_limit = limit_passed(run, item->record.header.original_size) != nullptr;
    }
    bind(thread, &run);
    hold.unlock();
    for (ItemPointer& item : batch) {
        if (!item->past_limit)
            work_member(*thread.reader, *item);
    }
    hold.lock();
    for (ItemPointer& item : batch) {
        item->work = Work::DONE;
        if (item->abandoned)
            discard_temporary(item->outcome.temporary);
    }
    advance(hold);
    return true;
}

std::unique_ptr<Reader> new_reader(size_t number)
{
    std::unique_ptr<Reader> reader(new Reader);
    configure_reader(*reader, &state->bytes_done[number].bytes);
    if (state->target != nullptr)
        reader->decoded_size_limit = state->target->decoded_size_limit;
    return reader;
}

void thread_main(size_t number)
{
    ThreadReader thread;
    thread.reader = new_reader(number);
    std::unique_lock<std::mutex> hold(state->lock);
    while (!state->threads_stop) {
        if (!run_one_task(thread, hold)) {
            // An idle thread lets go of an archive that is done, so that its file can close;
            // one still being worked stays bound, its buffer ready for the next member.
            if (thread.bound != nullptr && thread.bound->done)
                bind(thread, nullptr);
            state->idle_threads++;
            state->work_ready.wait(hold);
            state->idle_threads--;
        }
    }
    bind(thread, nullptr);
}

// --- The commit, under the lock, by whichever thread finished something.

// Makes a record of run later, in order, where the writer makes them.
template <typename Make>
void later(ArchiveRun& run, Make make)
{
    state->deferred.emplace_back([&run, make]() {
        NamesPageScope names(run.names);
        make(*run.report);
    });
}

void uncount(ArchiveRun& run, WalkItem& item)
{
    if (item.work != Work::NONE && run.work_items > 0)
        run.work_items--;
}

// An item no longer wanted: its task taken back, or its work thrown away when done.
void discard_item(ArchiveRun& run, const ItemPointer& item)
{
    uncount(run, *item);
    switch (item->work) {
    case Work::QUEUED:
        state->tasks.erase(member_key(run, *item));
        state->queued_members--;
        break;
    case Work::RUNNING:
        item->abandoned = true;
        break;
    case Work::DONE:
        discard_temporary(item->outcome.temporary);
        break;
    default:
        break;
    }
    item->work = Work::NONE;
}

void discard_items(ArchiveRun& run)
{
    for (const ItemPointer& item : run.items)
        discard_item(run, item);
    run.items.clear();
}

void raise_status(int status)
{
    int now = state->status.load();
    while (status > now && !state->status.compare_exchange_weak(now, status)) {
    }
}

void finish_archive(ArchiveRun& run, int status)
{
    discard_items(run);
    if (run.walk_queued) {
        state->tasks.erase(walk_key(run));
        run.walk_queued = false;
    }
    run.done = true;
    state->work_ready.notify_all();   // idle threads let go of it
    raise_status(status);
    if (run.container != nullptr) {
        ArchiveRun& container = *run.container;
        container.inner = nullptr;   // its container's commit goes on
        later(container, [](Report& report) { report.resume_after_inner(); });
        return;
    }
    state->bytes_finished += std::max<int64_t>(state->sizes[static_cast<size_t>(run.position)], 0);
    state->turn++;
    state->active--;
    // Descriptors may have come back, and the turn has moved on.
    for (std::unique_ptr<ArchiveRun>& other : state->archives) {
        if (other->waiting_for_descriptor) {
            other->waiting_for_descriptor = false;
            enqueue_walk(*other);
        }
    }
}

void restart_walk(ArchiveRun& run, int64_t position, int64_t index)
{
    discard_items(run);
    run.restart = true;
    run.restart_position = position;
    run.restart_index = index;
    run.walk_finished = false;
    enqueue_walk(run);
}

const char* cut_reason(int cut_short)
{
    if (cut_short == DAMAGE_DATA)
        return "data cut short by the next header";
    return cut_short == DAMAGE_TRUNCATED ? "file ends in the data" : "";
}

bool item_ready(const WalkItem& item)
{
    return item.work == Work::NONE || item.work == Work::DONE;
}

// A folder entry's folder, made (or found) at its turn; its time is set when the
// archive ends, since the files placed in it change it meanwhile.
bool place_folder(ArchiveRun& run, WalkItem& item)
{
    MemberOutcome& o = item.outcome;
    std::string reason;
    if (!make_folder(o.path, reason)) {
        o.status = STATUS_WRITE_ERROR;
        o.reason = "can't make folder " + o.path + ": " + reason;
        return true;
    }
    item.record.path = o.path;
    run.folder_times.emplace_back(o.path, item.record.header.modified_time);
    return true;
}

// The times of the archive's folder entries, innermost last made first.
void set_folder_times(ArchiveRun& run)
{
    TimeCache cache;
    for (auto entry = run.folder_times.rbegin(); entry != run.folder_times.rend(); ++entry)
        set_folder_time(entry->first.c_str(), static_cast<uint16_t>(entry->second >> 16),
                        static_cast<uint16_t>(entry->second & 0xFFFF), cache);
    run.folder_times.clear();
}

// The member's file under its name, as the policy allows at its turn; whether the
// outcome stands (false: the member was kept back, as it would have been before
// any work). In order, by one thread at a time.
bool place_member(ArchiveRun& run, WalkItem& item)
{
    MemberOutcome& o = item.outcome;
    MemberRecord& m = item.record;
    if (options.command == Command::CONVERT) {
        add_converted_member(m, o, item.cut_short != 0);
        return true;
    }
    if (o.folder)
        return place_folder(run, item);
    if (o.temporary.empty()) {
        if (o.wrote)
            m.path = o.path;
        return true;
    }
    // A member found inside another's data never keeps the name from the member
    // the archive holds under it: that one replaces it.
    const bool never = options.overwrite == Overwrite::NEVER;
    const Overwrite policy = never && take_copy_inside(o.path) ? Overwrite::ALWAYS : options.overwrite;
    // Noted before its file appears, so that no thread sees the file without the note.
    const bool copy_inside = never && m.found_inside >= 0;
    if (copy_inside)
        note_copy_inside(o.path);
    Placement placement = place_temporary(o.temporary, o.path, policy, run.guards);
    o.temporary.clear();
    if (placement.placed) {
        m.path = placement.path;
        note_placed(o.path, placement.path);
        return true;
    }
    if (copy_inside)
        take_copy_inside(o.path);   // whatever stands there is not its copy
    if (placement.exists) {
        // A file that an earlier member of the run (or someone) put there meanwhile.
        o = MemberOutcome();
        o.status = STATUS_SKIPPED;
        o.reason = "exists";
        return false;
    }
    o.fatal = false;
    o.status = STATUS_WRITE_ERROR;
    o.reason = "can't open " + o.path + (placement.reason.empty() ? "" : ": " + placement.reason);
    return true;
}

// The member's status from its outcome, counted, and its records; by the writer, in order.
void report_member(ArchiveRun& run, WalkItem& item, Report& report)
{
    MemberOutcome& o = item.outcome;
    MemberRecord& m = item.record;
    m.status = o.status;
    m.reason = o.reason;
    std::string fatal_message;
    if (o.fatal) {
        fatal_message = fatal_text(o.error);
        m.status = fatal_message == WRITE_FAILED_MESSAGE ? STATUS_WRITE_ERROR : STATUS_DAMAGED;
        m.reason = fatal_message;
    }
    // Data cut short is never passed off as good, whatever it decodes to.
    if (item.cut_short != 0 && m.status != nullptr && std::strcmp(m.status, STATUS_OK) == 0) {
        m.status = STATUS_DAMAGED;
        m.reason = cut_reason(item.cut_short);
    }
    if (member_failed(m))
        run.failures++;
    report.member_record(m);
    if (!options.salvage)
        return;
    if (o.fatal)
        run.damage_found = true;
    if (item.cut_short != 0) {
        report.damage_record(
            {m.data_offset, item.data_length, damage_kind_name(item.cut_short), cut_reason(item.cut_short), true});
        run.damage_found = true;
    } else if (o.fatal && m.status == STATUS_DAMAGED) {
        report.damage_record({m.data_offset, item.data_length, damage_kind_name(DAMAGE_DATA), fatal_message, true});
    }
}

// --- Archives inside archives, at the commit of the member that holds one.

std::string limit_text(const char* limit, const ArchiveRun& run)
{
    if (std::strcmp(limit, "depth") == 0)
        return "not read: deeper than " + std::to_string(options.depth_limit) + " archives inside archives (--depth-limit)";
    if (std::strcmp(limit, "bytes") == 0)
        return "read no further: the archives inside archives would give more than " +
               std::to_string(options.bytes_limit) + " bytes (--bytes-limit)";
    return "read no further: the archives inside " + shown_text(run.root->path) + " would give more than " +
           std::to_string(options.ratio_limit) + " times its size (--ratio-limit)";
}

// The bytes of a member that a test or a listing kept, as a file to read the archive from.
FILE* file_of_kept_bytes(MemberOutcome& o)
{
    if (o.archive_file != nullptr) {
        FILE* file = o.archive_file.release();
        std::rewind(file);
        return file;
    }
    HeldFile file(open_memory_file());
    if (file == nullptr || std::fwrite(o.archive_bytes.data(), 1, o.archive_bytes.size(), file.get()) != o.archive_bytes.size() ||
        std::fflush(file.get()) != 0)
        return nullptr;
    std::string().swap(o.archive_bytes);
    std::rewind(file.get());
    return file.release();
}

// The folder for the members of the archive extracted to path: path.d, or the
// first free path.d.1, path.d.2, ... where something other than a folder stands.
std::string folder_beside(const std::string& path)
{
    const std::string base = path + ".d";
    std::string folder = base;
    for (unsigned n = 1;; n++) {
        std::error_code failure;
        const auto kind = std::filesystem::symlink_status(std::filesystem::u8path(folder), failure).type();
        if (kind == std::filesystem::file_type::not_found || kind == std::filesystem::file_type::directory)
            return folder;
        folder = base + "." + std::to_string(n);
    }
}

// The archive in item's bytes (at path: its file, or its name in its container),
// read next, before anything after item; or a limit record where it lies too deep.
void read_inner_archive(ArchiveRun& run, WalkItem& item, const std::string& path)
{
    MemberOutcome& o = item.outcome;
    std::vector<std::string> containers = run.containers;
    containers.push_back(run.path);
    if (run.depth + 1 > options.depth_limit) {
        const std::string text = limit_text("depth", run);
        later(run, [path, containers, text](Report& report) { report.limit_record(path, containers, "depth", text); });
        raise_status(EXIT_MEMBER_FAILED);
        o.archive_file.reset();
        std::string().swap(o.archive_bytes);
        return;
    }
    std::unique_ptr<ArchiveRun> inner(new ArchiveRun);
    inner->path = path;
    inner->open_path = path;
    inner->position = run.root->position;
    inner->container = &run;
    inner->root = run.root;
    inner->depth = run.depth + 1;
    inner->serial = state->inner_archives.size() + 1;
    inner->containers = containers;
    inner->guards = run.root->guards;
    inner->names = options.names;   // guessed anew for its own names under --names=auto
    inner->admitted = true;
    // A blank line before its heading, as before any archive but the first.
    inner->report.reset(new Report(path, 1, state->formatted));
    inner->report->set_containers(containers);
    ArchiveRun& added = *inner;
    state->inner_archives.push_back(std::move(inner));
    state->inner_open.push_back(&added);
    run.inner = &added;
    if (options.command == Command::EXTRACT) {
        added.folder = folder_beside(path);
    } else {
        added.file = file_of_kept_bytes(o);
        if (added.file == nullptr) {
            std::vector<ItemPointer> made(1, std::make_shared<WalkItem>());
            made[0]->kind = ItemKind::FATAL;
            made[0]->fatal_message = std::string("Can't keep it in a temporary file: ") + std::strerror(errno);
            publish_walk_items(added, made);
            return;
        }
    }
    enqueue_walk(added);
}

// The worked member of an archive inside another counts towards the limits, in
// order; true when it passes one, which ends that archive there.
bool stopped_at_limit(ArchiveRun& run, const WalkItem& item)
{
    if (item.header == nullptr || run.container == nullptr)
        return false;
    const uint64_t bytes = item.record.header.original_size;
    if (const char* limit = limit_passed(run, bytes)) {
        const std::string text = limit_text(limit, run);
        later(run, [&run, limit, text](Report& report) { report.limit_record(run.path, run.containers, limit, text); });
        finish_archive(run, EXIT_MEMBER_FAILED);
        return true;
    }
    state->inner_bytes += bytes;
    run.root->inner_bytes += bytes;
    return false;
}

// Whether the writer has nothing of earlier items left to place or write.
bool writer_caught_up()
{
    return state->deferred.empty() && !state->writing;
}

// Where an archive's committed members end (none before its head) and its size.
RunCounts counts_so_far(const ArchiveRun& run)
{
    RunCounts counts;
    counts.members = run.members;
    counts.selected = run.selected;
    counts.end_offset = run.head_shown ? run.committed_to : -1;
    counts.file_size = run.container != nullptr ? run.file_size : state->sizes[static_cast<size_t>(run.position)];
    return counts;
}

// The front member of run, when its work is done: committed, its file placed and
// its records made by the writer in order. False when it is not done yet.
bool commit_member(ArchiveRun& run, const ItemPointer& pointer)
{
    WalkItem& item = *pointer;
    if (!item_ready(item)) {
        // A member worked in order starts once everything before it is in place.
        if (item.work == Work::WAITING && item.serial && writer_caught_up())
            enqueue_member(run, pointer);
        return false;
    }
    MemberOutcome& o = item.outcome;
    // A decoder that stopped elsewhere than the walk assumed sends the walk on from
    // there, unless the member is kept back at its turn: that is known only once
    // its file is placed, which then happens here, after everything before it.
    const bool may_restart = !options.salvage && options.command != Command::LIST && !o.fatal &&
                             o.end_position >= 0 && item.expected_end >= 0 && o.end_position != item.expected_end;
    if (may_restart && !writer_caught_up())
        return false;
    // A member that failed for good would have been kept back at its turn, without
    // any work, where a file of its name stands by then (--overwrite=never): that
    // is known once everything before it is in place.
    const bool may_be_kept_back = o.fatal && !options.salvage && options.command == Command::EXTRACT &&
                                  !options.to_stdout && options.overwrite == Overwrite::NEVER && !o.path.empty() &&
                                  (item.header->archive_flags & FLAG_CONTINUED) == 0;
    if (may_be_kept_back) {
        if (!writer_caught_up())
            return false;
        if (entry_exists(o.path)) {
            discard_temporary(o.temporary);
            o = MemberOutcome();
            o.status = STATUS_SKIPPED;
            o.reason = "exists";
        }
    }
    // The archive in an extracted member is read from its file: placed now, in order.
    const bool places_now = may_restart || (o.holds_archive && options.command == Command::EXTRACT);
    if (places_now && !writer_caught_up())
        return false;
    if (stopped_at_limit(run, item))
        return true;
    run.items.pop_front();
    uncount(run, item);
    run.members++;
    MemberRecord& m = item.record;
    run.committed_to = item.expected_end >= 0 ? item.expected_end : m.data_offset + std::max<int64_t>(item.data_length, 0);
    // A pattern that met only members an --exclude left out did match.
    for (size_t i : item.patterns_hit)
        run.pattern_used[i] = true;
    for (size_t i : item.ranges_hit)
        run.range_used[i] = true;
    if (!item.selected)
        return true;   // extract: outside the selection, no record
    run.selected++;
    if (options.command == Command::LIST) {
        later(run, [&run, pointer](Report& report) {
            report.member_record(pointer->record);
            if (pointer->cut_short != 0) {
                report.damage_record({pointer->record.data_offset, pointer->data_length,
                                      damage_kind_name(pointer->cut_short), cut_reason(pointer->cut_short), true});
                run.damage_found = true;
            }
        });
        if (o.holds_archive && item.cut_short == 0)
            read_inner_archive(run, item, decode_stored_text(m.name_bytes, run.names));
        return true;
    }
    if (o.fatal && o.output_closed) {
        state->output_closed = true;
        return true;
    }
    if (o.fatal && !options.salvage) {
        discard_temporary(o.temporary);
        const int64_t offset = m.header_offset;
        // The member that failed gets no record: the good part ends at its header.
        RunCounts counts = counts_so_far(run);
        counts.members--;
        counts.selected--;
        counts.end_offset = offset;
        // Data that the file cuts short decodes to any error at all: the cut is the news.
        const bool cut = counts.file_size >= 0 && item.expected_end > counts.file_size;
        const std::string text =
            cut ? "file ends in member " + shown_text(decode_stored_text(m.name_bytes, run.names)) : fatal_text(o.error);
        const bool salvage_may_help = o.salvage_may_help;
        later(run, [offset, text, counts, salvage_may_help](Report& report) {
            report.error_record(offset, text, counts, salvage_may_help);
        });
        finish_archive(run, EXIT_ARCHIVE_UNREADABLE);
        return true;
    }
    if (places_now) {
        const bool worked = place_member(run, item);
        later(run, [&run, pointer](Report& report) { report_member(run, *pointer, report); });
        if (worked && o.holds_archive && std::strcmp(o.status, STATUS_OK) == 0 && item.cut_short == 0)
            read_inner_archive(run, item, m.path);
        if (worked && may_restart) {
            run.committed_to = o.end_position;
            restart_walk(run, o.end_position, m.index + 1);
        }
        return true;
    }
    later(run, [&run, pointer](Report& report) {
        place_member(run, *pointer);
        report_member(run, *pointer, report);
    });
    if (o.holds_archive && item.cut_short == 0)
        read_inner_archive(run, item, decode_stored_text(m.name_bytes, run.names));
    return true;
}

// Whether a pattern or range selected nothing.
bool anything_unmatched(const ArchiveRun& run)
{
    return std::find(run.pattern_used.begin(), run.pattern_used.end(), false) != run.pattern_used.end() ||
           std::find(run.range_used.begin(), run.range_used.end(), false) != run.range_used.end();
}

// Messages for the patterns and ranges that selected nothing.
void report_unmatched(const ArchiveRun& run, Report& report)
{
    for (size_t i = 0; i < options.patterns.size(); i++) {
        if (!run.pattern_used[i])
            report.message((options.literal[i] ? "no member is named '" : "no member matches '") + options.patterns[i] +
                           "'");
    }
    for (size_t i = 0; i < options.indexes.size(); i++) {
        if (!run.range_used[i])
            report.message("no member has index " + options.indexes[i].text);
    }
}

// The front item of run, when it can be committed; false when it has to wait.
bool commit_front(ArchiveRun& run)
{
    if (run.items.empty())
        return false;
    ItemPointer item = run.items.front();
    switch (item->kind) {
    case ItemKind::HEAD:
        run.items.pop_front();
        later(run, [item](Report& report) { report.archive_record(item->head); });
        run.head_shown = true;
        run.committed_to = std::max<int64_t>(item->head.start_offset, 0);
        return true;
    case ItemKind::DAMAGE:
        run.items.pop_front();
        later(run, [&run, item](Report& report) {
            report.damage_record(item->damage);
            run.damage_found = true;
        });
        run.committed_to = item->damage.offset + item->damage.length;
        return true;
    case ItemKind::MEMBER:
        return commit_member(run, item);
    case ItemKind::END: {
        run.items.pop_front();
        RunCounts counts = counts_so_far(run);
        counts.end_offset = item->end_offset;
        counts.file_size = item->file_size;
        if (item->archive_follows) {
            // The file's next archive gets records of its own; the selection spans them all.
            counts.archive_follows = true;
            later(run, [&run, counts](Report& report) {
                set_folder_times(run);
                report.end_record(counts, run.failures);
                raise_status(run.failures > 0 || run.damage_found ? EXIT_MEMBER_FAILED : EXIT_ALL_DONE);
                run.failures = 0;
                run.damage_found = false;
            });
            run.members = 0;
            run.selected = 0;
            return true;
        }
        const bool unmatched = anything_unmatched(run);
        // Failures and damage are counted by the writer, which gets here after them.
        later(run, [&run, counts, unmatched](Report& report) {
            set_folder_times(run);
            report.end_record(counts, run.failures);
            report_unmatched(run, report);
            int status = run.failures > 0 || (options.salvage && run.damage_found) ? EXIT_MEMBER_FAILED : EXIT_ALL_DONE;
            raise_status(unmatched ? EXIT_NOTHING_MATCHED : status);
        });
        finish_archive(run, EXIT_ALL_DONE);
        return true;
    }
    case ItemKind::FATAL:
        run.items.pop_front();
        later(run, [item, counts = counts_so_far(run)](Report& report) {
            report.error_record(item->fatal_offset, item->fatal_message, counts, item->salvage_may_help);
        });
        finish_archive(run, EXIT_ARCHIVE_UNREADABLE);
        return true;
    }
    return false;
}

void admit_archives()
{
    while (state->next_admitted < state->archives.size() && state->active < state->active_limit) {
        ArchiveRun& run = *state->archives[state->next_admitted++];
        run.admitted = true;
        state->active++;
        run.pattern_used.assign(options.patterns.size(), false);
        run.range_used.assign(options.indexes.size(), false);
        run.report.reset(new Report(run.path, run.position, state->formatted));
        if (!state->enter_failure.empty()) {
            std::vector<ItemPointer> made(1, std::make_shared<WalkItem>());
            made[0]->kind = ItemKind::FATAL;
            made[0]->fatal_message = state->enter_failure;
            publish_walk_items(run, made);
            continue;
        }
        enqueue_walk(run);
    }
}

// The archive whose items are committed next: an archive of the command line, or
// the archive inside it being read, or the one inside that.
ArchiveRun& committed_now(ArchiveRun& top)
{
    ArchiveRun* run = &top;
    while (run->inner != nullptr)
        run = run->inner;
    return *run;
}

void commit_turn()
{
    while (state->turn < state->archives.size()) {
        // A reader of the records that takes them slowly holds the run back: what is
        // committed waits for the writer, and the work ahead waits for the commit.
        if (state->deferred.size() >= state->work_ahead)
            break;
        ArchiveRun& top = *state->archives[state->turn];
        if (!top.admitted)
            break;
        ArchiveRun& run = committed_now(top);
        if (!commit_front(run))
            break;
        if (state->output_closed)
            return;
        if (!run.done && run.walk_paused && run.work_items < state->work_ahead / 2 + 1 &&
            run.items.size() < ITEMS_AHEAD / 2)
            enqueue_walk(run);
    }
    // Later archives' walks wait for the room their commit makes too; they go on when
    // the windows of their own have room. So do the containers of an archive being read.
    for (size_t i = state->turn; i < state->next_admitted; i++) {
        for (ArchiveRun* run = state->archives[i].get(); run != nullptr; run = run->inner) {
            if (!run->done && run->walk_paused && run->work_items < state->work_ahead && run->items.size() < ITEMS_AHEAD)
                enqueue_walk(*run);
        }
    }
}

void close_file_when_unused(ArchiveRun& run)
{
    if (run.file != nullptr && run.readers == 0 && !run.walk_running) {
        if (run.walk_stream != nullptr)
            state->spare_streams.push_back(run.walk_stream);
        run.walk_stream = nullptr;
        std::fclose(run.file);
        run.file = nullptr;
    }
}

void close_finished_files()
{
    for (size_t i = 0; i < state->turn; i++)
        close_file_when_unused(*state->archives[i]);
    auto closed = std::remove_if(state->inner_open.begin(), state->inner_open.end(), [](ArchiveRun* inner) {
        if (inner->done)
            close_file_when_unused(*inner);
        return inner->done && inner->file == nullptr;
    });
    state->inner_open.erase(closed, state->inner_open.end());
}

// --- Output, progress and the end of a stopped run, in the main thread.

int channel_descriptor(int channel)
{
    return channel == DATA_CHANNEL && !options.to_stdout ? 1 : 2;
}

// The pieces in order; 0, or the failure of a write with the descriptor it had.
int write_pieces(OutputPieces& out, int& failed_descriptor)
{
    for (const std::pair<int, std::string>& piece : out.pieces) {
        if (state->target != nullptr) {
            state->target->take(state->target->context, piece.first, piece.second);
            continue;
        }
        clear_progress_bar();
        const int fd = channel_descriptor(piece.first);
        const int failure = write_standard(fd, piece.second.data(), piece.second.size());
        if (failure != 0) {
            failed_descriptor = fd;
            return failure;
        }
    }
    out.pieces.clear();
    return 0;
}

[[noreturn]] void end_on_output_failure(int failure, int fd)
{
    remove_all_temporaries();
    if (failure == EPIPE)
        die_of_closed_output();   // as for any filter whose reader has gone
    if (fd == 1) {
        std::string message = std::string("vevtool: standard output: write error: ") + std::strerror(failure) + "\n";
        write_standard(2, message.data(), message.size());
    }
    end_process_now(EXIT_ARCHIVE_UNREADABLE);
}

// Makes and writes the deferred records without the lock; entered and left with it
// held, by the thread that has the writing to do.
void flush_pending(std::unique_lock<std::mutex>& hold)
{
    std::vector<std::function<void()>> work;
    work.swap(state->deferred);
    hold.unlock();
    for (std::function<void()>& make : work)
        make();
    OutputPieces out;
    out.pieces.swap(state->formatted.pieces);
    int fd = 0;
    const int failure = write_pieces(out, fd);
    hold.lock();
    if (failure != 0)
        end_on_output_failure(failure, fd);
}

[[noreturn]] void stop_run(std::unique_lock<std::mutex>& hold, int signal_number)
{
    // Lines are never cut nor mixed: a write under way ends first. Where its reader
    // takes nothing for long, the records could not go anyway: the run just ends.
    state->stopping_run = true;
    for (int waited = 0; state->writing && waited < STALLED_WRITE_WAITS; waited++)
        state->news.wait_for(hold, IDLE_WAIT);
    if (state->writing) {
        remove_all_temporaries();
        end_process_now(128 + signal_number);
    }
    state->writing = true;
    // The members already finished are committed, in order, up to the first that
    // is not: no gap, so that a run that takes up from the end record loses
    // nothing. The archive begun ends with a record that says the run stopped.
    for (size_t i = state->turn; i < state->next_admitted; i++) {
        ArchiveRun& top = *state->archives[i];
        bool stopped_here = false;
        while (!top.done) {
            ArchiveRun& run = committed_now(top);
            ItemPointer item = run.items.empty() ? nullptr : run.items.front();
            if (run.restart || item == nullptr || (item->kind == ItemKind::MEMBER && !item_ready(*item)) ||
                !commit_front(run)) {
                stopped_here = true;
                break;
            }
        }
        // The archive begun ends with a record, and so does each archive it lies in.
        std::vector<ArchiveRun*> begun;
        for (ArchiveRun* run = &top; run != nullptr; run = run->inner)
            begun.insert(begun.begin(), run);
        for (ArchiveRun* run : begun) {
            if (run->done || !run->head_shown)
                continue;
            later(*run, [run, counts = counts_so_far(*run)](Report& report) {
                report.end_record(counts, run->failures, true);
            });
        }
        if (!top.done || stopped_here)
            break;   // the archives after it were never reached
    }
    // The finished members' files are placed first (the deferred work does that),
    // then every other temporary file goes.
    const std::string line =
        "vevtool: stopped by signal " + std::to_string(signal_number) + " (" + signal_description(signal_number) + ")\n";
    state->deferred.emplace_back([line]() {
        remove_all_temporaries();
        state->formatted.add(MESSAGE_CHANNEL, line);
    });
    flush_pending(hold);
    end_process_now(128 + signal_number);
}

void show_progress(std::unique_lock<std::mutex>& hold)
{
    if (state->turn >= state->archives.size())
        return;
    ArchiveRun& run = *state->archives[state->turn];
    std::string member;
    for (const ItemPointer& item : run.items) {
        if (item->kind == ItemKind::MEMBER && item->selected) {
            member = decode_stored_text(item->record.name_bytes, run.names);
            break;
        }
    }
    const int64_t done = state->bytes_finished + std::max<int64_t>(run.committed_to, 0);
    const int64_t total = state->bytes_total;
    if (options.progress == Progress::JSON) {
        JsonLine line;
        json_begin(line, "progress");
        json_text(line, "archive", run.path);
        if (member.empty())
            json_null(line, "member");
        else
            json_text(line, "member", member);
        json_number(line, "bytes_done", done);
        json_number(line, "bytes_total", total);
        json_end(line);
        const std::string text = line.text;
        state->deferred.emplace_back([text]() { state->formatted.add(MESSAGE_CHANNEL, text); });
        return;
    }
    if (state->writing)
        return;
    state->writing = true;
    hold.unlock();
    update_progress_bar(static_cast<uint64_t>(done), static_cast<uint64_t>(total), shown_text(member));
    hold.lock();
    state->writing = false;
}

bool progress_wanted()
{
    if (state->target != nullptr || options.command == Command::LIST || options.progress == Progress::NONE)
        return false;
    if (options.progress == Progress::JSON)
        return true;
    return !options.quiet && standard_error_is_terminal();
}

// Commits what is ready and writes it, in whichever thread has just finished
// something, so that no thread has to be woken for each member; one writes at a time.
void advance(std::unique_lock<std::mutex>& hold)
{
    // A thread that is writing commits again after its write: it takes this too.
    if (state->writing || state->stopping_run)
        return;
    for (;;) {
        admit_archives();
        commit_turn();
        close_finished_files();
        if (state->output_closed) {
            remove_all_temporaries();
            die_of_closed_output();
        }
        if (state->writing || state->deferred.empty())
            break;
        state->writing = true;
        flush_pending(hold);
        state->writing = false;
        if (state->stopping_run) {
            state->news.notify_all();   // the main thread waits for this write to end
            return;
        }
    }
    if (state->turn >= state->archives.size())
        state->news.notify_all();
}

// The main thread: stopping signals and progress, until every archive is committed
// and written. With no thread of its own to be had, it also does the tasks.
void commit_until_done(ThreadReader* inline_thread)
{
    const bool progress = progress_wanted();
    auto last_progress = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> hold(state->lock);
    for (;;) {
        const int signal_number = state->target == nullptr ? stopping_signal() : 0;
        if (signal_number != 0)
            stop_run(hold, signal_number);
        advance(hold);
        if (state->turn >= state->archives.size() && !state->writing && state->deferred.empty())
            break;
        if (inline_thread != nullptr && run_one_task(*inline_thread, hold))
            continue;
        const auto now = std::chrono::steady_clock::now();
        if (progress && now - last_progress >= PROGRESS_EVERY) {
            last_progress = now;
            show_progress(hold);
            continue;
        }
        state->news.wait_for(hold, IDLE_WAIT);
    }
    if (state->target == nullptr)
        clear_progress_bar();
}

// Threads and archives at once, within what the descriptors allow; the threads.
unsigned size_the_run(unsigned threads)
{
    const unsigned left = descriptors_left();
    const unsigned room = left > DESCRIPTORS_KEPT ? left - DESCRIPTORS_KEPT : 0;
    const unsigned most_threads =
        std::max(1u, room > DESCRIPTORS_PER_ARCHIVE ? (room - DESCRIPTORS_PER_ARCHIVE) / (DESCRIPTORS_PER_THREAD + DESCRIPTORS_PER_ARCHIVE) : 1u);
    threads = std::min(threads, most_threads);
    const unsigned archive_room = room > threads * DESCRIPTORS_PER_THREAD ? room - threads * DESCRIPTORS_PER_THREAD : 0;
    state->active_limit = std::max(1u, std::min(threads + 1, archive_room / DESCRIPTORS_PER_ARCHIVE));
    state->work_ahead = 16 * static_cast<size_t>(threads) + 16;
    state->thread_count = threads;
    state->bytes_done.reset(new ThreadCount[threads + 1]);
    return threads;
}

int run_all(unsigned threads)
{
    threads = size_the_run(threads);
    state->main_thread = std::this_thread::get_id();
    if (state->target == nullptr)
        hold_stopping_signals();
    {
        std::lock_guard<std::mutex> hold(state->lock);
        try {
            state->pool.emplace_back(thread_main, size_t{0});
        } catch (const std::system_error&) {
            state->thread_count = 0;   // with none, this thread does the work
        }
    }
    if (state->target == nullptr)
        release_stopping_signals();
    if (state->pool.empty()) {
        ThreadReader inline_thread;
        inline_thread.reader = new_reader(threads);
        commit_until_done(&inline_thread);
        std::lock_guard<std::mutex> hold(state->lock);
        bind(inline_thread, nullptr);
    } else {
        commit_until_done(nullptr);
    }
    {
        std::lock_guard<std::mutex> hold(state->lock);
        state->threads_stop = true;
        state->work_ready.notify_all();
    }
    // No thread starts another once they are told to stop.
    for (std::thread& thread : state->pool)
        thread.join();
    int status = state->status.load();
    if (options.command == Command::CONVERT && state->target == nullptr)
        status = finish_convert_output(status, state->archives[0]->guards);
    // Every temporary file was placed or removed by now; this only makes sure.
    if (state->target == nullptr)
        remove_all_temporaries();
    for (ArchiveStream* spare : state->spare_streams)
        close_archive_stream(spare);
    state->spare_streams.clear();
    for (std::unique_ptr<ArchiveRun>& inner : state->inner_archives)
        state->archives.push_back(std::move(inner));
    for (std::unique_ptr<ArchiveRun>& run : state->archives) {
        if (run->walk_stream != nullptr)
            close_archive_stream(run->walk_stream);
        run->walk_stream = nullptr;
        if (run->file != nullptr) {
            std::fclose(run->file);
            run->file = nullptr;
        }
    }
    return status;
}

// --into-folders: the folder of the archive at path, from its name without the
// extension; another archive of the run or a file standing there takes the next
// number (old, old.1, ...). A folder standing there is used as it is.
std::string folder_for_archive(const std::string& path, std::set<std::string>& taken)
{
    std::string name = path == "-" ? "standard-input" : path;
    while (!name.empty() && is_separator(name.back()))
        name.pop_back();
    size_t start = 0;
    for (size_t i = 0; i < name.size(); i++)
        if (is_separator(name[i]))
            start = i + 1;
    name = name.substr(start);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0)
        name.resize(dot);
    if (name.empty() || name == "." || name == "..")
        name = "archive";
    for (unsigned number = 0; number <= 1000; number++) {
        const std::string candidate = number == 0 ? name : name + "." + std::to_string(number);
        if (taken.count(candidate) == 0 && (!entry_exists(candidate) || folder_exists(candidate.c_str()))) {
            taken.insert(candidate);
            return candidate;
        }
    }
    return name;   // every number taken by files: its members fail to be written there
}

void assign_archive_folders()
{
    std::set<std::string> taken;
    for (std::unique_ptr<ArchiveRun>& run : state->archives)
        run->folder = folder_for_archive(run->path, taken);
}

void prepare_archives()
{
    for (size_t i = 0; i < options.archives.size(); i++) {
        std::unique_ptr<ArchiveRun> run(new ArchiveRun);
        run->names = options.names;
        run->path = options.archives[i];
        run->position = static_cast<int>(i);
        run->open_path = run->path == "-" ? run->path : path_from_here(run->path);
        std::error_code failure;
        const auto size = run->path == "-" ? 0 : std::filesystem::file_size(std::filesystem::u8path(run->path), failure);
        state->sizes.push_back(failure || run->path == "-" ? -1 : static_cast<int64_t>(size));
        state->bytes_total += std::max<int64_t>(state->sizes.back(), 0);
        state->archives.push_back(std::move(run));
    }
}

unsigned threads_asked()
{
    return options.jobs == 0 ? processor_count() : options.jobs;
}

}  // namespace

int run_archives_into(const RecordTarget& target)
{
    RunState run;
    state = &run;
    run.target = &target;
    build_crc32_table();
    prepare_archives();
    const int status = run_all(threads_asked());
    state = nullptr;
    return status;
}

namespace {

int run_archives()
{
    RunState run;
    state = &run;
    build_crc32_table();
    const std::string output_dir = whole_folder_path(options.output_dir);
    if (!output_dir.empty()) {
        std::error_code failure;
        std::filesystem::create_directories(std::filesystem::u8path(output_dir), failure);
        if (failure) {
            std::fprintf(stderr, "vevtool: can't create %s: %s\n", shown_text(options.output_dir).c_str(),
                         failure.message().c_str());
            return EXIT_MEMBER_FAILED;
        }
    }
    prepare_archives();
    // The archives keep the paths as given, from where the run started.
    if (!output_dir.empty() && !enter_folder(output_dir))
        run.enter_failure = "Can't enter " + options.output_dir + ": " + std::strerror(errno);
    else if (options.into_folders)
        assign_archive_folders();
    catch_stopping_signals();
    ignore_closed_output_signal();
    share_one_memory_arena();
    std::string failure_text;
    if (options.command == Command::CONVERT && !open_convert_output(failure_text)) {
        std::fprintf(stderr, "vevtool: %s\n", shown_text(failure_text).c_str());
        return EXIT_ARCHIVE_UNREADABLE;
    }
    return run_all(threads_asked());
}

}  // namespace

int run_command_line(int argc, char** argv)
{
    ignore_file_size_signal();   // a file too large fails as a write does on a full disk
    int status = parse_command_line(argc, argv);
    if (status < 0) {
        if (options.command == Command::SCAN)
            return run_scan();
        if (options.command == Command::REPAIR)
            return run_repair();
        return options.command == Command::MOUNT ? run_mount() : run_archives();
    }
    // A run writes standard output itself and says what failed there; --help and
    // --version go through stdio.
    if (std::fflush(stdout) != 0) {
        std::fprintf(stderr, "vevtool: standard output: write error: %s\n", std::strerror(errno));
        if (status < EXIT_ARCHIVE_UNREADABLE)
            status = EXIT_ARCHIVE_UNREADABLE;
    }
    return status;
}
