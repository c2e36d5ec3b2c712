// deded.exe: the command line comes in wide characters and is taken as UTF-8, the
// form every name has inside, so that any archive path opens. When standard
// output is a console its text reaches it through WriteConsoleW, each piece read
// as UTF-8 or, failing that, as code page 437, as names are; redirected, the
// bytes go out as they are.
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/entry.h"
#include "app/process_guards.h"
#include "app/standard_output.h"
#include "platform/windows_path.h"

namespace {

HANDLE console = INVALID_HANDLE_VALUE;
HANDLE relay = nullptr;   // the thread that copies the pipe to the console

void write_line(const std::string& text)
{
    const std::wstring wide = windows_name(text.c_str());
    for (size_t done = 0; done < wide.size();) {
        DWORD written = 0;
        DWORD count = static_cast<DWORD>(std::min<size_t>(wide.size() - done, 8192));
        if (!WriteConsoleW(console, wide.data() + done, count, &written, nullptr) || written == 0)
            return;
        done += written;
    }
}

// Bytes of text up to any UTF-8 sequence that the next read completes.
size_t whole_part(const std::string& text)
{
    size_t lead = text.size();
    for (size_t back = 0; back < 3 && lead > 0; back++) {
        unsigned char c = static_cast<unsigned char>(text[lead - 1]);
        if ((c & 0xC0) != 0x80) {
            size_t needed = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
            return text.size() - (lead - 1) < needed ? lead - 1 : text.size();
        }
        lead--;
    }
    return text.size();
}

// Each line on its own: one may hold a name in UTF-8, the next one in code page 437.
void write_console(const std::string& text)
{
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        write_line(text.substr(start, end - start));
        start = end;
    }
}

DWORD WINAPI copy_to_console(void* pipe)
{
    std::string pending;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(static_cast<HANDLE>(pipe), buffer, sizeof buffer, &got, nullptr) && got > 0) {
        pending.append(buffer, got);
        const size_t whole = whole_part(pending);
        write_console(pending.substr(0, whole));
        pending.erase(0, whole);
    }
    write_console(pending);
    CloseHandle(static_cast<HANDLE>(pipe));
    return 0;
}

// Runs after standard output is closed (registered before that check): the
// relay has read everything once the pipe's last writer is gone.
void wait_for_console()
{
    WaitForSingleObject(relay, INFINITE);
}

// Standard output on a pipe whose bytes a thread writes to the console.
void relay_console_output()
{
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (out == INVALID_HANDLE_VALUE || out == nullptr || !GetConsoleMode(out, &mode))
        return;
    HANDLE reader = nullptr;
    HANDLE writer = nullptr;
    if (!CreatePipe(&reader, &writer, nullptr, 0))
        return;
    // Moving descriptor 1 closes its handle: the relay writes through its own.
    if (!DuplicateHandle(GetCurrentProcess(), out, GetCurrentProcess(), &console, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        CloseHandle(reader);
        CloseHandle(writer);
        return;
    }
    relay = CreateThread(nullptr, 0, copy_to_console, reader, 0, nullptr);
    if (relay == nullptr) {
        CloseHandle(reader);
        CloseHandle(writer);
        return;
    }
    // From here a failure closes the writer: the relay meets the end and stops.
    int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(writer), _O_TEXT);
    if (descriptor == -1) {
        CloseHandle(writer);
        wait_for_console();
        return;
    }
    std::fflush(stdout);
    const bool moved = _dup2(descriptor, _fileno(stdout)) == 0;
    _close(descriptor);
    if (!moved) {
        wait_for_console();
        return;
    }
    std::atexit(wait_for_console);
}

}  // namespace

int wmain(int argc, wchar_t** wide_argv)
{
    Utf8Arguments arguments;
    take_arguments(argc, wide_argv, arguments);
    relay_console_output();
    watch_standard_output();
    ignore_file_size_signal();
    return deded_main(argc, arguments.argv.data());
}
#endif
