// Windows workers, beside the Linux ones: each is vevtool.exe started again
// (restart_windows.h). The parent reads every worker's two named pipes through
// one completion port; what a worker shares with the parent is a mapping of the
// paging file with an inherited handle. A started worker or helper finds its
// job here, in take_internal_call.
#ifdef _WIN32
#include "vevtool/worker_processes.h"

#include <fcntl.h>
#include <io.h>
#include <signal.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/fatal.h"
#include "archive/archive_stream.h"
#include "archive/field_readers.h"
#include "vevtool/member_output.h"
#include "vevtool/options.h"
#include "vevtool/records.h"
#include "vevtool/restart_windows.h"
#include "vevtool/system_services.h"
#include "vevtool/worker.h"

namespace {

constexpr DWORD FIRST_EXCEPTION_CODE = 0x80000000;

struct Ending {
    DWORD code;
    const char* name;
};
const Ending ENDINGS[] = {
    {EXCEPTION_ACCESS_VIOLATION, "access violation"},
    {EXCEPTION_IN_PAGE_ERROR, "in-page error"},
    {EXCEPTION_STACK_OVERFLOW, "stack overflow"},
    {EXCEPTION_ILLEGAL_INSTRUCTION, "illegal instruction"},
    {EXCEPTION_INT_DIVIDE_BY_ZERO, "integer division by zero"},
    {WORKER_STOPPED, "stopped"},
    {WORKER_ABORTED, "aborted"},
};

constexpr DWORD READ_SIZE = 1 << 16;

std::string system_message(DWORD error)
{
    char* text = nullptr;
    DWORD length = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                      FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = length > 0 ? std::string(text, length) : "system error " + std::to_string(error);
    LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.'))
        message.pop_back();
    return message;
}

struct Worker {
    HANDLE process = nullptr;
    HANDLE pipes[CHANNELS] = {INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE};   // overlapped; INVALID at their end
    OVERLAPPED reads[CHANNELS] = {};
    std::vector<char> buffers[CHANNELS];
    DWORD exit_code = 0;
};

std::vector<Worker> workers;
HANDLE completion_port = nullptr;
HANDLE shares_mapping = nullptr;
size_t open_pipes = 0;
// A round of next_output: the completions it may still take, the first of which it waits for.
bool in_round = false;
bool round_waited = false;
size_t round_left = 0;
// The read whose bytes the caller holds, made again on the next call.
bool read_again = false;
size_t read_again_index = 0;
int read_again_channel = 0;

void close_channel(size_t index, int channel)
{
    CloseHandle(workers[index].pipes[channel]);
    workers[index].pipes[channel] = INVALID_HANDLE_VALUE;
    open_pipes--;
}

// The next read of a channel; its end when the worker's side is closed already.
void read_channel(size_t index, int channel)
{
    Worker& worker = workers[index];
    worker.reads[channel] = OVERLAPPED{};
    if (ReadFile(worker.pipes[channel], worker.buffers[channel].data(), READ_SIZE, nullptr, &worker.reads[channel]) ||
        GetLastError() == ERROR_IO_PENDING)
        return;   // its completion comes through the port either way
    close_channel(index, channel);
}

// A named pipe of its own: the name has the time in it, and a new one is tried
// when a pipe of an ended process that had the same number still stands.
HANDLE create_pipe(size_t index, int channel, std::wstring& name)
{
    HANDLE server = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 4 && server == INVALID_HANDLE_VALUE; attempt++) {
        LARGE_INTEGER now;
        QueryPerformanceCounter(&now);
        name = L"\\\\.\\pipe\\vevtool-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
               std::to_wstring(now.QuadPart) + L"-" + std::to_wstring(index) + L"-" + std::to_wstring(channel);
        server = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                  PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0,
                                  PIPE_BUFFER_SIZE, 0, nullptr);
    }
    return server;
}

// A pipe for a worker's channel: the parent's end overlapped on the port, the
// worker's end returned in client.
bool open_channel(size_t index, int channel, HANDLE& client)
{
    std::wstring name;
    HANDLE server = create_pipe(index, channel, name);
    if (server == INVALID_HANDLE_VALUE)
        return false;
    client = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (client == INVALID_HANDLE_VALUE ||
        CreateIoCompletionPort(server, completion_port, index * CHANNELS + static_cast<size_t>(channel), 0) == nullptr) {
        DWORD failure = GetLastError();
        if (client != INVALID_HANDLE_VALUE)
            CloseHandle(client);
        CloseHandle(server);
        SetLastError(failure);
        return false;
    }
    workers[index].pipes[channel] = server;
    workers[index].buffers[channel].resize(READ_SIZE);
    open_pipes++;
    return true;
}

}  // namespace

WorkerShare* prepare_workers(size_t count)
{
    workers = std::vector<Worker>(count);
    completion_port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
    uint64_t bytes = sizeof(WorkerShare) * static_cast<uint64_t>(count);
    shares_mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, static_cast<DWORD>(bytes >> 32),
                                        static_cast<DWORD>(bytes), nullptr);
    if (completion_port == nullptr || shares_mapping == nullptr)
        return nullptr;
    return static_cast<WorkerShare*>(MapViewOfFile(shares_mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
}

void release_workers(WorkerShare* shares, size_t)
{
    UnmapViewOfFile(shares);
    CloseHandle(shares_mapping);
    CloseHandle(completion_port);
}

std::string start_worker(size_t index, const ArchiveJob& archive, bool data_direct)
{
    HANDLE clients[CHANNELS] = {nullptr, nullptr};
    bool opened = true;
    for (int c = 0; c < CHANNELS && opened; c++)
        if (c != DATA || !data_direct)
            opened = open_channel(index, c, clients[c]);
    HANDLE spool = archive.spool_fd >= 0 ? reinterpret_cast<HANDLE>(_get_osfhandle(archive.spool_fd)) : nullptr;
    InternalCall call = {ROLE_WORKER, index, as_number(clients[DATA]), as_number(clients[MESSAGES]),
                         as_number(shares_mapping), as_number(spool), 0, 0};
    Worker& worker = workers[index];
    if (opened) {
        std::fflush(nullptr);
        worker.process = start_again(call, GetStdHandle(STD_OUTPUT_HANDLE), GetStdHandle(STD_ERROR_HANDLE),
                                     {clients[DATA], clients[MESSAGES], shares_mapping, spool});
    }
    DWORD failure = GetLastError();
    for (HANDLE client : clients)
        if (client != nullptr)
            CloseHandle(client);
    if (worker.process == nullptr) {
        for (int c = 0; c < CHANNELS; c++)
            if (worker.pipes[c] != INVALID_HANDLE_VALUE)
                close_channel(index, c);
        return system_message(failure);
    }
    for (int c = 0; c < CHANNELS; c++)
        if (worker.pipes[c] != INVALID_HANDLE_VALUE)
            read_channel(index, c);
    return "";
}

bool next_output(size_t, size_t, int timeout_ms, WorkerOutput& piece)
{
    if (read_again) {
        read_again = false;
        read_channel(read_again_index, read_again_channel);
    }
    if (!in_round) {
        if (open_pipes == 0)
            return false;
        in_round = true;
        round_waited = false;
        round_left = open_pipes;
    }
    // The first completion is waited for; those that have come meanwhile follow,
    // as many as there are pipes, so the round ends and a turn can pass.
    while (round_left > 0) {
        DWORD wait = round_waited ? 0 : timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms);
        round_waited = true;
        DWORD bytes = 0;
        ULONG_PTR key = 0;
        OVERLAPPED* done = nullptr;
        BOOL read = GetQueuedCompletionStatus(completion_port, &bytes, &key, &done, wait);
        if (done == nullptr)
            break;   // nothing more has come
        round_left--;
        size_t index = key / CHANNELS;
        int channel = static_cast<int>(key % CHANNELS);
        if (!read) {
            close_channel(index, channel);   // the worker's end is closed: ERROR_BROKEN_PIPE
            continue;
        }
        if (bytes == 0) {
            read_channel(index, channel);
            continue;
        }
        read_again = true;
        read_again_index = index;
        read_again_channel = channel;
        piece = WorkerOutput{index, channel, workers[index].buffers[channel].data(), bytes};
        return true;
    }
    in_round = false;
    return false;
}

bool reap_worker(size_t index)
{
    Worker& worker = workers[index];
    if (worker.pipes[DATA] != INVALID_HANDLE_VALUE || worker.pipes[MESSAGES] != INVALID_HANDLE_VALUE)
        return false;
    WaitForSingleObject(worker.process, INFINITE);
    if (!GetExitCodeProcess(worker.process, &worker.exit_code))
        worker.exit_code = WORKER_STOPPED;
    CloseHandle(worker.process);
    worker.process = nullptr;
    return true;
}

bool worker_exit_status(size_t index, int& status, std::string& cause)
{
    DWORD code = workers[index].exit_code;
    if (code < FIRST_EXCEPTION_CODE) {
        status = static_cast<int>(code);
        return true;
    }
    char text[64];
    std::snprintf(text, sizeof text, "worker ended by exception 0x%08lX", static_cast<unsigned long>(code));
    cause = text;
    for (const Ending& ending : ENDINGS)
        if (ending.code == code)
            cause += std::string(" (") + ending.name + ")";
    return false;
}

void stop_worker(size_t index)
{
    TerminateProcess(workers[index].process, WORKER_STOPPED);
}

void write_standard(int fd, const char* bytes, size_t count)
{
    // Through the C runtime's text mode, which gives each line its CR LF: the
    // workers' channels carry LF, as on Linux.
    while (count > 0) {
        unsigned piece = count > (1u << 30) ? (1u << 30) : static_cast<unsigned>(count);
        int n = _write(fd, bytes, piece);
        if (n <= 0)
            return;
        bytes += n;
        count -= static_cast<size_t>(n);
    }
}

// --- A worker or helper, started with the hidden call.

namespace {

// The core's fatal message goes to a temporary file; at the exit it is copied
// where the parent reads it, as fmemopen would have put it there at once.
FILE* fatal_spool = nullptr;
char* fatal_target = nullptr;

void copy_fatal_message()
{
    if (fatal_spool == nullptr || std::fflush(fatal_spool) != 0 || std::ftell(fatal_spool) <= 0)
        return;
    std::rewind(fatal_spool);
    size_t got = std::fread(fatal_target, 1, FATAL_MESSAGE_SIZE - 1, fatal_spool);
    fatal_target[got] = '\0';
}

FILE* fatal_message_stream(WorkerShare* share)
{
    fatal_spool = open_temporary_file();
    fatal_target = share->fatal_message;
    std::atexit(copy_fatal_message);
    return fatal_spool;
}

void end_aborted(int)
{
    std::_Exit(static_cast<int>(WORKER_ABORTED));
}

FILE* channel_stream(uintptr_t handle)
{
    if (handle == 0)
        return stdout;
    int fd = _open_osfhandle(static_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    return fd >= 0 ? _fdopen(fd, "wb") : nullptr;
}

[[noreturn]] void run_call_unguarded(const InternalCall& call, WorkerShare* share)
{
    ArchiveJob job;
    job.path = options.archives[call.index];
    job.position = static_cast<int>(call.index);
    job.spool_fd = call.archive != 0 ? _open_osfhandle(static_cast<intptr_t>(call.archive), _O_RDONLY | _O_BINARY) : -1;
    if (call.role == ROLE_COUNTER) {
        fatal_reporting = FatalReporting{std::fopen("NUL", "w"), "", 0};
        resume_walk(job);
        archive_seek(core->archive_stream, call.offset);
        count_work_ahead(share);
        std::exit(0);
    }
    // Member bytes under -o - go out exactly as on Linux.
    if (options.to_stdout)
        keep_bytes_exact(_fileno(stdout));
    FILE* data = channel_stream(call.data);
    FILE* messages = channel_stream(call.messages);
    if (call.role == ROLE_SALVAGE) {
        use_worker_channels(share, data, messages, fatal_message_stream(share));
        auto* progress = static_cast<SalvageProgress*>(MapViewOfFile(as_handle(call.progress), FILE_MAP_ALL_ACCESS, 0, 0, 0));
        if (progress == nullptr)
            fatal_error("Out of memory", "");
        resume_walk(job);
        output_path_mirror = share->member_path;
        walk_on(progress, share);
        std::exit(0);
    }
    int status = run_worker(job, share, data, messages, fatal_message_stream(share));
    // Where Linux would end by SIGPIPE: the channel's reader has gone.
    if (std::fflush(data_out) != 0 || std::ferror(data_out) != 0 || std::fflush(message_out) != 0 ||
        std::ferror(message_out) != 0)
        fatal_error(WRITE_FAILED_MESSAGE, "");
    std::exit(status);
}

[[noreturn]] void run_call(const InternalCall& call, WorkerShare* share)
{
    try {
        run_call_unguarded(call, share);
    } catch (const FatalError& error) {
        exit_on_fatal(error);
    }
}

}  // namespace

void take_internal_call(int argc, char** argv)
{
    const size_t hidden = sizeof INTERNAL_CALL - 1;
    if (argc < 2 || std::strncmp(argv[1], INTERNAL_CALL, hidden) != 0) {
        run_arguments.assign(argv + 1, argv + argc);
        return;
    }
    run_arguments.assign(argv + 2, argv + argc);
    // A crash ends the process with its code, never in a dialog.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    signal(SIGABRT, end_aborted);
    // The parent parsed the same arguments without fault.
    if (parse_command_line(argc - 1, argv + 1) >= 0 || !parse_internal_call(argv[1] + hidden, this_call) ||
        this_call.index >= options.archives.size())
        std::exit(EXIT_USAGE);
    set_inherited({as_handle(this_call.data), as_handle(this_call.messages), as_handle(this_call.shares),
                   as_handle(this_call.archive), as_handle(this_call.progress)},
                  false);
    configure_core();
    auto* shares = static_cast<WorkerShare*>(MapViewOfFile(as_handle(this_call.shares), FILE_MAP_ALL_ACCESS, 0, 0, 0));
    if (shares == nullptr)
        std::exit(EXIT_ARCHIVE_UNREADABLE);
    run_call(this_call, &shares[this_call.index]);
}
#endif
