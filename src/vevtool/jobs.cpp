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
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <tuple>
#include <vector>

#include "app/process_guards.h"
#include "archive/crc32.h"
#include "archive/vev_format.h"
#include "vevtool/archive_walk.h"
#include "vevtool/code_pages.h"
#include "vevtool/json_writer.h"
#include "vevtool/member_output.h"
#include "vevtool/options.h"
#include "vevtool/output_files.h"
#include "vevtool/progress_bar.h"
#include "vevtool/records.h"
#include "vevtool/run_state.h"
#include "vevtool/system_services.h"

namespace {

constexpr auto IDLE_WAIT = std::chrono::milliseconds(20);
constexpr auto PROGRESS_EVERY = std::chrono::milliseconds(100);
constexpr size_t WALK_BATCH = 64;       // items found per hold of the lock, at most
constexpr size_t ITEMS_AHEAD = 1024;    // found and not yet committed, per archive
// Descriptors a thread may hold at once (its output file, a folder, a text's
// spool) and an archive (its file), with some for the process itself.
constexpr unsigned DESCRIPTORS_PER_THREAD = 4;
constexpr unsigned DESCRIPTORS_PER_ARCHIVE = 2;
constexpr unsigned DESCRIPTORS_KEPT = 8;

struct Task {
    ArchiveRun* run;
    ItemPointer item;   // null: the walk
};
// Archive, then the walk before the members, then the members in order.
using TaskKey = std::tuple<int, uint64_t>;

struct ThreadReader {
    std::unique_ptr<Reader> reader;
    ArchiveRun* bound = nullptr;
};

struct RunState {
    std::mutex lock;
    std::condition_variable work_ready;   // for the threads
    std::condition_variable news;         // for the main thread
    std::map<TaskKey, Task> tasks;
    bool threads_stop = false;
    std::vector<std::unique_ptr<ArchiveRun>> archives;
    size_t turn = 0;   // the archive being committed
    size_t next_admitted = 0;
    unsigned active = 0;
    unsigned active_limit = 1;
    size_t work_ahead = 8;   // members worked or waiting, uncommitted, per archive
    std::unique_ptr<std::atomic<uint64_t>[]> bytes_done;   // per thread
    OutputPieces pending;    // committed, not yet written
    int status = EXIT_ALL_DONE;
    const RecordTarget* target = nullptr;   // null: the standard streams
    std::string enter_failure;   // the output folder could not be entered
    bool output_closed = false;  // -o -: standard output lost its reader
    // The archives' sizes, for progress measured in archive bytes.
    std::vector<int64_t> sizes;
    int64_t bytes_total = 0;
    int64_t bytes_finished = 0;   // of the archives already committed
};

RunState* state = nullptr;

TaskKey walk_key(const ArchiveRun& run)
{
    return TaskKey{run.position, 0};
}

TaskKey member_key(const ArchiveRun& run, const WalkItem& item)
{
    return TaskKey{run.position, item.sequence};
}

void enqueue_walk(ArchiveRun& run)
{
    if (run.walk_queued || run.walk_running || run.done)
        return;
    run.walk_queued = true;
    run.walk_paused = false;
    state->tasks.emplace(walk_key(run), Task{&run, nullptr});
    state->work_ready.notify_one();
}

void enqueue_member(ArchiveRun& run, const ItemPointer& item)
{
    item->work = Work::QUEUED;
    state->tasks.emplace(member_key(run, *item), Task{&run, item});
    state->work_ready.notify_one();
}

// Under the lock.
void bind(ThreadReader& thread, ArchiveRun* run)
{
    if (thread.bound == run)
        return;
    Reader& reader = *thread.reader;
    if (thread.bound != nullptr) {
        close_archive_stream(reader.archive_stream);
        reader.archive_stream = nullptr;
        thread.bound->readers--;
        thread.bound = nullptr;
    }
    if (run == nullptr || run->file == nullptr)
        return;
    reader.archive_stream = open_archive_descriptor(fileno(run->file));
    if (reader.archive_stream == nullptr)
        throw std::bad_alloc();
    reader.output_guards = run->guards;
    run->readers++;
    thread.bound = run;
}

// The member's work, in a thread, without the lock.
void work_member(Reader& reader, WalkItem& item)
{
    MemberOutcome& outcome = item.outcome;
    reader.member_header = *item.header;
    archive_seek(reader.archive_stream, item.record.data_offset);
    // Each member starts from a fresh decoder's tables, so that a damaged member
    // decodes the same whatever the thread decoded before it.
    reader.clear_code_tables();
    try {
        if (options.command == Command::TEST)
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
    }
    reader.output_stream = nullptr;
    outcome.end_position = archive_tell(reader.archive_stream);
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
        const ItemKind kind = item->kind;
        run.items.push_back(std::move(item));
        if (kind == ItemKind::END || kind == ItemKind::FATAL)
            run.walk_finished = true;
    }
    made.clear();
}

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
            made[0]->fatal_message = "Can't open: " + reason;
            publish_walk_items(run, made);
            return;
        }
        protect_from_output(run.guards, run.file);
        guard_standard_error(run.guards);
    }
    bind(thread, &run);
    Reader& reader = *thread.reader;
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
        while (made.size() < WALK_BATCH && !ended) {
            walk_step(reader, run, made);
            const ItemKind kind = made.back()->kind;
            ended = kind == ItemKind::END || kind == ItemKind::FATAL;
            // Work found goes to the threads at once.
            if (made.back()->work == Work::WAITING)
                break;
        }
        hold.lock();
        if (run.done)
            return;   // the commit ended the archive meanwhile
        if (run.restart) {
            made.clear();   // found past a member that ended elsewhere: not wanted
            continue;
        }
        publish_walk_items(run, made);
        state->news.notify_one();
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
    } else {
        WalkItem& item = *task.item;
        item.work = Work::RUNNING;
        bind(thread, &run);
        hold.unlock();
        work_member(*thread.reader, item);
        hold.lock();
        item.work = Work::DONE;
        if (item.abandoned)
            discard_temporary(item.outcome.temporary);
    }
    state->news.notify_one();
    return true;
}

std::unique_ptr<Reader> new_reader(size_t number)
{
    std::unique_ptr<Reader> reader(new Reader);
    configure_reader(*reader, reinterpret_cast<uint64_t*>(&state->bytes_done[number]));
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
            bind(thread, nullptr);   // an idle thread holds no archive open
            state->work_ready.wait(hold);
        }
    }
    bind(thread, nullptr);
}

// --- The commit, in the main thread, under the lock.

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

void finish_archive(ArchiveRun& run, int status)
{
    discard_items(run);
    if (run.walk_queued) {
        state->tasks.erase(walk_key(run));
        run.walk_queued = false;
    }
    run.done = true;
    run.status = status;
    state->status = std::max(state->status, status);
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

// The front member of run, when its work is done: its file placed as the policy
// allows, its record written. False when it is not done yet.
bool commit_member(ArchiveRun& run, const ItemPointer& pointer)
{
    WalkItem& item = *pointer;
    if (!item_ready(item)) {
        if (item.work == Work::WAITING && item.serial)
            enqueue_member(run, pointer);
        return false;
    }
    run.items.pop_front();
    uncount(run, item);
    run.members++;
    MemberRecord& m = item.record;
    run.committed_to = item.expected_end >= 0 ? item.expected_end : m.data_offset + std::max<int64_t>(item.data_length, 0);
    if (!item.selected)
        return true;   // extract: outside the selection, no record
    for (size_t i : item.patterns_hit)
        run.pattern_used[i] = true;
    for (size_t i : item.ranges_hit)
        run.range_used[i] = true;
    Report& report = *run.report;
    if (options.command == Command::LIST) {
        report.member_record(m);
        if (item.cut_short != 0) {
            report.damage_record({m.data_offset, item.data_length, damage_kind_name(item.cut_short),
                                  cut_reason(item.cut_short), true});
            run.damage_found = true;
        }
        return true;
    }
    MemberOutcome& o = item.outcome;
    if (o.fatal && o.output_closed) {
        state->output_closed = true;
        return true;
    }
    if (o.fatal && !options.salvage) {
        discard_temporary(o.temporary);
        report.error_record(m.header_offset, fatal_text(o.error));
        finish_archive(run, EXIT_ARCHIVE_UNREADABLE);
        return true;
    }
    bool worked = true;   // the outcome stands: the member was not kept back at its turn
    if (!o.temporary.empty()) {
        Placement placement = place_temporary(o.temporary, o.path, options.overwrite, run.guards);
        o.temporary.clear();
        if (placement.placed) {
            m.path = placement.path;
            note_placed(o.path, placement.path);
        } else if (placement.exists) {
            // A file that an earlier member of the run (or someone) put there meanwhile.
            o = MemberOutcome();
            o.status = STATUS_SKIPPED;
            o.reason = "exists";
            worked = false;
        } else {
            o.fatal = false;
            o.status = STATUS_WRITE_ERROR;
            o.reason = "can't open " + o.path;
        }
    } else if (o.wrote) {
        m.path = o.path;
    }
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
    if (options.salvage) {
        if (o.fatal)
            run.damage_found = true;
        if (item.cut_short != 0) {
            report.damage_record({m.data_offset, item.data_length, damage_kind_name(item.cut_short),
                                  cut_reason(item.cut_short), true});
            run.damage_found = true;
        } else if (o.fatal && m.status == STATUS_DAMAGED) {
            report.damage_record(
                {m.data_offset, item.data_length, damage_kind_name(DAMAGE_DATA), fatal_message, true});
        }
        return true;
    }
    if (worked && o.end_position >= 0 && item.expected_end >= 0 && o.end_position != item.expected_end) {
        run.committed_to = o.end_position;
        restart_walk(run, o.end_position, m.index + 1);
    }
    return true;
}

// Messages for the patterns and ranges that selected nothing; whether there were any.
bool report_unmatched(ArchiveRun& run)
{
    bool unmatched = false;
    for (size_t i = 0; i < options.patterns.size(); i++) {
        if (!run.pattern_used[i]) {
            run.report->message("no member matches '" + options.patterns[i] + "'");
            unmatched = true;
        }
    }
    for (size_t i = 0; i < options.indexes.size(); i++) {
        if (!run.range_used[i]) {
            run.report->message("no member has index " + options.indexes[i].text);
            unmatched = true;
        }
    }
    return unmatched;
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
        run.report->archive_record(item->head);
        run.head_shown = true;
        run.committed_to = std::max<int64_t>(item->head.start_offset, 0);
        return true;
    case ItemKind::DAMAGE:
        run.items.pop_front();
        run.report->damage_record(item->damage);
        run.damage_found = true;
        run.committed_to = item->damage.offset + item->damage.length;
        return true;
    case ItemKind::MEMBER:
        return commit_member(run, item);
    case ItemKind::END: {
        run.items.pop_front();
        run.report->end_record(run.members, run.failures, item->end_offset, item->file_size);
        int status = run.failures > 0 || (options.salvage && run.damage_found) ? EXIT_MEMBER_FAILED : EXIT_ALL_DONE;
        if (report_unmatched(run))
            status = EXIT_NOTHING_MATCHED;
        finish_archive(run, status);
        return true;
    }
    case ItemKind::FATAL:
        run.items.pop_front();
        run.report->error_record(item->fatal_offset, item->fatal_message);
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
        run.report.reset(new Report(run.path, run.position, state->pending));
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

void commit_turn()
{
    while (state->turn < state->archives.size()) {
        ArchiveRun& run = *state->archives[state->turn];
        if (!run.admitted || !commit_front(run))
            break;
        if (state->output_closed)
            return;
        if (!run.done && run.walk_paused && run.work_items < state->work_ahead / 2 + 1 &&
            run.items.size() < ITEMS_AHEAD / 2)
            enqueue_walk(run);
    }
    // Later archives' walks wait for the room their commit makes too; they go on when
    // the windows of their own have room.
    for (size_t i = state->turn; i < state->next_admitted; i++) {
        ArchiveRun& run = *state->archives[i];
        if (!run.done && run.walk_paused && run.work_items < state->work_ahead && run.items.size() < ITEMS_AHEAD)
            enqueue_walk(run);
    }
}

void close_finished_files()
{
    for (size_t i = 0; i < state->turn; i++) {
        ArchiveRun& run = *state->archives[i];
        if (run.file != nullptr && run.readers == 0 && !run.walk_running) {
            std::fclose(run.file);
            run.file = nullptr;
        }
    }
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

// Writes what is pending without the lock; entered and left with it held.
void flush_pending(std::unique_lock<std::mutex>& hold)
{
    OutputPieces out;
    out.pieces.swap(state->pending.pieces);
    hold.unlock();
    int fd = 0;
    const int failure = write_pieces(out, fd);
    hold.lock();
    if (failure != 0)
        end_on_output_failure(failure, fd);
}

[[noreturn]] void stop_run(std::unique_lock<std::mutex>& hold, int signal_number)
{
    // Every member already finished is committed, in order; an archive begun ends
    // with a record that says the run stopped.
    for (size_t i = state->turn; i < state->next_admitted; i++) {
        ArchiveRun& run = *state->archives[i];
        while (!run.done && !run.restart && !run.items.empty()) {
            ItemPointer item = run.items.front();
            if (item->kind == ItemKind::MEMBER && !item_ready(*item)) {
                run.items.pop_front();
                discard_item(run, item);
                continue;
            }
            commit_front(run);
        }
        if (!run.done && run.head_shown)
            run.report->end_record(run.members, run.failures, run.committed_to,
                                   state->sizes[static_cast<size_t>(run.position)], true);
    }
    remove_all_temporaries();
    state->pending.add(MESSAGE_CHANNEL, "vevtool: stopped by signal " + std::to_string(signal_number) + " (" +
                                            signal_description(signal_number) + ")\n");
    OutputPieces out;
    out.pieces.swap(state->pending.pieces);
    hold.unlock();
    int fd = 0;
    write_pieces(out, fd);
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
            member = decode_stored_text(item->record.name_bytes, options.names);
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
        state->pending.add(MESSAGE_CHANNEL, line.text);
        return;
    }
    hold.unlock();
    update_progress_bar(static_cast<uint64_t>(done), static_cast<uint64_t>(total), shown_text(member));
    hold.lock();
}

bool progress_wanted()
{
    if (state->target != nullptr || options.command == Command::LIST || options.progress == Progress::NONE)
        return false;
    if (options.progress == Progress::JSON)
        return true;
    return !options.quiet && standard_error_is_terminal();
}

// With no thread of its own to be had, the main thread also does the tasks, one between commits.
void commit_until_done(ThreadReader* inline_thread)
{
    const bool progress = progress_wanted();
    auto last_progress = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> hold(state->lock);
    for (;;) {
        const int signal_number = state->target == nullptr ? stopping_signal() : 0;
        if (signal_number != 0)
            stop_run(hold, signal_number);
        admit_archives();
        commit_turn();
        close_finished_files();
        if (state->output_closed) {
            remove_all_temporaries();
            die_of_closed_output();
        }
        if (!state->pending.empty()) {
            flush_pending(hold);
            continue;
        }
        if (state->turn >= state->archives.size())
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
    state->work_ahead = 4 * static_cast<size_t>(threads) + 4;
    state->bytes_done.reset(new std::atomic<uint64_t>[threads + 1]);
    for (unsigned i = 0; i <= threads; i++)
        state->bytes_done[i] = 0;
    return threads;
}

int run_all(unsigned threads)
{
    threads = size_the_run(threads);
    std::vector<std::thread> pool;
    if (state->target == nullptr)
        hold_stopping_signals();
    for (unsigned i = 0; i < threads; i++) {
        try {
            pool.emplace_back(thread_main, static_cast<size_t>(i));
        } catch (const std::system_error&) {
            break;   // the threads there are will do; with none, this thread does the work
        }
    }
    if (state->target == nullptr)
        release_stopping_signals();
    if (pool.empty()) {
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
    for (std::thread& thread : pool)
        thread.join();
    // Every temporary file was placed or removed by now; this only makes sure.
    if (state->target == nullptr)
        remove_all_temporaries();
    for (std::unique_ptr<ArchiveRun>& run : state->archives) {
        if (run->file != nullptr) {
            std::fclose(run->file);
            run->file = nullptr;
        }
    }
    return state->status;
}

void prepare_archives()
{
    for (size_t i = 0; i < options.archives.size(); i++) {
        std::unique_ptr<ArchiveRun> run(new ArchiveRun);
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
    if (!options.output_dir.empty()) {
        std::error_code failure;
        std::filesystem::create_directories(std::filesystem::u8path(options.output_dir), failure);
        if (failure) {
            std::fprintf(stderr, "vevtool: can't create %s: %s\n", shown_text(options.output_dir).c_str(),
                         failure.message().c_str());
            return EXIT_MEMBER_FAILED;
        }
    }
    prepare_archives();
    // The archives keep the paths as given, from where the run started.
    if (!options.output_dir.empty() && !enter_folder(options.output_dir))
        run.enter_failure = "Can't enter " + options.output_dir + ": " + std::strerror(errno);
    catch_stopping_signals();
    ignore_closed_output_signal();
    return run_all(threads_asked());
}

}  // namespace

int run_command_line(int argc, char** argv)
{
    ignore_file_size_signal();   // a file too large fails as a write does on a full disk
    int status = parse_command_line(argc, argv);
    if (status < 0)
        status = run_archives();
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        std::fprintf(stderr, "vevtool: standard output: write error: %s\n", std::strerror(errno));
        if (status < EXIT_ARCHIVE_UNREADABLE)
            status = EXIT_ARCHIVE_UNREADABLE;
    }
    return status;
}
