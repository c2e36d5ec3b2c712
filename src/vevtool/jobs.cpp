// Each archive runs in a worker process of its own, so that a fatal error of the
// core (which exits) or a crash ends that archive only. A worker writes its data
// and its messages into two pipes; the parent copies the pipes of the archive
// whose turn it is straight through, and spools the others into temporary files
// until their turn, so output keeps the order of the command line and no worker
// ever waits on a full pipe. What ended a worker early becomes an error record.
// The processes themselves are the system's business (worker_processes.h).
#include "vevtool/jobs.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/process_guards.h"
#include "platform/file_io.h"
#include "vevtool/json_writer.h"
#include "vevtool/options.h"
#include "vevtool/progress_bar.h"
#include "vevtool/records.h"
#include "vevtool/spool.h"
#include "vevtool/system_services.h"
#include "vevtool/worker.h"
#include "vevtool/worker_processes.h"

namespace {

struct Job {
    ArchiveJob archive;
    FILE* spools[CHANNELS] = {nullptr, nullptr};
    bool started = false;
    bool reaped = false;
    std::string start_error;   // why no worker could be started, reported on its turn
};

std::vector<Job> jobs;
WorkerShare* shares = nullptr;   // one per job, shared with the workers
int stdin_spool = -1;

// Where the parent writes a channel: member bytes own standard output under -o -.
int channel_fd(int channel)
{
    return channel == DATA && !options.to_stdout ? STANDARD_OUTPUT : STANDARD_ERROR;
}

void write_all(int fd, const char* bytes, size_t count)
{
    if (fd == STANDARD_ERROR)
        clear_progress_bar();
    write_standard(fd, bytes, count);
}

void write_text(int channel, const std::string& text)
{
    write_all(channel_fd(channel), text.data(), text.size());
}

// The FILE stays open for the run; workers read through duplicates of it at offsets.
int spool_standard_input()
{
    FILE* spool = spool_to_temporary(0);
    return spool != nullptr ? fileno(spool) : -1;
}

// A lone archive's data needs no relay: its worker writes to standard output
// itself, and the parent's error record can only follow its end.
bool data_goes_direct()
{
    return jobs.size() == 1 && !options.to_stdout;
}

// What arrived from a worker: straight through on its turn, else into its spool.
void take_output(const WorkerOutput& piece, bool its_turn)
{
    Job& job = jobs[piece.index];
    if (its_turn) {
        write_all(channel_fd(piece.channel), piece.bytes, piece.count);
        return;
    }
    FILE*& spool = job.spools[piece.channel];
    if (spool == nullptr)
        spool = open_temporary_file();
    if (spool == nullptr || std::fwrite(piece.bytes, 1, piece.count, spool) != piece.count) {
        // No room to keep it: the worker is stopped rather than its output mangled.
        stop_worker(piece.index);
    }
}

// Spooled output of a job whose turn has come.
void relay_spools(Job& job)
{
    for (int c = 0; c < CHANNELS; c++) {
        FILE* spool = job.spools[c];
        if (spool == nullptr)
            continue;
        std::fflush(spool);
        std::rewind(spool);
        char buffer[1 << 16];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, spool)) > 0)
            write_all(channel_fd(c), buffer, n);
        std::fclose(spool);
        job.spools[c] = nullptr;
    }
}

// The report of a worker that could not finish its archive.
void report_unreadable(const Job& job, const WorkerShare& share, const std::string& message)
{
    if (options.json) {
        JsonLine line;
        json_begin(line, "error");
        json_text(line, "path", job.archive.path);
        if (share.header_offset < 0)
            json_null(line, "offset");
        else
            json_number(line, "offset", share.header_offset);
        json_text(line, "message", message);
        json_end(line);
        write_text(DATA, line.text);
        return;
    }
    std::string text = "vevtool: " + shown_text(job.archive.path) + ": " + shown_text(message);
    if (share.header_offset >= 0)
        text += " (header at offset " + std::to_string(share.header_offset) + ")";
    write_text(MESSAGES, text + "\n");
}

// The job's exit status, with its error record when it could not finish.
int finish_job(size_t index, const Job& job, const WorkerShare& share)
{
    if (!job.started) {
        report_unreadable(job, share, job.start_error);
        return EXIT_ARCHIVE_UNREADABLE;
    }
    int code = 0;
    std::string cause;
    if (worker_exit_status(index, code, cause)) {
        if (code == EXIT_ALL_DONE || code == EXIT_MEMBER_FAILED || code == EXIT_NOTHING_MATCHED)
            return code;
        std::string message(share.fatal_message, strnlen(share.fatal_message, FATAL_MESSAGE_SIZE));
        while (!message.empty() && message.back() == '\n')
            message.pop_back();
        report_unreadable(job, share, message.empty() ? "worker failed with status " + std::to_string(code) : message);
    } else if (!cause.empty()) {
        report_unreadable(job, share, cause);
    }
    return EXIT_ARCHIVE_UNREADABLE;
}

void draw_progress(size_t first, size_t end)
{
    uint64_t done = 0, total = 0;
    bool total_known = true;
    for (size_t i = 0; i < jobs.size(); i++) {
        done += __atomic_load_n(&shares[i].bytes_done, __ATOMIC_RELAXED);
        uint64_t job_total = __atomic_load_n(&shares[i].bytes_total, __ATOMIC_RELAXED);
        if (job_total == 0 && i >= first && i < end)
            total_known = false;
        total += job_total;
    }
    update_progress_bar(done, total_known ? total : 0);
}

int relay_all()
{
    unsigned limit = options.jobs;
    size_t turn = 0;         // the job whose output goes straight through
    size_t next_start = 0;
    unsigned running = 0;
    int highest = EXIT_ALL_DONE;
    bool progress = progress_bar_wanted();
    while (turn < jobs.size()) {
        while (running < limit && next_start < jobs.size()) {
            Job& job = jobs[next_start];
            std::string failure = start_worker(next_start, job.archive, data_goes_direct());
            if (failure.empty()) {
                job.started = true;
                running++;
            } else {
                job.start_error = "Can't start a worker: " + failure;
                job.reaped = true;
            }
            next_start++;
        }
        WorkerOutput piece;
        while (next_output(turn, next_start, progress ? 200 : -1, piece))
            take_output(piece, piece.index == turn);
        for (size_t i = turn; i < next_start; i++) {
            if (jobs[i].started && !jobs[i].reaped) {
                jobs[i].reaped = reap_worker(i);
                if (jobs[i].reaped)
                    running--;
            }
        }
        if (progress)
            draw_progress(turn, next_start);
        while (turn < jobs.size() && jobs[turn].reaped) {
            highest = std::max(highest, finish_job(turn, jobs[turn], shares[turn]));
            turn++;
            if (turn < jobs.size())
                relay_spools(jobs[turn]);
        }
    }
    clear_progress_bar();
    return highest;
}

}  // namespace

int run_archives()
{
    if (options.jobs == 0)
        options.jobs = processor_count();
    configure_core();

    if (!options.output_dir.empty()) {
        std::error_code failure;
        std::filesystem::create_directories(std::filesystem::u8path(options.output_dir), failure);
        if (failure) {
            std::fprintf(stderr, "vevtool: can't create %s: %s\n", shown_text(options.output_dir).c_str(),
                         failure.message().c_str());
            return EXIT_MEMBER_FAILED;
        }
    }
    for (size_t i = 0; i < options.archives.size(); i++) {
        Job job;
        job.archive.path = options.archives[i];
        job.archive.position = static_cast<int>(i);
        job.archive.spool_fd = -1;
        if (job.archive.path == "-") {
            if (stdin_spool < 0 && (stdin_spool = spool_standard_input()) < 0) {
                std::fprintf(stderr, "vevtool: -: can't keep standard input: %s\n", std::strerror(errno));
                return EXIT_ARCHIVE_UNREADABLE;
            }
            job.archive.spool_fd = stdin_spool;
        }
        jobs.push_back(job);
    }
    shares = prepare_workers(jobs.size());
    if (shares == nullptr) {
        std::fprintf(stderr, "vevtool: out of memory\n");
        return EXIT_ARCHIVE_UNREADABLE;
    }
    for (size_t i = 0; i < jobs.size(); i++)
        shares[i].header_offset = -1;
    int status = relay_all();
    release_workers(shares, jobs.size());
    return status;
}

int run_command_line(int argc, char** argv)
{
    ignore_file_size_signal();   // a file too large fails as a write does on a full disk
    int status = parse_command_line(argc, argv);
    if (status < 0)
        status = run_archives();
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        std::fputs("vevtool: standard output: write error\n", stderr);
        if (status < EXIT_ARCHIVE_UNREADABLE)
            status = EXIT_ARCHIVE_UNREADABLE;
    }
    return status;
}
