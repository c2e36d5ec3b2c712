// Extraction to files. Paths that would leave the current directory, and the
// archive itself, are refused like a file that cannot be opened.
#include "members/extraction.h"

#include <cstdio>
#include <cstring>

#include "app/string_routines.h"
#include "app/fatal.h"
#include "archive/crc32.h"
#include "members/member_reader.h"
#include "platform/platform.h"
#include "platform/terminal_text.h"
#ifdef _WIN32
#include "platform/windows_path.h"
#endif

namespace {

const char* const OPEN_MODES[4] = {"wb", "w", "r+b", "r+"};

}  // namespace

#ifdef _WIN32
namespace {

// On Windows a drive letter or any ':' (a stream name), a device name, or a
// trailing dot or space (dropped by the system, so ".. " is "..") leads elsewhere.
bool path_leaves_on_windows(const char* path)
{
    const std::wstring wide = windows_name(path);
    size_t start = 0;
    while (start <= wide.size()) {
        size_t end = wide.find_first_of(L"/\\", start);
        if (end == std::wstring::npos)
            end = wide.size();
        const std::wstring component = wide.substr(start, end - start);
        if (component.find(L':') != std::wstring::npos || is_windows_device(component))
            return true;
        if (!component.empty() && component != L"." && (component.back() == L'.' || component.back() == L' '))
            return true;
        start = end + 1;
    }
    return false;
}

}  // namespace
#endif

int path_leaves_current_dir(const char* path)
{
    if (std::strchr(PATH_SEPARATORS, path[0]) != nullptr && path[0] != '\0')
        return 1;
#ifdef _WIN32
    if (path_leaves_on_windows(path))
        return 1;
#endif
    const char* component = path;
    while (true) {
        size_t length = std::strcspn(component, PATH_SEPARATORS);
        if (length == 2 && component[0] == '.' && component[1] == '.')
            return 1;
        if (component[length] == '\0')
            return 0;
        component += length + 1;
    }
}

int MemberReader::make_parent_dirs(const char* file_path)
{
    if (file_path[0] == '\0' || path_exists(file_path))
        return 1;
    char parent[PATH_BUFFER_SIZE];
    int32_t n = split_path(file_path, parent, nullptr);
    if (n > 0)
        parent[n - 1] = '\0';
    dir_depth++;
    int r = make_parent_dirs(parent);
    dir_depth--;
    if (r == 0)
        return 0;
    if (dir_depth == 0)
        return 1;
    return make_dir(file_path);
}

int16_t MemberReader::skip_member(const char* path, const char* reason)
{
    print_archive_text(console, reason, path);
    print_archive_text(console, "Skipped %s\n", path);
    skip_member_data();
    error_tally++;
    return 0;
}

// The archive being read is never opened for writing (the driver protects it):
// that would destroy it.
FILE* MemberReader::open_member_output(const char* path, int continued)
{
    const char* mode = OPEN_MODES[(continued ? 2 : 0) + member_header.file_type];
    FILE* stream = open_output_file(path, mode, output_guards);
    if (stream == nullptr && !continued && make_parent_dirs(path) == 1)
        stream = open_output_file(path, mode, output_guards);
    if (stream != nullptr)
        attach_output_buffer(stream);
    return stream;
}

int16_t MemberReader::extract_member()
{
    MemberHeader& h = member_header;
    if (check_member_supported() == -1) {
        error_tally++;
        return 0;
    }
    verify_only = 0;

    char output_path[PATH_BUFFER_SIZE];
    copy_bounded(output_path, keep_stored_paths ? h.member_name : bare_member_name(), PATH_BUFFER_SIZE);
    if (h.origin_system != NATIVE_SYSTEM)
        str_upper(output_path);

    int continued = (h.archive_flags & FLAG_CONTINUED) != 0;
    output_stream = nullptr;
    if (!path_leaves_current_dir(output_path)) {
        if (continued && !path_exists(output_path))
            return skip_member(output_path, "%-25s doesn't exist, ");
        output_stream = open_member_output(output_path, continued);
        if (output_stream != nullptr && continued) {
            fseeko(output_stream, 0, SEEK_END);
            if (ftello(output_stream) != static_cast<int64_t>(h.continuation_offset)) {
                std::fclose(output_stream);
                output_stream = nullptr;
                return skip_member(output_path, "%-25s bad size, ");
            }
        }
    }
    if (output_stream == nullptr) {
        print_archive_text(console, "Can't open %s", output_path);
        console_puts(console, "\n");
        skip_member_data();
        error_tally++;
        return 0;
    }

    print_archive_text(console, "Extracting %-25s", output_path);
    if (h.origin_system != NATIVE_SYSTEM && h.file_type == 0)
        console_puts(console, "  Binary file!");
    console_puts(console, "  ");
    running_crc = CRC32_PRESET;
    produce_member_bytes();

    // A failed flush or close is a failed write, never "CRC OK". Once the data is
    // flushed nothing more is written, so the time can go on before the close.
    bool flushed = std::fflush(output_stream) == 0;
    if (flushed)
        set_file_time_and_mode(output_stream, h.modified_time, h.member_mode, h.origin_system);
    int closed = std::fclose(output_stream);
    output_stream = nullptr;
    if (!flushed || closed != 0)
        fatal_error(MESSAGE_DISK_FULL, "");
    print_crc_verdict();
    return 1;
}
