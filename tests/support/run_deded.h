// Runs the built deded binary (or another) in a directory and captures its stdout and status.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace vevkit {

struct RunResult {
    std::string out;   // stdout bytes, exactly
    int status = -1;   // exit status, or -1 when killed by a signal
    int signal = 0;    // the signal that killed it, else 0
    std::string err;   // stderr bytes, when captured
};

// Pipe: captured. ReaderGone: a pipe whose reader has left before the run, as
// "| true". File: stdout_file, created or truncated, as "> file".
enum class Stdout { Pipe, DevFull, Closed, ReaderGone, File };

struct RunOptions {
    Stdout stdout_to = Stdout::Pipe;
    std::string stdout_file;       // with Stdout::File
    long file_size_limit = -1;     // RLIMIT_FSIZE in bytes, SIGXFSZ left as a shell leaves it
    size_t read_limit = SIZE_MAX;  // stdout bytes read before the pipe is closed
    bool capture_stderr = false;
    unsigned timeout_seconds = 0;  // the run is killed by SIGALRM after this long; 0: no limit
    // Standard input from a pipe that holds these bytes (at most a pipe's 64 KiB)
    // and then ends, as "cat file |".
    bool stdin_pipe = false;
    std::string stdin_bytes;
    // Sent to the run once signal_after bytes of stdout have arrived; reading
    // stops there, so a run that writes more is held in its next write until then.
    // The stdout pipe then holds one page only.
    int send_signal = 0;
    size_t signal_after = 0;
    std::string program;           // the binary to run; empty: deded
    std::string stdin_path;        // standard input read from this file; empty: inherited
};

RunResult run_deded(const std::string& dir, const std::vector<std::string>& args);
RunResult run_deded(const std::string& dir, const std::vector<std::string>& args, const RunOptions& options);

// A fresh directory under /tmp, removed with everything in it at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// What every run on an archive prints before its members.
std::string run_prologue(const std::string& archive_name, const std::string& date = "2001-02-03 04:05:06");
extern const char* const BANNER_LINE;
// count spinner steps starting at position first (0..3), as "(%c)\b\b\b" each.
std::string spinner(int first, int count);

}  // namespace vevkit
