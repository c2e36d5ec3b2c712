/*
 * Maps pieces of a file read-only and runs work over them so that a SIGBUS becomes a false return.
 * Callers map, hand the bytes to run_on_mapped, then unmap. The signal handler and run_on_mapped
 * share one jump buffer and flag, so guarded calls must not nest or overlap between threads. Under
 * Emscripten mapping is refused and work runs unguarded.
 */
#include "platform/file_map.h"

#ifndef __EMSCRIPTEN__
#include <sys/mman.h>
#include <unistd.h>

#include <csetjmp>
#include <csignal>
#endif

#ifdef __EMSCRIPTEN__

// The browser's file system is memory already: the buffered reads serve.
size_t file_page_size()
{
    return 4096;
}

bool map_file(int, int64_t, size_t, FileMapping&)
{
    return false;
}

void unmap_file(FileMapping&) {}

bool run_on_mapped(void (*work)(const uint8_t*, size_t), const uint8_t* bytes, size_t count)
{
    work(bytes, count);
    return true;
}

#else

size_t file_page_size()
{
    static const size_t size = [] {
        long page = sysconf(_SC_PAGESIZE);
        // A failed sysconf gives -1 and falls back to 4096; 16384 passes, as 16384 % 4096 is 0.
        return page >= 4096 && page % 4096 == 0 ? static_cast<size_t>(page) : size_t{4096};
    }();
    return size;
}

bool map_file(int descriptor, int64_t offset, size_t length, FileMapping& mapping)
{
    void* start = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, descriptor, static_cast<off_t>(offset));
    if (start == MAP_FAILED)
        return false;
    mapping.start = start;
    mapping.length = length;
    return true;
}

void unmap_file(FileMapping& mapping)
{
    munmap(mapping.start, mapping.length);
    mapping.start = nullptr;
    mapping.length = 0;
}

namespace {

sigjmp_buf fault_exit;
volatile sig_atomic_t guarding = 0;

void on_bus_error(int signal_number)
{
    if (guarding)
        siglongjmp(fault_exit, 1);
    // Not ours: die of it as before.
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

}  // namespace

// The jump out of a fault skips destructors, so work must not hold anything that needs them.
bool run_on_mapped(void (*work)(const uint8_t*, size_t), const uint8_t* bytes, size_t count)
{
    struct sigaction guard = {};
    struct sigaction previous;
    guard.sa_handler = on_bus_error;
    sigemptyset(&guard.sa_mask);
    if (sigaction(SIGBUS, &guard, &previous) != 0)
        return false;
    volatile bool done = false;
    // Saving the signal mask (the 1) lets the jump unblock SIGBUS, so a later fault is caught too.
    if (sigsetjmp(fault_exit, 1) == 0) {
        guarding = 1;
        work(bytes, count);
        done = true;
    }
    guarding = 0;
    sigaction(SIGBUS, &previous, nullptr);
    return done;
}

#endif
