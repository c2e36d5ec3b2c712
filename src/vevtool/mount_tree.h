// The tree that a mounted archive shows: folders and files with their sizes,
// times and modes, each file the member (or a member and its continued parts)
// that extract would write under that path.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "vevtool/code_pages.h"
#include "vev.h"

// Where a member lies: enough to read it again from the handle that walked it.
struct MemberPlace {
    size_t archive = 0;   // the archive's number: 0 the mounted one, then those inside it
    int64_t index = 0;
    uint64_t header_offset = 0, data_offset = 0;
    uint32_t packed_size = 0, original_size = 0, crc32 = 0, dos_time = 0;
    uint16_t method = 0;
    std::string name;   // as stored
};
vev_member member_of(const MemberPlace& place);

struct MountNode {
    std::string name;   // the last component; empty for the root
    size_t parent = 0;
    bool folder = true;
    std::map<std::string, size_t> children;   // by name, in readdir's order
    size_t subfolders = 0;
    std::vector<MemberPlace> parts;           // a file: its member, then continued parts
    uint64_t size = 0;
    int64_t modified = 0;                     // seconds since the epoch
    bool read_only = false;                   // the member's read-only attribute
};

struct MountTree {
    std::vector<MountNode> nodes;   // the root first
    std::unordered_map<std::string, size_t> by_path;   // "/", "/a", "/a/b"
    bool member_failed = false;     // a member was left out as extract would fail it
    bool damage_found = false;
    std::vector<CodePage> pages;    // by archive number: the page its names are read in
};

// The members of archive number archive_id into tree below the folder root, by
// the walk of the open handle (a salvage walk with salvage, whose damage is
// reported). Messages go to standard error under label; folders that no member
// gives take folder_time. False when a walk without salvage stops at a damaged
// header (said why); the members before it are in the tree.
bool add_archive_members(vev_archive* archive, size_t archive_id, bool salvage, const std::string& label,
                         size_t root, int64_t folder_time, MountTree& tree);
// A tree of the root folder alone, with time folder_time.
void start_mount_tree(MountTree& tree, int64_t folder_time);
// The path of node below the root ("/a/b"), as by_path keys it.
std::string path_of(const MountTree& tree, size_t node);
