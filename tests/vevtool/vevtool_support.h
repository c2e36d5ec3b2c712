// Shared pieces of vevtool's tests: running it, archives on disk and where their
// headers and data lie.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../e2e_support.h"
#include "archive_writer.h"
#include "json_reader.h"
#include "json_schema.h"
#include "run_deded.h"

#ifndef VEVTOOL_BINARY
#define VEVTOOL_BINARY "vevtool"
#endif
#ifndef DEDED_RUN_PREFIX
#define DEDED_RUN_PREFIX ""
#endif

namespace vevtest {

using vevkit::Bytes;
using vevkit::RunResult;
using vevkit::TempDir;

inline RunResult run_vevtool(const std::string& dir, const std::vector<std::string>& args,
                             vevkit::RunOptions options = {})
{
    options.program = VEVTOOL_BINARY;
    options.capture_stderr = true;
    if (options.timeout_seconds == 0)
        options.timeout_seconds = 60;
    return vevkit::run_deded(dir, args, options);
}

using e2e::put_archive;

inline std::string text_of(const std::string& path)
{
    return e2e::file_text(path);
}

// Where the writer put everything of a layout.
struct Offsets {
    int64_t start = 0;
    std::vector<int64_t> headers;
    std::vector<int64_t> data;
    int64_t end_offset = 0;
    int64_t file_size = 0;
};

inline Offsets offsets_of(const vevkit::ArchiveLayout& archive)
{
    Offsets o;
    o.start = static_cast<int64_t>(archive.leading.size());
    int64_t at = o.start + static_cast<int64_t>(vevkit::header_bytes(archive.main_header).size());
    for (const vevkit::MemberLayout& m : archive.members) {
        o.headers.push_back(at);
        at += static_cast<int64_t>(vevkit::header_bytes(m.header).size());
        o.data.push_back(at);
        at += static_cast<int64_t>(m.data.size());
    }
    o.end_offset = at + 4;
    o.file_size = static_cast<int64_t>(vevkit::build_archive(archive).size());
    return o;
}

// A record that breaks the records' schema fails the test that saw it.
inline void check_record(const vevjson::Value& record)
{
    std::string why = vevjson::record_schema().check(record);
    if (!why.empty())
        throw std::runtime_error("a record outside the schema: " + why);
}

// The JSON Lines of a run, every line parsed strictly and held to the schema.
inline std::vector<vevjson::Value> records_of(const std::string& out)
{
    std::vector<vevjson::Value> records = vevjson::parse_lines(out);
    for (const vevjson::Value& record : records)
        check_record(record);
    return records;
}

// Of a run's records over several archives: how many archives ended (an end or an
// error record each); the paths of those whose members claim fewer than limit
// bytes go to cheap, when given.
inline size_t ended_archives(const std::vector<vevjson::Value>& records, int64_t limit,
                             std::vector<std::string>* cheap = nullptr)
{
    size_t ends = 0;
    int64_t claimed = 0;
    std::string path;
    for (const vevjson::Value& v : records) {
        std::string type = vevjson::str(v, "type");
        if (type == "archive" || type == "error")
            path = vevjson::str(v, "path");
        if (type == "archive")
            claimed = 0;
        if (type == "member")
            claimed += vevjson::num(v, "original_size");
        if (type == "end" && vevjson::has(v, "archive_follows"))
            continue;   // another archive of the same file follows
        if (type == "end" || type == "error") {
            ends++;
            if (cheap != nullptr && claimed < limit)
                cheap->push_back(path);
        }
    }
    return ends;
}

// Under qemu-user a stopping signal sent to the threaded run is now and then
// never acted on (seen on arm64 and s390x; never natively): the tests that stop a
// run by a signal run natively only.
#define SKIP_SIGNAL_STOPS_UNDER_EMULATION()                                                                  \
    do {                                                                                                     \
        if (std::string(DEDED_RUN_PREFIX).size() > 0)                                                        \
            GTEST_SKIP() << "stopping by a signal is not reliable under " DEDED_RUN_PREFIX;                   \
    } while (false)

inline bool exists(const std::string& path)
{
    return access(path.c_str(), F_OK) == 0;
}

// A run started by hand, for what run_vevtool cannot set up: descriptors shared
// or left unread, several runs at once, limits on open files.
struct Launch {
    std::string dir;
    std::vector<std::string> args;
    int in = -1, out = -1, err = -1;   // the child's 0, 1 and 2; -1: /dev/null
    long open_files_limit = -1;        // RLIMIT_NOFILE
    // A process group of its own, all of which a hung run's kill ends: a
    // helper process left behind would hold the test's descriptors.
    bool own_group = false;
};

// From the test's own thread: the child closes every descriptor it was not
// given, but a fork of another thread meanwhile would take this run's pipes along.
inline pid_t start_vevtool(const Launch& launch)
{
    std::vector<std::string> words;
    std::istringstream prefix(DEDED_RUN_PREFIX);
    for (std::string word; prefix >> word;)
        words.push_back(word);
    words.push_back(VEVTOOL_BINARY);
    words.insert(words.end(), launch.args.begin(), launch.args.end());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child != 0)
        return child;
    if (launch.own_group)
        setpgid(0, 0);
    const int null = open("/dev/null", O_RDWR);
    const int given[3] = {launch.in, launch.out, launch.err};
    // Copies above 2 first, so that no dup2 clobbers one still to be placed.
    int kept[3];
    for (int i = 0; i < 3; i++)
        kept[i] = fcntl(given[i] >= 0 ? given[i] : null, F_DUPFD, 3);
    for (int i = 0; i < 3; i++)
        if (kept[i] < 0 || dup2(kept[i], i) < 0)
            _exit(127);
    for (int fd = 3; fd < 1030; fd++)
        close(fd);
    // As from a shell, whatever the test runner does with them.
    for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGXFSZ})
        signal(s, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (launch.open_files_limit >= 0) {
        const rlim_t count = static_cast<rlim_t>(launch.open_files_limit);
        struct rlimit limit = {count, count};
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    if (!launch.dir.empty() && chdir(launch.dir.c_str()) != 0)
        _exit(127);
    execvp(argv[0], argv.data());
    _exit(127);
}

struct Ending {
    int status = -1;   // exit status, or -1
    int signal = 0;    // the signal that ended it, else 0
    bool hung = false; // still running at the limit, and killed
};

// Waits for child; one still running after limit is killed (with its group, when
// it leads one) and reported hung.
inline Ending wait_for(pid_t child, std::chrono::milliseconds limit = std::chrono::seconds(60))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    Ending ending;
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child)
            break;
        if (done < 0)
            return ending;
        if (std::chrono::steady_clock::now() > deadline) {
            if (getpgid(child) == child)
                kill(-child, SIGKILL);
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            ending.hung = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ending.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    ending.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return ending;
}

// What fd gives until its writing ends are all closed, up to limit bytes, or
// until the time is up (a run that hangs must not hang the test).
inline std::string read_to_end(int fd, std::chrono::milliseconds time = std::chrono::seconds(60),
                               size_t limit = SIZE_MAX)
{
    using std::chrono::steady_clock;
    const auto deadline = steady_clock::now() + time;
    std::string text;
    char buffer[65536];
    while (text.size() < limit) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady_clock::now());
        struct pollfd watched = {fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&watched, 1, static_cast<int>(left.count())) == 0)
            break;
        const ssize_t n = read(fd, buffer, std::min(sizeof buffer, limit - text.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buffer, static_cast<size_t>(n));
    }
    return text;
}

// The files below root, relative to it and sorted; folders left out.
inline std::vector<std::string> files_under(const std::string& root)
{
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        if (entry.is_symlink() || !entry.is_directory())
            found.push_back(entry.path().lexically_relative(root).string());
    std::sort(found.begin(), found.end());
    return found;
}

// The temporary files of extract (.vevtool-PID-N.part) anywhere below root.
inline std::vector<std::string> temporaries_under(const std::string& root)
{
    std::vector<std::string> found;
    for (const std::string& path : files_under(root)) {
        const std::string name = std::filesystem::path(path).filename().string();
        if (name.rfind(".vevtool-", 0) == 0)
            found.push_back(path);
    }
    return found;
}

// An environment variable set for the life of the object, then put back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name)
    {
        const char* old = std::getenv(name);
        had_ = old != nullptr;
        if (had_)
            old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv()
    {
        if (had_)
            setenv(name_.c_str(), old_.c_str(), 1);
        else
            unsetenv(name_.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_, old_;
    bool had_ = false;
};

}  // namespace vevtest
