// One thread serves the mount, so the archive's handle needs no lock. A member is
// decoded whole on its first open and kept in a cache bounded by bytes; reads at
// any offset then cost a copy. Decoding up to each read's offset instead makes
// reading a member from start to end cost its size times the number of reads.
// Members of a quarter of the cache or more decode into a temporary file for each open.
#define FUSE_USE_VERSION 31
#include <fuse.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <list>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vev.h"
#include "vevtool/code_pages.h"
#include "vevtool/mount.h"
#include "vevtool/mount_tree.h"
#include "vevtool/options.h"
#include "vevtool/spool.h"
#include "vevtool/system_services.h"

namespace {

constexpr double TIMEOUT_SECONDS = 3600;                // nothing in a mounted archive changes
constexpr int NESTING_LIMIT = 8;                        // --recursive: archives inside archives, this deep
constexpr uint64_t NESTED_BYTES = uint64_t{256} << 20;  // --recursive: bytes of the archives inside, in all

// A member's bytes as decoded: in memory or in a temporary file. Reads past the
// good bytes of a member that failed give EIO.
struct Contents {
    std::vector<uint8_t> bytes;
    FILE* spool = nullptr;
    uint64_t good = 0;
    bool failed = false;
    bool write_failed = false;   // the temporary file took no more
    Contents() = default;
    Contents(const Contents&) = delete;
    Contents& operator=(const Contents&) = delete;
    ~Contents()
    {
        if (spool != nullptr)
            std::fclose(spool);
    }
};
using ContentsPointer = std::shared_ptr<Contents>;

struct OpenFile {
    size_t node;
    ContentsPointer contents;
};

enum Verdict : int8_t { UNREAD = 0, GOOD = 1, FAILED = -1 };

struct MountState {
    std::vector<vev_archive*> archives;   // the mounted one, then those inside it (--recursive)
    std::vector<ContentsPointer> nested_bytes;   // what those inside are opened over, closed first
    std::string label;
    MountTree tree;
    std::vector<Verdict> verdicts;   // of each node, once decoded
    bool member_failed = false;
    uid_t uid = 0;
    gid_t gid = 0;
    mode_t file_mode = 0644, folder_mode = 0755;
    // The cache, most recently used first.
    std::list<size_t> recent;
    std::unordered_map<size_t, std::pair<ContentsPointer, std::list<size_t>::iterator>> cached;
    uint64_t cached_bytes = 0;
    uint64_t cache_limit = 0;   // --cache-size: decoded bytes kept after their last close
    uint64_t spool_from = 0;    // members this large decode into a temporary file: a quarter of it
    // Open files by handle: a release that the kernel has not sent when the
    // mount ends would leave them otherwise.
    std::unordered_map<uint64_t, std::unique_ptr<OpenFile>> open_files;
    uint64_t next_handle = 1;
};

MountState& state()
{
    return *static_cast<MountState*>(fuse_get_context()->private_data);
}

const MountNode* node_at(MountState& s, const char* path, size_t* id = nullptr)
{
    auto found = s.tree.by_path.find(path);
    if (found == s.tree.by_path.end())
        return nullptr;
    if (id != nullptr)
        *id = found->second;
    return &s.tree.nodes[found->second];
}

int take_bytes(void* context, const void* bytes, size_t count)
{
    Contents& c = *static_cast<Contents*>(context);
    if (c.spool != nullptr) {
        if (std::fwrite(bytes, 1, count, c.spool) != count) {
            c.write_failed = true;
            return 1;
        }
    } else {
        const uint8_t* from = static_cast<const uint8_t*>(bytes);
        c.bytes.insert(c.bytes.end(), from, from + count);
    }
    c.good += count;
    return 0;
}

// The node's parts decoded; null with error set when the bytes could not be kept.
ContentsPointer decode(MountState& s, size_t id, int& error)
{
    const MountNode& node = s.tree.nodes[id];
    ContentsPointer c;
    try {
        c = std::make_shared<Contents>();
        if (node.size >= s.spool_from) {
            c->spool = open_temporary_file();
            if (c->spool == nullptr) {
                error = errno != 0 ? errno : EIO;
                return nullptr;
            }
        } else {
            c->bytes.reserve(static_cast<size_t>(node.size));
        }
    } catch (const std::bad_alloc&) {
        error = ENOMEM;
        return nullptr;
    }
    for (const MemberPlace& part : node.parts) {
        const vev_member member = member_of(part);
        const int status = vev_read_member(s.archives[part.archive], &member, take_bytes, c.get());
        if (status == VEV_E_NO_MEMORY || c->write_failed || (c->spool != nullptr && std::fflush(c->spool) != 0)) {
            error = status == VEV_E_NO_MEMORY ? ENOMEM : EIO;
            return nullptr;
        }
        if (status != VEV_OK) {
            c->failed = true;
            if (s.verdicts[id] == UNREAD) {
                const std::string name = valid_utf8_text(decode_stored_text(part.name, s.tree.pages[part.archive]));
                const unsigned long long good = c->good;
                std::fprintf(stderr, "vevtool: %s: %s: %s, reads end with EIO after %llu bytes\n",
                             s.label.c_str(), name.c_str(), vev_strerror(status), good);
            }
            break;
        }
    }
    s.verdicts[id] = c->failed ? FAILED : GOOD;
    if (c->failed)
        s.member_failed = true;
    return c;
}

ContentsPointer cached_contents(MountState& s, size_t id)
{
    auto found = s.cached.find(id);
    if (found == s.cached.end())
        return nullptr;
    s.recent.splice(s.recent.begin(), s.recent, found->second.second);
    return found->second.first;
}

// Kept for later opens; the least recently used go while the cache is over its
// bound. Open files hold their own contents, so nothing read goes from under them.
void keep(MountState& s, size_t id, const ContentsPointer& c)
{
    if (c->spool != nullptr || s.cached.count(id) != 0)
        return;
    s.recent.push_front(id);
    s.cached[id] = {c, s.recent.begin()};
    s.cached_bytes += c->bytes.size();
    while (s.cached_bytes > s.cache_limit && !s.recent.empty()) {
        const size_t oldest = s.recent.back();
        s.recent.pop_back();
        s.cached_bytes -= s.cached[oldest].first->bytes.size();
        s.cached.erase(oldest);
    }
}

// The node's contents, from the cache or decoded now; 0 or an errno value.
int contents_of(MountState& s, size_t id, ContentsPointer& c)
{
    c = cached_contents(s, id);
    if (c != nullptr)
        return 0;
    int error = 0;
    c = decode(s, id, error);
    if (c == nullptr)
        return error;
    keep(s, id, c);
    return 0;
}

void fill_stat(const MountState& s, size_t id, struct stat* st)
{
    const MountNode& node = s.tree.nodes[id];
    std::memset(st, 0, sizeof *st);
    st->st_ino = static_cast<ino_t>(id + 1);
    st->st_uid = s.uid;
    st->st_gid = s.gid;
    st->st_mtime = st->st_ctime = st->st_atime = static_cast<time_t>(node.modified);
    if (node.folder) {
        st->st_mode = S_IFDIR | s.folder_mode;
        st->st_nlink = static_cast<nlink_t>(2 + node.subfolders);
        return;
    }
    mode_t mode = s.file_mode;
    if (node.read_only)
        mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
    st->st_mode = S_IFREG | mode;
    st->st_nlink = 1;
    st->st_size = static_cast<off_t>(node.size);
    st->st_blocks = static_cast<blkcnt_t>((node.size + 511) / 512);
}

void* mount_init(struct fuse_conn_info*, struct fuse_config* config)
{
    config->use_ino = 1;
    config->entry_timeout = TIMEOUT_SECONDS;
    config->attr_timeout = TIMEOUT_SECONDS;
    config->negative_timeout = TIMEOUT_SECONDS;
    return fuse_get_context()->private_data;
}

int mount_getattr(const char* path, struct stat* st, struct fuse_file_info*)
{
    MountState& s = state();
    size_t id;
    if (node_at(s, path, &id) == nullptr)
        return -ENOENT;
    fill_stat(s, id, st);
    return 0;
}

int mount_readdir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, struct fuse_file_info*,
                  enum fuse_readdir_flags)
{
    MountState& s = state();
    const MountNode* node = node_at(s, path);
    if (node == nullptr)
        return -ENOENT;
    if (!node->folder)
        return -ENOTDIR;
    fill(buffer, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    fill(buffer, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    for (const auto& child : node->children) {
        struct stat st;
        fill_stat(s, child.second, &st);
        if (fill(buffer, child.first.c_str(), &st, 0, static_cast<fuse_fill_dir_flags>(0)) != 0)
            break;
    }
    return 0;
}

int mount_open(const char* path, struct fuse_file_info* info)
{
    MountState& s = state();
    size_t id;
    const MountNode* node = node_at(s, path, &id);
    if (node == nullptr)
        return -ENOENT;
    if (node->folder)
        return -EISDIR;
    if ((info->flags & O_ACCMODE) != O_RDONLY)
        return -EROFS;
    ContentsPointer c = cached_contents(s, id);
    // A member not yet decoded is decoded now: one that fails must bypass the
    // kernel's cache, which would take its short read for the end of the file.
    if (c == nullptr && s.verdicts[id] != GOOD) {
        const int error = contents_of(s, id, c);
        if (error != 0)
            return -error;
    }
    try {
        s.open_files[s.next_handle].reset(new OpenFile{id, c});
    } catch (const std::bad_alloc&) {
        return -ENOMEM;
    }
    info->fh = s.next_handle++;
    info->direct_io = s.verdicts[id] == FAILED;
    info->keep_cache = s.verdicts[id] == GOOD;
    return 0;
}

int mount_read(const char*, char* buffer, size_t size, off_t offset, struct fuse_file_info* info)
{
    MountState& s = state();
    auto open_file = s.open_files.find(info->fh);
    if (open_file == s.open_files.end())
        return -EBADF;
    OpenFile& file = *open_file->second;
    if (file.contents == nullptr) {
        const int error = contents_of(s, file.node, file.contents);
        if (error != 0)
            return -error;
    }
    const Contents& c = *file.contents;
    const uint64_t at = static_cast<uint64_t>(offset);
    if (offset < 0 || at >= c.good)
        return c.failed ? -EIO : 0;
    const size_t n = c.good - at < size ? static_cast<size_t>(c.good - at) : size;
    if (c.spool == nullptr) {
        std::memcpy(buffer, c.bytes.data() + at, n);
        return static_cast<int>(n);
    }
    const ssize_t got = pread(fileno(c.spool), buffer, n, offset);
    return got < 0 ? -errno : static_cast<int>(got);
}

int mount_release(const char*, struct fuse_file_info* info)
{
    state().open_files.erase(info->fh);
    return 0;
}

// Whether the member's bytes start as an archive does: only then is it decoded whole.
int take_signature(void* context, const void* bytes, size_t count)
{
    std::string& start = *static_cast<std::string*>(context);
    start.append(static_cast<const char*>(bytes), std::min<size_t>(count, 2 - start.size()));
    return start.size() < 2 ? 0 : 1;
}

bool starts_as_archive(MountState& s, const MountNode& node)
{
    const vev_member member = member_of(node.parts[0]);
    std::string start;
    vev_read_member(s.archives[node.parts[0].archive], &member, take_signature, &start);
    return start == "\x60\xEA";
}

// --recursive: each file that is an archive whose main header is at its start
// becomes a folder of its members, to NESTING_LIMIT archives deep. Their bytes
// stay in memory for the mount, up to NESTED_BYTES in all; beyond, they stay files.
void open_nested_archives(MountState& s)
{
    std::vector<std::pair<size_t, int>> files;   // node and depth
    for (size_t id = 1; id < s.tree.nodes.size(); id++)
        if (!s.tree.nodes[id].folder)
            files.emplace_back(id, 1);
    uint64_t kept = 0;
    for (size_t next = 0; next < files.size(); next++) {
        const size_t id = files[next].first;
        const int depth = files[next].second;
        const MountNode& node = s.tree.nodes[id];
        if (depth > NESTING_LIMIT || node.size < 4 || node.size >= s.spool_from || node.parts.size() != 1 ||
            !starts_as_archive(s, node))
            continue;
        const std::string label = s.label + path_of(s.tree, id);
        if (kept + node.size > NESTED_BYTES) {
            std::fprintf(stderr, "vevtool: %s: left as a file: the archives inside hold too many bytes\n",
                         label.c_str());
            continue;
        }
        int error = 0;
        ContentsPointer c = decode(s, id, error);
        if (c == nullptr || c->failed)
            continue;
        vev_archive* nested = nullptr;
        const int opened = options.salvage ? vev_salvage_open_memory(c->bytes.data(), c->bytes.size(), &nested)
                                           : vev_open_memory(c->bytes.data(), c->bytes.size(), &nested);
        if (opened != VEV_OK)
            continue;
        kept += c->bytes.size();
        s.nested_bytes.push_back(c);
        s.archives.push_back(nested);
        MountNode& folder = s.tree.nodes[id];
        folder.folder = true;
        folder.parts.clear();
        folder.size = 0;
        s.tree.nodes[folder.parent].subfolders++;
        const size_t first_new = s.tree.nodes.size();
        if (!add_archive_members(nested, s.archives.size() - 1, options.salvage, label, id, folder.modified, s.tree))
            s.tree.member_failed = true;
        for (size_t added = first_new; added < s.tree.nodes.size(); added++)
            if (!s.tree.nodes[added].folder)
                files.emplace_back(added, depth + 1);
        s.verdicts.resize(s.tree.nodes.size(), UNREAD);
    }
}

// The archive open for the walk: a pipe or device is kept in a temporary file
// first, which spool then holds; 0 or the status of the failed open.
int open_archive(const std::string& path, FILE*& spool, vev_archive** archive)
{
    std::string open_path = path;
    std::string reason;
    FILE* file = path == "-" ? duplicate_standard_input_spool(reason) : open_archive_file(path, reason);
    if (file == nullptr) {
        std::fprintf(stderr, "vevtool: %s: Can't open: %s\n", path.c_str(), reason.c_str());
        return VEV_E_OPEN;
    }
    if (path != "-" && reads_regular_file(file)) {
        std::fclose(file);
    } else {
        spool = path == "-" ? file : spool_to_temporary(fileno(file), options.spool_limit, reason);
        if (spool != file)
            std::fclose(file);
        if (spool == nullptr) {
            std::fprintf(stderr, "vevtool: %s: %s\n", path.c_str(), reason.c_str());
            return VEV_E_OPEN;
        }
        open_path = "/dev/fd/" + std::to_string(fileno(spool));
    }
    const int status =
        options.salvage ? vev_salvage_open_path(open_path.c_str(), archive) : vev_open_path(open_path.c_str(), 0, archive);
    if (status != VEV_OK)
        std::fprintf(stderr, "vevtool: %s: %s\n", path.c_str(), vev_strerror(status));
    return status;
}

}  // namespace

int run_mount()
{
    const std::string& path = options.archives[0];
    MountState s;
    s.label = path;
    FILE* spool = nullptr;
    vev_archive* archive = nullptr;
    if (open_archive(path, spool, &archive) != VEV_OK) {
        if (spool != nullptr)
            std::fclose(spool);
        return EXIT_ARCHIVE_UNREADABLE;
    }
    s.archives.push_back(archive);
    struct Close {
        MountState& s;
        FILE* spool;
        ~Close()
        {
            for (vev_archive* archive : s.archives)
                vev_close(archive);
            if (spool != nullptr)
                std::fclose(spool);
        }
    } close_archive{s, spool};

    // Folders that no member gives take the archive's own time.
    struct stat archive_stat;
    int64_t folder_time = static_cast<int64_t>(std::time(nullptr));
    if (spool == nullptr && stat(path.c_str(), &archive_stat) == 0)
        folder_time = static_cast<int64_t>(archive_stat.st_mtime);
    start_mount_tree(s.tree, folder_time);
    if (!add_archive_members(archive, 0, options.salvage, path, 0, folder_time, s.tree))
        return EXIT_ARCHIVE_UNREADABLE;
    s.verdicts.assign(s.tree.nodes.size(), UNREAD);
    s.cache_limit = options.cache_size;
    s.spool_from = options.cache_size / 4;
    if (options.recursive)
        open_nested_archives(s);
    s.uid = getuid();
    s.gid = getgid();
    const mode_t mask = umask(0);
    umask(mask);
    s.file_mode = 0666 & ~mask;
    s.folder_mode = 0777 & ~mask;

    struct fuse_operations operations;
    std::memset(&operations, 0, sizeof operations);
    operations.init = mount_init;
    operations.getattr = mount_getattr;
    operations.readdir = mount_readdir;
    operations.open = mount_open;
    operations.read = mount_read;
    operations.release = mount_release;

    char program[] = "vevtool";
    char option_flag[] = "-o";
    char mount_options[] = "ro,default_permissions,fsname=vevtool,subtype=vev";
    char* arguments[] = {program, option_flag, mount_options, nullptr};
    struct fuse_args args = FUSE_ARGS_INIT(3, arguments);
    struct fuse* fuse = fuse_new(&args, &operations, sizeof operations, &s);
    fuse_opt_free_args(&args);   // what fuse_new added to them
    if (fuse == nullptr) {
        std::fprintf(stderr, "vevtool: %s: FUSE could not start\n", path.c_str());
        return EXIT_ARCHIVE_UNREADABLE;
    }
    if (fuse_mount(fuse, options.mount_point.c_str()) != 0) {
        std::fprintf(stderr, "vevtool: can't mount on %s\n", options.mount_point.c_str());
        fuse_destroy(fuse);
        return EXIT_ARCHIVE_UNREADABLE;
    }
    struct fuse_session* session = fuse_get_session(fuse);
    // SIGINT, SIGTERM and SIGHUP end the loop; the unmount follows.
    const bool signals_set = fuse_set_signal_handlers(session) == 0;
    const int loop = fuse_loop(fuse);
    if (signals_set)
        fuse_remove_signal_handlers(session);
    fuse_unmount(fuse);
    fuse_destroy(fuse);
    if (loop < 0) {
        std::fprintf(stderr, "vevtool: %s: the mount failed: %s\n", path.c_str(), std::strerror(-loop));
        return EXIT_ARCHIVE_UNREADABLE;
    }
    return s.tree.member_failed || s.tree.damage_found || s.member_failed ? EXIT_MEMBER_FAILED : EXIT_ALL_DONE;
}
