// Windows: vevtool.exe started again, with the hidden call and the run's arguments.
#ifdef _WIN32
#include "vevtool/restart_windows.h"

#include <cstdlib>

#include "platform/windows_path.h"

std::vector<std::string> run_arguments;
InternalCall this_call = {};

namespace {

constexpr DWORD START_ATTEMPTS = 4;
constexpr DWORD START_PAUSE_MS = 50;

// Converts in two calls: the first only measures. With -1 as the input length the count includes
// the closing null, so "abc" measures 4, and pop_back leaves 3 characters. A length of 1 is an
// empty text and 0 a failed conversion; both come back as an empty string.
std::wstring widen(const std::string& text)
{
    int length = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    if (length <= 1)
        return std::wstring();
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &wide[0], length);
    wide.pop_back();
    return wide;
}

// The buffer is as long as the longest path Windows handles, so there is no loop that grows it. A
// failed call reports length 0 and gives an empty string.
std::wstring own_path()
{
    std::vector<wchar_t> path(32768);
    DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    return std::wstring(path.data(), length);
}

}  // namespace

HANDLE as_handle(uintptr_t value)
{
    return reinterpret_cast<HANDLE>(value);
}

uintptr_t as_number(HANDLE handle)
{
    return reinterpret_cast<uintptr_t>(handle);
}

void set_inherited(const std::vector<HANDLE>& handles, bool inherited)
{
    for (HANDLE handle : handles)
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE)
            SetHandleInformation(handle, HANDLE_FLAG_INHERIT, inherited ? HANDLE_FLAG_INHERIT : 0);
}

// Builds the command line as the quoted program, the hidden argument, then the run's arguments.
// The hidden one needs no quotes, being a fixed prefix, a letter, digits and commas: a worker for
// archive 2 with data handle 420 and zeros elsewhere gets
// "--vevtool-internal-job=w,2,420,0,0,0,0,0". The caller must close the process handle returned.
HANDLE start_again(const InternalCall& call, HANDLE output, HANDLE error, std::vector<HANDLE> inherited)
{
    std::string hidden = INTERNAL_CALL;
    hidden += call.role;
    // The order here must match the order in which parse_internal_call fills its fields. A
    // negative offset survives the trip through uint64_t: -1 is written as 18446744073709551615
    // and cast back to -1.
    for (uint64_t number : {static_cast<uint64_t>(call.index), static_cast<uint64_t>(call.data),
                            static_cast<uint64_t>(call.messages), static_cast<uint64_t>(call.shares),
                            static_cast<uint64_t>(call.archive), static_cast<uint64_t>(call.progress),
                            static_cast<uint64_t>(call.offset)})
        hidden += "," + std::to_string(number);
    const std::wstring program = own_path();
    std::wstring line = quoted_argument(program) + L" " + widen(hidden);
    for (const std::string& argument : run_arguments)
        line += L" " + quoted_argument(widen(argument));
    // CreateProcessW may write into its command line, so it gets a writable copy that ends in a
    // null.
    std::vector<wchar_t> writable(line.begin(), line.end());
    writable.push_back(L'\0');

    STARTUPINFOW start = {};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    start.hStdOutput = output;
    start.hStdError = error;
    // The list was passed by value, so the caller's own vector does not grow.
    inherited.insert(inherited.end(), {start.hStdInput, output, error});
    // CreateProcessW is told to pass on whatever handle is inheritable at that moment, so the
    // flags are set just before the attempts and cleared straight after them, whether or not a
    // start succeeded.
    set_inherited(inherited, true);
    PROCESS_INFORMATION process = {};
    // A start can fail for a moment under load (wine says "internal error"): a
    // few more tries before the archive is given up.
    BOOL started = FALSE;
    DWORD failure = 0;
    for (DWORD attempt = 0; attempt < START_ATTEMPTS && !started; attempt++) {
        // The pauses are 0, 50, 100 and 150 ms: the first try starts at once, and giving up costs
        // 300 ms of waiting.
        Sleep(attempt * START_PAUSE_MS);
        started = CreateProcessW(program.c_str(), writable.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                 &start, &process);
        // Read at once, because clearing the inherit flags may overwrite the last error; it is put
        // back for the caller below.
        failure = GetLastError();
    }
    set_inherited(inherited, false);
    if (!started) {
        SetLastError(failure);
        return nullptr;
    }
    CloseHandle(process.hThread);
    return process.hProcess;
}

// Expects text to point at the role's letter, just past INTERNAL_CALL. The role is stored before
// anything is checked, so call may be changed even when the result is false.
bool parse_internal_call(const char* text, InternalCall& call)
{
    call.role = *text++;
    uint64_t numbers[7];
    for (uint64_t& number : numbers) {
        if (*text++ != ',')
            return false;
        char* end = nullptr;
        number = std::strtoull(text, &end, 10);
        // No digits were read, as after the first comma of "w,,1".
        if (end == text)
            return false;
        text = end;
    }
    call.index = static_cast<size_t>(numbers[0]);
    call.data = static_cast<uintptr_t>(numbers[1]);
    call.messages = static_cast<uintptr_t>(numbers[2]);
    call.shares = static_cast<uintptr_t>(numbers[3]);
    call.archive = static_cast<uintptr_t>(numbers[4]);
    call.progress = static_cast<uintptr_t>(numbers[5]);
    call.offset = static_cast<int64_t>(numbers[6]);
    // Text left over after the seventh number makes the call invalid, as does an unknown role.
    return *text == '\0' && (call.role == ROLE_WORKER || call.role == ROLE_COUNTER || call.role == ROLE_SALVAGE);
}
#endif
