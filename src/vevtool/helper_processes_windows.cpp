// Windows helpers, beside the Linux ones: each is vevtool.exe started again
// (restart_windows.h) by the worker, with the worker's handles; a salvage's
// progress is a mapping of the paging file that both see.
#ifdef _WIN32
#include "vevtool/helper_processes.h"

#include <io.h>
#include <windows.h>

#include <cerrno>

#include "archive/archive_stream.h"
#include "archive/field_readers.h"
#include "vevtool/restart_windows.h"
#include "vevtool/core.h"

namespace {

HANDLE helpers_mapping = nullptr;   // of the memory shared with the salvage helper

HANDLE archive_handle()
{
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(core->archive_stream->file)));
}

}  // namespace

void* share_with_helpers(size_t bytes)
{
    helpers_mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE,
                                         static_cast<DWORD>(static_cast<uint64_t>(bytes) >> 32),
                                         static_cast<DWORD>(bytes), nullptr);
    return helpers_mapping != nullptr ? MapViewOfFile(helpers_mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0) : nullptr;
}

void unshare_with_helpers(void* memory, size_t)
{
    UnmapViewOfFile(memory);
    CloseHandle(helpers_mapping);
    helpers_mapping = nullptr;
}

int64_t start_counting(const ArchiveJob&, WorkerShare*)
{
    InternalCall call = this_call;
    call.role = ROLE_COUNTER;
    call.data = call.messages = call.progress = 0;
    call.archive = as_number(archive_handle());
    call.offset = archive_tell(core->archive_stream);
    // It writes nothing: no pipe of the worker's, nor standard output.
    HANDLE process = start_again(call, nullptr, nullptr, {as_handle(call.shares), as_handle(call.archive)});
    return process != nullptr ? static_cast<int64_t>(as_number(process)) : -1;
}

void stop_counting(int64_t counter)
{
    if (counter <= 0)
        return;
    HANDLE process = as_handle(static_cast<uintptr_t>(counter));
    TerminateProcess(process, WORKER_STOPPED);
    WaitForSingleObject(process, INFINITE);
    CloseHandle(process);
}

int walk_on_in_helper(const ArchiveJob&, SalvageProgress*, WorkerShare*)
{
    InternalCall call = this_call;
    call.role = ROLE_SALVAGE;
    call.archive = as_number(archive_handle());
    call.progress = as_number(helpers_mapping);
    HANDLE process = start_again(call, GetStdHandle(STD_OUTPUT_HANDLE), GetStdHandle(STD_ERROR_HANDLE),
                                 {as_handle(call.data), as_handle(call.messages), as_handle(call.shares),
                                  as_handle(call.archive), as_handle(call.progress)});
    if (process == nullptr) {
        errno = EAGAIN;
        return HELPER_NOT_STARTED;
    }
    WaitForSingleObject(process, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(process, &code);
    CloseHandle(process);
    return code == 0 ? HELPER_DONE : HELPER_FAILED;
}
#endif
