// Linux: the handlers are installed here, in the front ends' part, and nowhere in the library.
#include "app/process_guards.h"

#include <csetjmp>
#include <csignal>

namespace {

// The file whose blocks past its end a signal gives back, or -1.
volatile int descriptor_to_release = -1;

}  // namespace

void ignore_file_size_signal()
{
    signal(SIGXFSZ, SIG_IGN);
}

#if defined(__linux__) && !defined(__EMSCRIPTEN__)
namespace {

const int ENDING_SIGNALS[] = {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM};

// fstat and ftruncate are safe in a handler.
void release_then_end(int signal_number)
{
    const int descriptor = descriptor_to_release;
    if (descriptor >= 0)
        release_space_past_end(descriptor, &descriptor_to_release);
    // Blocked while the handler runs, the signal ends the process on its return.
    signal(signal_number, SIG_DFL);
    raise(signal_number);
}

// Only signals left at their default are taken: one ignored by whoever started
// the program (nohup's SIGHUP, a background job's SIGINT) stays ignored, and a
// handler of the process's own stays.
bool install_release_handlers()
{
    struct sigaction action = {};
    action.sa_handler = release_then_end;
    sigemptyset(&action.sa_mask);
    for (int ending : ENDING_SIGNALS)
        sigaddset(&action.sa_mask, ending);
    for (int ending : ENDING_SIGNALS) {
        struct sigaction current;
        if (sigaction(ending, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0 &&
            current.sa_handler == SIG_DFL)
            sigaction(ending, &action, nullptr);
    }
    return true;
}

}  // namespace

ReleaseSlot* catch_ending_signals()
{
    static const bool installed = install_release_handlers();
    (void)installed;
    return &descriptor_to_release;
}
#else
ReleaseSlot* catch_ending_signals()
{
    return &descriptor_to_release;
}
#endif

#ifdef __EMSCRIPTEN__
bool guarded_run_on_mapped(void (*work)(void*, const uint8_t*, size_t), void* context, const uint8_t* bytes,
                           size_t count)
{
    work(context, bytes, count);
    return true;
}
#else
namespace {

thread_local sigjmp_buf fault_exit;
thread_local volatile sig_atomic_t guarding = 0;

void on_bus_error(int signal_number)
{
    if (guarding)
        siglongjmp(fault_exit, 1);
    // Not ours: die of it as before.
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

// Installed once and kept: threads guard their own runs, and a handler put back
// by one thread while another is inside its run would lose that one's fault.
bool install_bus_guard()
{
    struct sigaction guard = {};
    guard.sa_handler = on_bus_error;
    sigemptyset(&guard.sa_mask);
    return sigaction(SIGBUS, &guard, nullptr) == 0;
}

}  // namespace

bool guarded_run_on_mapped(void (*work)(void*, const uint8_t*, size_t), void* context, const uint8_t* bytes,
                           size_t count)
{
    static const bool installed = install_bus_guard();
    if (!installed)
        return false;
    volatile bool done = false;
    if (sigsetjmp(fault_exit, 1) == 0) {
        guarding = 1;
        work(context, bytes, count);
        done = true;
    }
    guarding = 0;
    return done;
}
#endif
