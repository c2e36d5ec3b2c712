#include "vevtool/output_files.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>

#include "vevtool/system_services.h"

bool is_separator(char c)
{
#ifdef _WIN32
    return c == '/' || c == '\\';
#else
    return c == '/';
#endif
}

namespace {

std::mutex files_lock;
std::set<std::string> temporaries;
bool stopping = false;
unsigned being_made = 0;   // temporary files between their number and their registration
uint64_t temporary_count = 0;
std::unordered_map<std::string, std::string> placed_paths;
std::set<std::string> copies_inside;   // files of members found inside another's data
// rename: the last number taken for each name, so that many members of one name
// cost one look each rather than one per number already taken.
std::unordered_map<std::string, unsigned> last_suffix;
// rename: numbers tried for one member before it fails. Where every name "exists"
// (a device on Windows answers to any suffix) the search must end.
constexpr unsigned RENAME_TRIES = 1000;
std::string appended_path;
int64_t appended_size = -1;

std::string folder_of(const std::string& path)
{
    size_t slash = path.find_last_of('/');
#ifdef _WIN32
    size_t backslash = path.find_last_of('\\');
    if (backslash != std::string::npos && (slash == std::string::npos || backslash > slash))
        slash = backslash;
#endif
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}


// The folders that path's name needs, each made where nothing stands, never below a link.
void make_folders_for(const std::string& path)
{
    for (size_t i = 1; i < path.size(); i++) {
        if (is_separator(path[i]) && !is_separator(path[i - 1])) {
            const std::string folder = path.substr(0, i);
            if (path_exists(folder.c_str()) == 0 && make_dir(folder.c_str()) == 0)
                return;
        }
    }
}

}  // namespace

bool make_folder(const std::string& path, std::string& reason)
{
    make_folders_for(path + "/");
    if (folder_exists(path.c_str()))
        return true;
    reason = entry_exists(path) ? "something else is there" : std::strerror(errno);
    return false;
}

FILE* create_temporary_beside(const std::string& final_path, const char* mode, std::string& temporary,
                              std::string& reason)
{
    std::string folder = folder_of(final_path);
    if (!folder.empty() && path_exists(folder.c_str()) == 0)
        folder.clear();
    for (int attempt = 0; attempt < 100; attempt++) {
        uint64_t number;
        {
            std::lock_guard<std::mutex> hold(files_lock);
            if (stopping) {
                reason = "the run is being stopped";
                return nullptr;
            }
            number = ++temporary_count;
            being_made++;
        }
        // Made without the lock, which the other threads want meanwhile.
        std::string candidate = folder + ".vevtool-" + std::to_string(process_id()) + "-" + std::to_string(number) + ".part";
        FILE* stream = create_output_file(candidate.c_str(), mode);
        const int failure = errno;
        std::lock_guard<std::mutex> hold(files_lock);
        being_made--;
        if (stream == nullptr) {
            if (failure == EEXIST)
                continue;
            reason = std::strerror(failure);
            return nullptr;
        }
        if (stopping) {
            // The run is being stopped: this one was made after the others were removed.
            std::fclose(stream);
            remove_output_file(candidate.c_str());
            reason = "the run is being stopped";
            return nullptr;
        }
        temporaries.insert(candidate);
        temporary = candidate;
        return stream;
    }
    reason = "no free temporary name";
    return nullptr;
}

void discard_temporary(const std::string& temporary)
{
    std::lock_guard<std::mutex> hold(files_lock);
    if (temporaries.erase(temporary) > 0)
        remove_output_file(temporary.c_str());
}

Placement place_temporary(const std::string& temporary, const std::string& final_path, Overwrite policy,
                          const OutputGuards& guards)
{
    Placement placement;
    unsigned suffix = 0;
    {
        std::lock_guard<std::mutex> hold(files_lock);
        if (temporaries.count(temporary) == 0) {
            placement.reason = "the run is being stopped";
            return placement;
        }
        auto last = last_suffix.find(final_path);
        if (last != last_suffix.end())
            suffix = last->second;
    }
    // One placement at a time, in archive order, by the thread that writes: the
    // renames need no lock of ours, and the threads making files get it meanwhile.
    make_folders_for(final_path);
    std::string target = final_path;
    if (policy == Overwrite::RENAME && (suffix > 0 || entry_exists(target)))
        target = final_path + "." + std::to_string(++suffix);
    unsigned tries = 0;
    for (;;) {
        const int result = rename_output_file(temporary.c_str(), target.c_str(), policy == Overwrite::ALWAYS, guards);
        if (result == 0) {
            placement.placed = true;
            break;
        }
        if (result == EEXIST && policy == Overwrite::RENAME && ++tries < RENAME_TRIES) {
            // Taken before this run or meanwhile: the next number.
            target = final_path + "." + std::to_string(++suffix);
            continue;
        }
        if (result == EEXIST && policy == Overwrite::RENAME) {
            placement.reason = "no free name: " + std::to_string(RENAME_TRIES) + " numbers taken up to " + target;
            break;
        }
        placement.exists = result == EEXIST;
        // Under always, the rename refuses a file the run reads or writes.
        placement.reason = result == EINVAL && policy == Overwrite::ALWAYS ? "the archive or a standard stream is there"
                                                                         : std::strerror(result);
        break;
    }
    if (!placement.placed)
        remove_output_file(temporary.c_str());
    std::lock_guard<std::mutex> hold(files_lock);
    if (suffix > 0)
        last_suffix[final_path] = suffix;
    temporaries.erase(temporary);
    placement.path = target;
    return placement;
}

void note_placed(const std::string& asked, const std::string& placed)
{
    std::lock_guard<std::mutex> hold(files_lock);
    placed_paths[asked] = placed;
}

bool placed_by_run(const std::string& asked, std::string& placed)
{
    std::lock_guard<std::mutex> hold(files_lock);
    auto found = placed_paths.find(asked);
    if (found == placed_paths.end())
        return false;
    placed = found->second;
    return true;
}

void note_copy_inside(const std::string& placed)
{
    std::lock_guard<std::mutex> hold(files_lock);
    copies_inside.insert(placed);
}

bool placed_as_copy_inside(const std::string& path)
{
    std::lock_guard<std::mutex> hold(files_lock);
    return copies_inside.count(path) > 0;
}

bool take_copy_inside(const std::string& path)
{
    std::lock_guard<std::mutex> hold(files_lock);
    return copies_inside.erase(path) > 0;
}

void begin_append(const std::string& path, int64_t size)
{
    std::lock_guard<std::mutex> hold(files_lock);
    appended_path = path;
    appended_size = size;
}

void end_append()
{
    std::lock_guard<std::mutex> hold(files_lock);
    appended_path.clear();
    appended_size = -1;
}

void remove_all_temporaries()
{
    std::unique_lock<std::mutex> hold(files_lock);
    stopping = true;
    // A file being made now is removed by its maker, which the process must not
    // end before; making one takes a moment.
    for (int waited = 0; being_made > 0 && waited < 100; waited++) {
        hold.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        hold.lock();
    }
    for (const std::string& temporary : temporaries)
        remove_output_file(temporary.c_str());
    temporaries.clear();
    if (appended_size >= 0)
        cut_file_back(appended_path, appended_size);
}
