// How vevtool.exe starts itself again for a worker or helper, Windows having no
// fork: a hidden first argument names the job and the handles the new process
// inherits, and the run's own arguments follow, which it parses as the parent did.
#pragma once
#ifdef _WIN32
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The hidden first argument, then the role's letter and numbers: R,INDEX,DATA,
// MESSAGES,SHARES,ARCHIVE,PROGRESS,OFFSET.
constexpr const char INTERNAL_CALL[] = "--vevtool-internal-job=";
constexpr char ROLE_WORKER = 'w';
constexpr char ROLE_COUNTER = 'c';
constexpr char ROLE_SALVAGE = 's';

struct InternalCall {
    char role;
    size_t index;          // of the archive, on the command line
    uintptr_t data;        // the data channel's handle; 0: standard output
    uintptr_t messages;
    uintptr_t shares;      // the mapping of every worker's WorkerShare
    uintptr_t archive;     // the open archive (a worker's: the spooled standard input), or 0
    uintptr_t progress;    // a salvage helper's: the mapping of its SalvageProgress
    int64_t offset;        // a counter's: where the headers ahead begin
};

// Exit codes of our own, beside the exception codes that a crash ends with:
// abort() would exit with 3, which is a status of vevtool's.
constexpr DWORD WORKER_STOPPED = 0xE0000001;
constexpr DWORD WORKER_ABORTED = 0xE0000002;

extern std::vector<std::string> run_arguments;   // argv[1] on, UTF-8: what every worker and helper parses
extern InternalCall this_call;                   // in a worker or helper: how it was started

HANDLE as_handle(uintptr_t value);
uintptr_t as_number(HANDLE handle);
// The flag that lets a process started now inherit each handle (null ones skipped).
void set_inherited(const std::vector<HANDLE>& handles, bool inherited);
// vevtool.exe again for call, with output and error as its standard handles and
// the handles that it inherits, which no other process does; its process
// handle, or null (GetLastError set).
HANDLE start_again(const InternalCall& call, HANDLE output, HANDLE error, std::vector<HANDLE> inherited);
// The numbers after INTERNAL_CALL; false when they are not a call.
bool parse_internal_call(const char* text, InternalCall& call);
#endif
