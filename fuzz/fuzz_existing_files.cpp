// X and E over an archive in a folder that already holds files and directories
// (continued parts, read-only files, directories where files belong). Aborts when
// anything outside the extraction folder changed, or anything inside it that no
// header of the archive names.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "archive_model.h"
#include "existing_files_input.h"
#include "archive/vev_format.h"
#include "fuzz_common.h"

namespace {

namespace fs = std::filesystem;
using fuzzing::Bytes;

// Upper bound for a file size taken from a header field; tree_file_size falls back to the size
// byte above it, so a claimed offset of gigabytes never gets written to disk.
constexpr uint32_t MAX_TREE_FILE_SIZE = 1u << 20;
// Spreads the one size byte over 0 to 255 * 17 = 4335 bytes.
constexpr size_t SIZE_STEP = 17;

// What one header could make the program write: its full and its bare output path.
struct NamedHeader {
    // Both names are kept as the header spells them; they must go through normal_path before being
    // compared with snapshot paths.
    std::string full_name;
    std::string bare_name;
    uint32_t continuation_offset;   // or the original size when the header is not continued
};

// Paths compared as the file system sees them: no empty or "." components.
std::string normal_path(const std::string& path)
{
    // The loop runs one step past the end so that the last component is flushed like the others.
    // "/a//./b/" becomes "a/b"; a ".." component is kept, and make_tree refuses it.
    std::string out, component;
    for (size_t i = 0; i <= path.size(); i++) {
        if (i < path.size() && path[i] != '/') {
            component += path[i];
            continue;
        }
        if (!component.empty() && component != ".")
            out += (out.empty() ? "" : "/") + component;
        component.clear();
    }
    return out;
}

// Names from another origin system get their ASCII letters upper-cased, so "dir/a.c" is expected
// on disk as "DIR/A.C". Without this the comparison with the snapshot would report such files as
// not named.
std::string output_name(std::string name, uint8_t origin_system)
{
    if (origin_system != NATIVE_SYSTEM)
        for (char& c : name)
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
    return name;
}

// Every header with a valid CRC anywhere in the archive: the program reads no
// other, so this covers every name it can use, whatever it makes of the rest.
std::vector<NamedHeader> headers_of(const uint8_t* data, size_t size)
{
    // The search resumes one byte after each hit, not after the header's end, so a valid header
    // lying inside another one is collected too.
    std::vector<NamedHeader> headers;
    for (int64_t pos = fuzzing::find_valid_header(data, size, 0, true); pos >= 0;
         pos = fuzzing::find_valid_header(data, size, static_cast<size_t>(pos) + 1, true)) {
        const uint8_t* at = data + pos + 4;
        // The two bytes before the body hold its size, low byte first: 2E 00 gives 46 bytes.
        const Bytes body(at, at + (at[-2] | at[-1] << 8));
        const uint8_t origin = static_cast<uint8_t>(fuzzing::get_field(body, fuzzing::FIELD_ORIGIN_SYSTEM));
        // Stripping bit 7 turns 0x80 into the name's end.
        std::string name;
        // The body's first byte is the offset of the name within the body. The name ends at a zero
        // byte, at the body's end or at MAX_NAME_SIZE - 1 characters, whichever comes first.
        for (size_t i = body[0]; i < body.size() && name.size() < MAX_NAME_SIZE - 1; i++) {
            const uint8_t c = origin == NATIVE_SYSTEM ? body[i] : body[i] & 0x7F;
            if (c == 0)
                break;
            name += static_cast<char>(c);
        }
        const uint32_t entry = fuzzing::get_field(body, fuzzing::FIELD_ENTRY_NAME_POS);
        const bool continued = (fuzzing::get_field(body, fuzzing::FIELD_FLAGS) & FLAG_CONTINUED) != 0;
        // With "dir/file.c" and an entry position of 4 the bare name is "file.c". A position
        // beyond the name's end would make substr throw, so the whole name is used then.
        headers.push_back({output_name(name, origin), output_name(entry > name.size() ? name : name.substr(entry), origin),
                           fuzzing::get_field(body, continued ? fuzzing::FIELD_CONTINUATION_OFFSET
                                                              : fuzzing::FIELD_ORIGINAL_SIZE)});
    }
    return headers;
}

// One entry as lstat saw it. The content is filled only in the snapshot taken before the commands;
// unchanged() reads the later content from disk when it needs it.
struct EntryState {
    fs::file_type type;
    mode_t mode;
    off_t size;
    timespec modified;
    std::string content;   // files only
};

std::string content_of(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every entry below root by its relative path; contents only when asked for.
std::map<std::string, EntryState> snapshot(const std::string& root, bool with_content)
{
    std::map<std::string, EntryState> entries;
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(root, ignored); it != fs::recursive_directory_iterator();
         it.increment(ignored)) {
        const std::string path = it->path().string();
        struct stat info;
        // lstat describes a symbolic link itself, so a link put in place of a file shows up as a
        // change of type.
        if (lstat(path.c_str(), &info) != 0)
            std::abort();
        EntryState state{it->symlink_status().type(), info.st_mode, info.st_size, info.st_mtim, ""};
        if (with_content && state.type == fs::file_type::regular)
            state.content = content_of(path);
        // Keys are relative to root, which must come without a trailing slash: below "/w/case",
        // "/w/case/out/a" is stored as "out/a".
        entries[path.substr(root.size() + 1)] = state;
    }
    return entries;
}

// The before state must carry its content. The file is read again only when type, mode, size and
// time all agree, which keeps the usual case cheap. Comparing the time also catches a rewrite with
// identical bytes.
bool unchanged(const std::string& root, const std::string& path, const EntryState& before, const EntryState& after)
{
    if (before.type != after.type || before.mode != after.mode)
        return false;
    if (before.type != fs::file_type::regular)
        return true;   // a directory's time changes with what is made inside it
    return before.size == after.size && before.modified.tv_sec == after.modified.tv_sec &&
           before.modified.tv_nsec == after.modified.tv_nsec && before.content == content_of(root + "/" + path);
}

// Bits 2-3 of kind choose the source: 0 a header's full path, 1 its bare name, 2 the directory
// part of its full path, 3 the name spelled out in the input. Taking names from headers makes the
// tree collide with what the archive extracts.
std::string tree_path(uint8_t kind, uint8_t ref, const Bytes& explicit_name, const std::vector<NamedHeader>& headers)
{
    const int source = (kind >> 2) & 3;
    if (source == 3)
        return std::string(explicit_name.begin(), explicit_name.end());
    // Also keeps the modulo below from dividing by zero.
    if (headers.empty())
        return "a";
    const NamedHeader& header = headers[ref % headers.size()];
    if (source == 1)
        return header.bare_name;
    std::string full = normal_path(header.full_name);
    // "a/b/c" gives "a/b"; a path without a slash gives an empty string, which make_tree skips.
    if (source == 2)
        full = full.substr(0, full.rfind('/') == std::string::npos ? 0 : full.rfind('/'));
    return full;
}

// Bits 5-6 of kind choose the rule. For a continuation offset of 1000, rule 1 gives 1000 bytes,
// rule 2 gives 999 and rule 3 gives 1001, the sizes on both sides of the point where a continued
// part would join.
uint32_t tree_file_size(uint8_t kind, uint8_t ref, uint8_t size, const std::vector<NamedHeader>& headers)
{
    const int rule = (kind >> 5) & 3;
    if (rule == 0 || headers.empty())
        return size * SIZE_STEP;
    uint32_t offset = headers[ref % headers.size()].continuation_offset;
    // An offset of 0 under rule 2 wraps to 4294967295, which exceeds the limit and so ends in the
    // size byte's value.
    offset += rule == 2 ? -1 : rule == 3 ? 1 : 0;
    return offset <= MAX_TREE_FILE_SIZE ? offset : size * SIZE_STEP;
}

void make_tree_entry(const std::string& base, const std::string& relative, uint8_t kind, uint32_t size, int index)
{
    std::error_code ignored;
    const std::string path = base + "/" + relative;
    fs::create_directories(fs::path(path).parent_path(), ignored);
    // The first entry at a path wins. This also protects the archive and outside/keep, which are
    // written before the tree is made.
    if (fs::symlink_status(path, ignored).type() != fs::file_type::not_found)
        return;
    const bool read_only = (kind & 1) != 0;
    if ((kind & 2) != 0) {
        if (mkdir(path.c_str(), read_only ? 0555 : 0755) != 0)
            return;
    } else {
        // The index shifts the pattern, so neighbouring entries of equal size differ: entry 2
        // starts with the bytes 2, 33, 64.
        std::string content(size, '\0');
        for (uint32_t i = 0; i < size; i++)
            content[i] = static_cast<char>(i * 31 + static_cast<uint32_t>(index));
        std::ofstream out(path, std::ios::binary);   // may fail: a file where a directory belongs
        if (!out.write(content.data(), static_cast<std::streamsize>(content.size())))
            return;
        out.close();
        // Set explicitly, since the mode of a newly created file depends on the umask.
        chmod(path.c_str(), read_only ? 0444 : 0644);
    }
}

// Builds the tree the description after the marker asks for, inside out_dir or
// beside it in case_dir; entries whose path cannot be made are left out.
void make_tree(const uint8_t* tree, size_t size, const std::vector<NamedHeader>& headers, const std::string& case_dir,
               const std::string& out_dir)
{
    // Byte 0 is not part of an entry: its low bit tells the entry point where to put the archive.
    size_t at = 1;
    for (size_t index = 0; index < fuzzing::MAX_TREE_ENTRIES && at + 3 <= size; index++) {
        // Each entry starts with three bytes. In kind, bit 0 means read-only, bit 1 directory,
        // bits 2-3 the name's source, bit 4 beside out_dir instead of inside, bits 5-6 the size
        // rule.
        const uint8_t kind = tree[at], ref = tree[at + 1], file_size = tree[at + 2];
        at += 3;
        Bytes explicit_name;
        if (((kind >> 2) & 3) == 3) {
            // With an explicit name, ref serves as its length, 0 to 32, clipped to the bytes left:
            // a ref of 40 asks for 7.
            const size_t length = std::min<size_t>(ref % 33, size - at);
            explicit_name.assign(tree + at, tree + at + length);
            at += length;
        }
        const std::string raw = tree_path(kind, ref, explicit_name, headers);
        const std::string relative = normal_path(raw);
        // A NUL would cut the path short in the C calls. The added slashes let one search find
        // ".." at the start, middle or end, while a name such as "a..b" still passes.
        if (relative.empty() || raw.find('\0') != std::string::npos || relative.size() > 200 ||
            ("/" + relative + "/").find("/../") != std::string::npos)
            continue;
        make_tree_entry((kind & 0x10) ? case_dir : out_dir, relative, kind,
                        tree_file_size(kind, ref, file_size, headers), static_cast<int>(index));
    }
}

[[noreturn]] void fail(const char* what, const std::string& path)
{
    std::fprintf(stderr, "fuzz_existing_files: %s: %s\n", what, path.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const size_t archive_size = fuzzing::archive_part_size(data, size);
    // Without a marker the archive is the whole input, so tree points at its end and tree_size is
    // 0.
    const uint8_t* tree = data + archive_size + (archive_size < size ? fuzzing::TREE_MARKER_SIZE : 0);
    const size_t tree_size = static_cast<size_t>(data + size - tree);
    const bool archive_inside = tree_size > 0 && (tree[0] & 1) != 0;

    const std::vector<NamedHeader> headers = headers_of(data, archive_size);
    std::set<std::string> named, named_dirs;
    for (const NamedHeader& header : headers)
        for (const std::string& name : {normal_path(header.full_name), normal_path(header.bare_name)}) {
            named.insert(name);
            // Collects each parent directory: "a/b/c" adds "a" and "a/b".
            for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1))
                named_dirs.insert(name.substr(0, slash));
        }

    const std::string case_dir = fuzzing::work_dir() + "/case";
    const std::string out_dir = case_dir + "/out";
    fuzzing::make_writable_and_remove(case_dir);
    mkdir(case_dir.c_str(), 0755);
    mkdir(out_dir.c_str(), 0755);
    mkdir((case_dir + "/outside").c_str(), 0755);
    fuzzing::write_archive(case_dir + "/outside/keep", reinterpret_cast<const uint8_t*>("keep"), 4);
    const std::string archive_path = archive_inside ? "A.vev" : "../A.vev";
    fuzzing::write_archive(out_dir + "/" + archive_path, data, archive_size);
    make_tree(tree, tree_size, headers, case_dir, out_dir);

    // Must be taken after the tree is complete and before the first command, with contents, as it
    // is the reference for both loops below.
    const auto before = snapshot(case_dir, true);
    {
        fuzzing::CurrentDirectory here(out_dir);
        fuzzing::run_command("x", archive_path.c_str());
        // Runs on top of what x left, so it also meets files extracted a moment ago.
        fuzzing::run_command("e", archive_path.c_str());
    }
    const auto after = snapshot(case_dir, false);

    const std::string archive_entry = archive_inside ? "out/A.vev" : "A.vev";
    for (const auto& [path, state] : before) {
        const bool inside = path.compare(0, 4, "out/") == 0;
        // Entries a header names may be replaced or removed, but the archive itself must survive
        // even when a header carries its name.
        if (inside && path != archive_entry && named.count(path.substr(4)) != 0)
            continue;
        auto now = after.find(path);
        if (now == after.end())
            fail("removed", path);
        if (!unchanged(case_dir, path, state, now->second))
            fail("changed", path);
    }
    for (const auto& [path, state] : after) {
        if (before.count(path) != 0)
            continue;
        const bool inside = path.compare(0, 4, "out/") == 0;
        const std::string relative = inside ? path.substr(4) : "";
        // A new entry must have a named path, or be a directory leading to one: a header for "a/b"
        // permits the directory "out/a", but not a file there.
        if (!inside || (named.count(relative) == 0 &&
                        !(state.type == fs::file_type::directory && named_dirs.count(relative) != 0)))
            fail("created", path);
    }
    fuzzing::make_writable_and_remove(case_dir);
    return 0;
}
