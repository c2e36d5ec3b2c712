// Each archive runs in a worker process of its own, so that a fatal error of the
// core (which exits) or a crash ends that archive only. A worker writes its data
// and its messages into two pipes; the parent copies the pipes of the archive
// whose turn it is straight through, and spools the others into temporary files
// until their turn, so output keeps the order of the command line and no worker
// ever waits on a full pipe. What ended a worker early becomes an error record.
#include "vevtool/jobs.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/fatal.h"
#include "app/progress.h"
#include "archive/crc32.h"
#include "archive/header_record.h"
#include "members/output_sink.h"
#include "vevtool/archive_walk.h"
#include "vevtool/json_writer.h"
#include "vevtool/options.h"
#include "vevtool/progress_bar.h"
#include "vevtool/records.h"
#include "vevtool/spool.h"

namespace {

constexpr int CHANNELS = 2;   // 0: data, 1: messages
constexpr int DATA = 0;
constexpr int MESSAGES = 1;
constexpr int PIPE_BUFFER_SIZE = 1 << 20;

struct Job {
    ArchiveJob archive;
    pid_t pid = -1;
    int pipes[CHANNELS] = {-1, -1};   // read ends, -1 once at their end
    FILE* spools[CHANNELS] = {nullptr, nullptr};
    bool started = false;
    bool reaped = false;
    int wait_status = 0;
    std::string start_error;   // why no worker could be started, reported on its turn
};

std::vector<Job> jobs;
WorkerShare* shares = nullptr;   // one per job, shared with the workers
int stdin_spool = -1;

// Where the parent writes a channel: member bytes own standard output under -o -.
int channel_fd(int channel)
{
    return channel == DATA && !options.to_stdout ? STDOUT_FILENO : STDERR_FILENO;
}

void write_all(int fd, const char* bytes, size_t count)
{
    if (fd == STDERR_FILENO)
        clear_progress_bar();
    while (count > 0) {
        ssize_t n = write(fd, bytes, count);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;   // the reader has gone; the exit status still tells
        bytes += n;
        count -= static_cast<size_t>(n);
    }
}

void write_text(int channel, const std::string& text)
{
    write_all(channel_fd(channel), text.data(), text.size());
}

// The FILE stays open for the run; workers read through dup()s of it at offsets.
int spool_standard_input()
{
    FILE* spool = spool_to_temporary(STDIN_FILENO);
    return spool != nullptr ? fileno(spool) : -1;
}

[[noreturn]] void run_worker(size_t index, int data_fd, int message_fd)
{
    // The other jobs' pipes and spools are the parent's business.
    for (size_t i = 0; i < jobs.size(); i++) {
        for (int c = 0; c < CHANNELS; c++) {
            if (jobs[i].pipes[c] >= 0)
                close(jobs[i].pipes[c]);
        }
    }
    signal(SIGPIPE, SIG_DFL);
    WorkerShare* share = &shares[index];
    FILE* data = fdopen(data_fd, "w");
    message_out = fdopen(message_fd, "w");
    // Few large writes: a listing of many members is mostly pipe traffic.
    std::setvbuf(data, nullptr, _IOFBF, PIPE_BUFFER_SIZE);
    data_out = options.to_stdout ? message_out : data;
    FILE* fatal_stream = fmemopen(share->fatal_message, FATAL_MESSAGE_SIZE - 1, "w");
    fatal_reporting = FatalReporting{false, fatal_stream, "", EXIT_ARCHIVE_UNREADABLE};
    output_byte_mirror = &share->bytes_done;
    int status = walk_archive(jobs[index].archive, share);
    std::exit(status);
}

void close_pair(int pair[2])
{
    for (int k = 0; k < 2; k++) {
        if (pair[k] >= 0)
            close(pair[k]);
    }
}

// A lone archive's data needs no relay: its worker writes to standard output
// itself, and the parent's error record can only follow its end.
bool data_goes_direct()
{
    return jobs.size() == 1 && !options.to_stdout;
}

bool start_job(size_t index)
{
    Job& job = jobs[index];
    int fds[CHANNELS][2] = {{-1, -1}, {-1, -1}};
    bool direct = data_goes_direct();
    if (direct)
        fds[DATA][1] = dup(STDOUT_FILENO);
    if ((direct ? fds[DATA][1] < 0 : pipe(fds[DATA]) != 0) || pipe(fds[MESSAGES]) != 0) {
        close_pair(fds[DATA]);
        return false;
    }
    if (!direct)
        fcntl(fds[DATA][0], F_SETPIPE_SZ, PIPE_BUFFER_SIZE);   // where allowed; a smaller pipe works too
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        close_pair(fds[DATA]);
        close_pair(fds[MESSAGES]);
        return false;
    }
    if (pid == 0) {
        if (!direct)
            close(fds[DATA][0]);
        close(fds[MESSAGES][0]);
        run_worker(index, fds[DATA][1], fds[MESSAGES][1]);
    }
    close(fds[DATA][1]);
    close(fds[MESSAGES][1]);
    job.pid = pid;
    job.pipes[DATA] = fds[DATA][0];
    job.pipes[MESSAGES] = fds[MESSAGES][0];
    job.started = true;
    return true;
}

// What arrived from a worker: straight through on its turn, else into its spool.
void take_output(Job& job, int channel, bool its_turn)
{
    static char buffer[PIPE_BUFFER_SIZE];
    ssize_t n = read(job.pipes[channel], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR)
        return;
    if (n <= 0) {
        close(job.pipes[channel]);
        job.pipes[channel] = -1;
        return;
    }
    if (its_turn) {
        write_all(channel_fd(channel), buffer, static_cast<size_t>(n));
        return;
    }
    if (job.spools[channel] == nullptr)
        job.spools[channel] = std::tmpfile();
    if (job.spools[channel] == nullptr ||
        std::fwrite(buffer, 1, static_cast<size_t>(n), job.spools[channel]) != static_cast<size_t>(n)) {
        // No room to keep it: the worker is stopped rather than its output mangled.
        kill(job.pid, SIGKILL);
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

std::string signal_message(int signal_number)
{
    return "worker ended by signal " + std::to_string(signal_number) + " (" + strsignal(signal_number) + ")";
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
int finish_job(const Job& job, const WorkerShare& share)
{
    if (!job.started) {
        report_unreadable(job, share, job.start_error);
        return EXIT_ARCHIVE_UNREADABLE;
    }
    int status = job.wait_status;
    if (WIFEXITED(status)) {
        int code = WEXITSTATUS(status);
        if (code == EXIT_ALL_DONE || code == EXIT_MEMBER_FAILED || code == EXIT_NOTHING_MATCHED)
            return code;
        std::string message(share.fatal_message, strnlen(share.fatal_message, FATAL_MESSAGE_SIZE));
        while (!message.empty() && message.back() == '\n')
            message.pop_back();
        report_unreadable(job, share, message.empty() ? "worker failed with status " + std::to_string(code) : message);
    } else if (WIFSIGNALED(status)) {
        report_unreadable(job, share, signal_message(WTERMSIG(status)));
    }
    return EXIT_ARCHIVE_UNREADABLE;
}

void reap(Job& job)
{
    if (job.reaped || job.pipes[DATA] >= 0 || job.pipes[MESSAGES] >= 0)
        return;
    while (waitpid(job.pid, &job.wait_status, 0) < 0 && errno == EINTR) {
    }
    job.reaped = true;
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
            if (start_job(next_start)) {
                running++;
            } else {
                job.start_error = std::string("Can't start a worker: ") + std::strerror(errno);
                job.reaped = true;
            }
            next_start++;
        }
        std::vector<pollfd> watched;
        std::vector<std::pair<size_t, int>> owners;
        for (size_t i = turn; i < next_start; i++) {
            for (int c = 0; c < CHANNELS; c++) {
                if (jobs[i].pipes[c] >= 0) {
                    watched.push_back(pollfd{jobs[i].pipes[c], POLLIN, 0});
                    owners.emplace_back(i, c);
                }
            }
        }
        if (!watched.empty() && poll(watched.data(), watched.size(), progress ? 200 : -1) > 0) {
            for (size_t k = 0; k < watched.size(); k++) {
                if (watched[k].revents != 0)
                    take_output(jobs[owners[k].first], owners[k].second, owners[k].first == turn);
            }
        }
        for (size_t i = turn; i < next_start; i++) {
            if (jobs[i].started && !jobs[i].reaped) {
                reap(jobs[i]);
                if (jobs[i].reaped)
                    running--;
            }
        }
        if (progress)
            draw_progress(turn, next_start);
        while (turn < jobs.size() && jobs[turn].reaped) {
            highest = std::max(highest, finish_job(jobs[turn], shares[turn]));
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
    if (options.jobs == 0) {
        long cpus = sysconf(_SC_NPROCESSORS_ONLN);
        options.jobs = cpus > 0 ? static_cast<unsigned>(cpus) : 1;
    }
    // The core's settings for a front end of its own: no console output, names
    // and text bytes kept as stored.
    spinner_shown = false;
    strip_foreign_names = false;
    strip_foreign_text = false;
    write_failure_ends_run = false;   // a member that cannot be written is that member's failure
    build_crc32_table();

    if (!options.output_dir.empty()) {
        std::error_code failure;
        std::filesystem::create_directories(options.output_dir, failure);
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
    size_t share_bytes = sizeof(WorkerShare) * jobs.size();
    void* shared = mmap(nullptr, share_bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) {
        std::fprintf(stderr, "vevtool: out of memory\n");
        return EXIT_ARCHIVE_UNREADABLE;
    }
    shares = static_cast<WorkerShare*>(shared);
    for (size_t i = 0; i < jobs.size(); i++)
        shares[i].header_offset = -1;
    // A reader of our output that goes away must not kill us before the status.
    signal(SIGPIPE, SIG_IGN);
    int status = relay_all();
    munmap(shared, share_bytes);
    return status;
}
