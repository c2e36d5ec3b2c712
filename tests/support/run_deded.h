// Runs the built deded binary (or another) in a directory and captures its stdout and status.
// run_deded.cpp does it with fork and exec, run_deded_windows.cpp with CreateProcessW.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vevkit {

// On Windows out and err are the bytes with each CR LF of text mode read back as
// LF, so that one expectation serves both systems; output that is not CR LF text
// throughout is kept as it came, after a line that says so.
struct RunResult {
    std::string out;   // stdout bytes, exactly
    int status = -1;   // exit status, or -1 when killed by a signal (on Windows: by the time limit)
    int signal = 0;    // the signal that killed it, else 0
    std::string err;   // stderr bytes, when captured
};

// Pipe: captured. ReaderGone: a pipe whose reader has left before the run, as
// "| true". File: stdout_file, created or truncated, as "> file".
enum class Stdout { Pipe, DevFull, Closed, ReaderGone, File };

// Windows has no form of DevFull, Closed, ReaderGone, file_size_limit or
// send_signal: a run that asks for one throws.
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

RunResult run_deded(const std::string& dir, const std::vector<std::string>& args, const RunOptions& options);
inline RunResult run_deded(const std::string& dir, const std::vector<std::string>& args)
{
    return run_deded(dir, args, RunOptions());
}

// A fresh directory under /tmp (on Windows the user's temporary folder), removed
// with everything in it at the end.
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

inline const char* const BANNER_LINE = "DEDED 1.0  VEV archive reader. Copyright (c) 2026 the DEDED project.\n";

// What every run on an archive prints before its members.
inline std::string run_prologue(const std::string& archive_name, const std::string& date = "2001-02-03 04:05:06")
{
    return std::string(BANNER_LINE) + "Processing archive: " + archive_name + "\n" + "Archive date      : " + date +
           "\n";
}

// count spinner steps starting at position first (0..3), as "(%c)\b\b\b" each.
inline std::string spinner(int first, int count)
{
    static const char CHARS[4] = {'|', '/', '-', '\\'};
    std::string out;
    for (int i = 0; i < count; i++) {
        out += '(';
        out += CHARS[(first + i) % 4];
        out += ")\b\b\b";
    }
    return out;
}

}  // namespace vevkit
