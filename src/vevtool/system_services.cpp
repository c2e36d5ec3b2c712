/*
 * Wraps the POSIX and glibc calls that the rest of the program uses, turning their failures into
 * null, false, a fallback value or an errno. The signal functions work together through
 * stop_signal: the handler only stores a number there, stopping_signal returns it, and
 * write_standard looks at it when a write is interrupted. Signals are to be held before threads
 * are started and released afterwards in the main thread. SIGPIPE is handled apart from these,
 * first ignored and later raised on purpose to end the process.
 */
#include "vevtool/system_services.h"

#include <fcntl.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <fnmatch.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

FILE* open_temporary_file()
{
    const char* folder = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkostemp replaces the six X's in place, so the name has to
    // be a writable string.
    std::string name = std::string(folder != nullptr && folder[0] != '\0' ? folder : "/tmp") + "/vevtool-XXXXXX";
    int fd = mkostemp(&name[0], O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    // Only this descriptor knows the file from now on.
    unlink(name.c_str());
    FILE* stream = fdopen(fd, "w+b");
    // A failed fdopen does not close the descriptor.
    if (stream == nullptr)
        close(fd);
    return stream;
}

// Falls back to a temporary file on disk when the kernel refuses a memory file.
FILE* open_memory_file()
{
    const int fd = memfd_create("vevtool", MFD_CLOEXEC);
    if (fd < 0)
        return open_temporary_file();
    FILE* stream = fdopen(fd, "w+b");
    if (stream == nullptr)
        close(fd);
    return stream;
}

namespace {

// The state behind a prefix stream, allocated by open_prefix_stream and deleted by close_prefix.
// The stream in into is borrowed: it is flushed at the end but not closed.
struct PrefixTarget {
    FILE* into;
    uint64_t left;
};

// Claims the whole count even when part of it is dropped, or stdio would see a short write as an
// error. With 10 bytes left and 25 offered, 10 are passed on, left becomes 0 and 25 is returned. A
// return of 0 is how such a stream reports a real failure.
ssize_t write_prefix(void* cookie, const char* bytes, size_t count)
{
    PrefixTarget& target = *static_cast<PrefixTarget*>(cookie);
    const size_t kept = target.left < count ? static_cast<size_t>(target.left) : count;
    if (kept > 0 && std::fwrite(bytes, 1, kept, target.into) != kept)
        return 0;
    target.left -= kept;
    return static_cast<ssize_t>(count);
}

int close_prefix(void* cookie)
{
    PrefixTarget* target = static_cast<PrefixTarget*>(cookie);
    const int flushed = std::fflush(target->into);
    delete target;
    return flushed;
}

}  // namespace

FILE* open_prefix_stream(FILE* into, uint64_t limit)
{
    PrefixTarget* target = new PrefixTarget{into, limit};
    // The empty slots are reading and seeking, so the stream can only be written forward.
    cookie_io_functions_t calls = {nullptr, write_prefix, nullptr, close_prefix};
    FILE* stream = fopencookie(target, "w", calls);
    // close_prefix runs only for a stream that exists, so the target is freed here.
    if (stream == nullptr)
        delete target;
    return stream;
}

FILE* open_archive_file(const std::string& path, std::string& reason)
{
    FILE* file = open_file(path.c_str(), "rb");
    if (file == nullptr) {
        reason = std::strerror(errno);
        return nullptr;
    }
    // A folder opens for reading here, but holds no archive.
    struct stat info;
    if (fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode)) {
        std::fclose(file);
        reason = "is a folder";
        // Set after fclose, which may itself change errno.
        errno = EISDIR;
        return nullptr;
    }
    return file;
}

bool reads_regular_file(FILE* stream)
{
    struct stat info;
    // A failed fstat counts as a regular file, so the stream is then used directly and not
    // spooled.
    return fstat(fileno(stream), &info) != 0 || S_ISREG(info.st_mode);
}

bool entry_exists(const std::string& path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

std::string whole_folder_path(const std::string& dir)
{
    return dir;
}

bool enter_folder(const std::string& dir)
{
    return chdir(dir.c_str()) == 0;
}

// Has to be called before the current folder changes. The parts are joined as text only, so in
// /tmp "../a" becomes "/tmp/../a". When the current folder cannot be found, path comes back as it
// was.
std::string path_from_here(const std::string& path)
{
    if (path.empty() || path[0] == '/')
        return path;
    char* here = getcwd(nullptr, 0);
    if (here == nullptr)
        return path;
    std::string whole = std::string(here) + "/" + path;
    std::free(here);
    return whole;
}

bool pattern_matches(const char* pattern, const char* text)
{
    return fnmatch(pattern, text, 0) == 0;
}

bool standard_error_is_terminal()
{
    return isatty(STDERR_FILENO) != 0;
}

unsigned processor_count()
{
#ifdef __linux__
    // The CPUs this process may run on (taskset, cgroup cpusets), not all online ones.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0)
        return static_cast<unsigned>(CPU_COUNT(&allowed));
#endif
    // Reached when the affinity mask cannot be read, for instance when the kernel's mask is larger
    // than cpu_set_t.
    long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    return cpus > 0 ? static_cast<unsigned>(cpus) : 1;
}

// Only the descriptors below 64 are probed, which makes the result an estimate: with a limit of
// 1024 and 0, 1, 2 and 5 open it is 1020. Limits above 1048576 are reported as that number.
unsigned descriptors_left()
{
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > 1u << 20)
        return 1u << 20;
    unsigned open_now = 0;
    for (int fd = 0; fd < 64 && static_cast<rlim_t>(fd) < limit.rlim_cur; fd++)
        if (fcntl(fd, F_GETFD) != -1)
            open_now++;
    return limit.rlim_cur > open_now ? static_cast<unsigned>(limit.rlim_cur - open_now) : 0;
}

void share_one_memory_arena()
{
#ifdef __GLIBC__
    mallopt(M_ARENA_MAX, 1);
#endif
}

unsigned long process_id()
{
    return static_cast<unsigned long>(getpid());
}

void keep_bytes_exact(int) {}

void cut_file_back(const std::string& path, int64_t size)
{
    if (truncate(path.c_str(), static_cast<off_t>(size)) != 0) {
        // Nothing more to do: the member is reported failed either way.
    }
}

bool standard_output_closed()
{
    // A timeout of 0 makes poll look without waiting. POLLERR is what Linux reports on the writing
    // end of a pipe once its last reader has closed.
    struct pollfd out = {STDOUT_FILENO, POLLOUT, 0};
    return poll(&out, 1, 0) == 1 && (out.revents & POLLERR) != 0;
}

namespace {

// A handler may interrupt the program at any point, and volatile sig_atomic_t is the type it may
// portably write. A second signal replaces the number of the first.
volatile sig_atomic_t stop_signal = 0;
const int STOPPING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

void note_stop(int signal_number)
{
    stop_signal = signal_number;
}

sigset_t stopping_set()
{
    sigset_t set;
    sigemptyset(&set);
    for (int s : STOPPING_SIGNALS)
        sigaddset(&set, s);
    return set;
}

}  // namespace

void catch_stopping_signals()
{
    struct sigaction action = {};
    action.sa_handler = note_stop;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a wait or read of the main thread returns, and it looks.
    for (int s : STOPPING_SIGNALS) {
        // With no new action, the first sigaction only reads the present one. A SIGHUP ignored by
        // nohup is thus left ignored.
        struct sigaction current;
        if (sigaction(s, nullptr, &current) == 0 && current.sa_handler != SIG_IGN)
            sigaction(s, &action, nullptr);
    }
}

int stopping_signal()
{
    return stop_signal;
}

std::string signal_description(int signal_number)
{
    const char* text = strsignal(signal_number);
    return text != nullptr ? text : "signal " + std::to_string(signal_number);
}

// The mask belongs to the calling thread, and a new thread starts with a copy of its creator's.
void hold_stopping_signals()
{
    sigset_t set = stopping_set();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void release_stopping_signals()
{
    sigset_t set = stopping_set();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void ignore_closed_output_signal()
{
    signal(SIGPIPE, SIG_IGN);
}

// The order matters: with SIGPIPE still ignored or blocked, raise would return. Dying of the
// signal lets the parent process see it as the cause; _exit with 141 is only the fallback.
void die_of_closed_output()
{
    signal(SIGPIPE, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(SIGPIPE);
    _exit(128 + SIGPIPE);
}

void end_process_now(int status)
{
    // _exit runs no exit handlers and flushes no stdio buffers, so output that must survive has to
    // be flushed before.
    _exit(status);
}

// write may take only part of the bytes, so the loop goes on with the rest: of 10 bytes with 4
// taken, 6 remain. After an error some bytes may therefore already be out. An interrupted write is
// repeated unless a stopping signal has been noted.
int write_standard(int fd, const char* bytes, size_t count)
{
    while (count > 0) {
        ssize_t n = write(fd, bytes, count);
        if (n < 0 && errno == EINTR) {
            if (stop_signal != 0)
                return EINTR;
            continue;
        }
        if (n < 0)
            return errno;
        // Treated as an error, since repeating a write that takes nothing could loop forever.
        if (n == 0)
            return EIO;
        bytes += n;
        count -= static_cast<size_t>(n);
    }
    return 0;
}
