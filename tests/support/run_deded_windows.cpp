// The Windows runner beside the POSIX one: CreateProcessW with pipes for the
// standard streams, each read by a thread of its own so that neither can fill and
// hold the other, and temporary folders in the user's temporary folder.
#ifdef _WIN32
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "run_deded.h"
#include "platform/windows_path.h"

#ifndef DEDED_BINARY
// Used when options.program is empty. It is a bare name, so program_path looks for it in the test
// program's folder.
#define DEDED_BINARY "deded.exe"
#endif

namespace vevkit {

namespace {

// Paths and arguments in the tests are in the ANSI code page, as narrow file calls take them.
std::wstring widen(const std::string& text)
{
    // The first call only measures, the second fills. The length is passed explicitly, so no
    // terminating null is counted, and empty text gives an empty string.
    int length = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &wide[0], length);
    return wide;
}

std::string narrow(const std::wstring& wide)
{
    int length = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                     nullptr);
    std::string text(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), &text[0], length, nullptr, nullptr);
    return text;
}

// A relative program name is found beside the test program, where the build puts both.
std::wstring program_path(const std::string& program)
{
    std::wstring name = widen(program);
    // A drive letter or a leading slash or backslash means the name is used as given. Something
    // like sub/x.exe counts as relative.
    if (name.size() > 1 && (name[1] == L':' || name[0] == L'\\' || name[0] == L'/'))
        return name;
    wchar_t own[MAX_PATH];
    DWORD length = GetModuleFileNameW(nullptr, own, MAX_PATH);
    std::wstring folder(own, length);
    return folder.substr(0, folder.find_last_of(L"\\/") + 1) + name;
}

void append_quoted(std::wstring& line, const std::wstring& argument)
{
    // The line is empty only for the program name, so separators fall between arguments and never
    // lead.
    if (!line.empty())
        line += L' ';
    line += quoted_argument(argument);
}

// Text mode writes each LF as CR LF: read back as LF when every LF came so.
std::string from_text_mode(const std::string& bytes)
{
    // For "a\r\nb" the CR is appended first and then overwritten by the LF, giving "a\nb". A CR
    // without an LF after it stays. One bare LF returns the bytes unconverted behind a notice, so
    // a comparison with the expected text fails visibly.
    std::string lf;
    lf.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size(); i++) {
        if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r'))
            return "[not CR LF text throughout]\n" + bytes;
        if (bytes[i] == '\n')
            lf.back() = '\n';
        else
            lf += bytes[i];
    }
    return lf;
}

// A pipe of which the child inherits one end only.
void make_pipe(HANDLE& read_end, HANDLE& write_end, bool child_reads, DWORD size = 0)
{
    SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
    if (!CreatePipe(&read_end, &write_end, &inherited, size))
        throw std::runtime_error("CreatePipe");
    // Both ends are created inheritable, so the parent's end must lose the flag before the child
    // starts. A child holding a copy of the read end of its own output would block on a full pipe
    // after read_all closes its handle, instead of getting a write error.
    SetHandleInformation(child_reads ? write_end : read_end, HANDLE_FLAG_INHERIT, 0);
}

// Reads until the end of the output, or until limit bytes, where the pipe is closed.
void read_all(HANDLE pipe, std::string& into, size_t limit)
{
    char buffer[65536];
    DWORD got = 0;
    // Each read asks for no more than is still allowed: with a limit of 100000, at most 65536
    // bytes and then at most 34464. ReadFile fails once the last write handle is closed, which is
    // the normal end.
    while (into.size() < limit &&
           ReadFile(pipe, buffer, static_cast<DWORD>(std::min(sizeof buffer, limit - into.size())), &got, nullptr) &&
           got > 0)
        into.append(buffer, got);
    // The reader owns the handle, so the caller must not close it after starting the thread.
    CloseHandle(pipe);
}

// Opens a file the child can inherit as a standard stream. The caller closes the handle, and a
// failed open throws.
HANDLE inherited_file(const std::string& path, DWORD access, DWORD disposition)
{
    SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
    HANDLE file = CreateFileW(widen(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              &inherited, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        throw std::runtime_error("cannot open " + path);
    return file;
}

}  // namespace

RunResult run_deded(const std::string& dir, const std::vector<std::string>& args, const RunOptions& options)
{
    // Checked before any handle is opened, so there is nothing to close on this path.
    if (options.stdout_to == Stdout::DevFull || options.stdout_to == Stdout::Closed ||
        options.stdout_to == Stdout::ReaderGone || options.file_size_limit >= 0 || options.send_signal != 0)
        throw std::runtime_error("run_deded: this standard output or limit has no Windows form");
    const std::wstring program = program_path(options.program.empty() ? DEDED_BINARY : options.program);
    std::wstring line;
    append_quoted(line, program);
    for (const std::string& a : args)
        append_quoted(line, widen(a));

    // Null marks a stream that is not redirected here, and the later steps test for it. With
    // Stdout::File there is no out_read, so result.out stays empty.
    HANDLE out_read = nullptr, out_write = nullptr, err_read = nullptr, err_write = nullptr, in = nullptr;
    if (options.stdout_to == Stdout::File)
        out_write = inherited_file(options.stdout_file, GENERIC_WRITE, CREATE_ALWAYS);
    else
        make_pipe(out_read, out_write, false);
    if (options.capture_stderr)
        make_pipe(err_read, err_write, false);
    if (options.stdin_pipe) {
        HANDLE in_write;
        // The buffer is requested as large as the input, because all of it is written before the
        // child exists to read any.
        make_pipe(in, in_write, true, static_cast<DWORD>(options.stdin_bytes.size()));
        DWORD written = 0;
        bool whole = WriteFile(in_write, options.stdin_bytes.data(), static_cast<DWORD>(options.stdin_bytes.size()),
                               &written, nullptr) &&
                     written == options.stdin_bytes.size();
        // Closed before the child starts, so that the child meets the end of its input after the
        // last byte.
        CloseHandle(in_write);
        if (!whole)
            throw std::runtime_error("stdin bytes do not fit a pipe");
    } else if (!options.stdin_path.empty()) {
        in = inherited_file(options.stdin_path, GENERIC_READ, OPEN_EXISTING);
    }

    STARTUPINFOW start = {};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    // With neither a pipe nor a path, the child shares the test program's own standard input.
    // Standard error falls back the same way.
    start.hStdInput = in != nullptr ? in : GetStdHandle(STD_INPUT_HANDLE);
    start.hStdOutput = out_write;
    start.hStdError = err_write != nullptr ? err_write : GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process;
    const std::wstring cwd = widen(dir);
    // CreateProcessW may write into the command line, hence the mutable &line[0]. Handle
    // inheritance must be TRUE for the standard handles to reach the child.
    BOOL started = CreateProcessW(program.c_str(), &line[0], nullptr, nullptr, TRUE, 0, nullptr, cwd.c_str(), &start,
                                  &process);
    // The child holds its own copies now: the pipes end when it does.
    for (HANDLE ours : {out_write, err_write, in})
        if (ours != nullptr)
            CloseHandle(ours);
    if (!started) {
        for (HANDLE ours : {out_read, err_read})
            if (ours != nullptr)
                CloseHandle(ours);
        throw std::runtime_error("CreateProcessW " + narrow(program) + ": error " + std::to_string(GetLastError()));
    }

    // The reader threads append straight into these strings, so result.out and result.err must not
    // be touched until the joins below.
    RunResult result;
    std::thread out_reader, err_reader;
    if (out_read != nullptr)
        out_reader = std::thread(read_all, out_read, std::ref(result.out), options.read_limit);
    if (err_read != nullptr)
        err_reader = std::thread(read_all, err_read, std::ref(result.err), SIZE_MAX);
    // Seconds become milliseconds, 30 giving 30000. Zero waits without a limit.
    const DWORD wait = options.timeout_seconds > 0 ? options.timeout_seconds * 1000 : INFINITE;
    bool timed_out = WaitForSingleObject(process.hProcess, wait) == WAIT_TIMEOUT;
    if (timed_out) {
        TerminateProcess(process.hProcess, 1);
        // Termination is only requested by the call above, so wait again until the process has
        // really ended.
        WaitForSingleObject(process.hProcess, INFINITE);
    }
    DWORD status = 0;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    // A stream that is not captured has no running thread, and joining such a thread would throw.
    for (std::thread* reader : {&out_reader, &err_reader})
        if (reader->joinable())
            reader->join();
    // A timeout reports -1 in place of the 1 given to TerminateProcess. Exit codes above INT_MAX
    // turn negative: 0xC0000005 becomes -1073741819.
    result.status = timed_out ? -1 : static_cast<int>(status);
    result.out = from_text_mode(result.out);
    result.err = from_text_mode(result.err);
    return result;
}

TempDir::TempDir()
{
    wchar_t temp[MAX_PATH + 1];
    DWORD length = GetTempPathW(MAX_PATH + 1, temp);
    if (length == 0)
        throw std::runtime_error("GetTempPathW");
    // Shared by all TempDir objects of the process, so a number is not reused, while the process
    // id keeps parallel test programs apart. If a folder is left over under the same name,
    // creation fails and the next number is tried.
    static unsigned made = 0;
    for (int attempt = 0; attempt < 100; attempt++) {
        std::wstring path = std::wstring(temp, length) + L"deded-test-" + std::to_wstring(GetCurrentProcessId()) +
                            L"-" + std::to_wstring(made++);
        if (CreateDirectoryW(path.c_str(), nullptr)) {
            path_ = narrow(path);
            return;
        }
    }
    throw std::runtime_error("CreateDirectoryW");
}

TempDir::~TempDir()
{
    // Read-only files would stop the removal.
    std::error_code ignored;
    // The error_code forms are used throughout, increment included, because an exception must not
    // leave the destructor. A failed step ends the walk or leaves files behind silently.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace vevkit
#endif
