// Paths go through the same checks as extract's, and where two members want one
// path the first keeps it, as extract's default --overwrite=never has it.
#include "vevtool/mount_tree.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "archive/vev_format.h"
#include "members/extraction.h"
#include "platform/platform.h"
#include "vevtool/code_pages.h"
#include "vevtool/options.h"

namespace {

constexpr size_t NAME_LIMIT = 255;   // bytes of one component on the systems FUSE serves

// The local time of a DOS packed time, as extract sets it; fallback when it names no moment.
int64_t file_time_of(uint32_t packed, int64_t fallback)
{
    int64_t when;
    // The high 16 bits of packed go first and the low 16 second, so 0x5A216000 is passed as 0x5A21
    // and 0x6000. A false result leaves the fallback in place.
    if (!local_time_of_dos(static_cast<uint16_t>(packed >> 16), static_cast<uint16_t>(packed & 0xFFFF), when))
        return fallback;
    return when;
}

// The tests run in order and the first that holds names the reason, so an encrypted member that
// also needs a newer version is reported for its version. The method is blamed only when nothing
// else explains the missing support.
const char* unsupported_reason(const vev_member& m)
{
    if (m.min_extract_version > MAX_EXTRACT_VERSION)
        return "unsupported version";
    if (m.flags & FLAG_ENCRYPTED)
        return "password encrypted";
    if (m.file_type != 0 && m.file_type != 1)
        return "unsupported file type";
    return "unsupported method";
}

// Puts the members of one archive into the tree, one add per member in archive order, since a
// continued part can only join a file that is already there. It keeps references to the tree and
// the label, so both must outlive it.
class TreeBuilder {
public:
    // For the root, root_path_ is empty and not the "/" of path_of, because add appends "/" before
    // each component: "" gives "/a", where "/" would give "//a" and miss the keys of by_path.
    TreeBuilder(MountTree& tree, size_t archive_id, const std::string& label, size_t root, int64_t folder_time)
        : tree_(tree), archive_id_(archive_id), label_(label), root_(root),
          root_path_(root == 0 ? "" : path_of(tree, root)), folder_time_(folder_time)
    {
    }

    // Decodes the stored name, refuses what cannot be placed, makes the folders on the way, then
    // adds a new file or extends an earlier one. Folders made on the way stay in the tree even
    // when the file itself is then left out.
    void add(const vev_member& m)
    {
        const std::string stored(m.name, m.name_size);
        std::string path = decode_stored_text(stored, tree_.pages[archive_id_]);
        // A volume label names the archive: no file, and no failure.
        if (m.file_type == FILE_TYPE_VOLUME_LABEL)
            return;
        const bool folder_member = m.file_type == FILE_TYPE_FOLDER;
        // A folder stored as "docs//" becomes "docs". A lone "/" is kept by the size test and is
        // left out by the checks below.
        if (folder_member)
            while (path.size() > 1 && path.back() == '/')
                path.pop_back();
        // Only files need a supported method; of a folder member just the path and the time are
        // used.
        if (!folder_member && !m.supported)
            return leave_out(path, unsupported_reason(m), true);
        if (path.empty() || path_leaves_current_dir(path.c_str()))
            return leave_out(path, "path leaves the output folder", true);
        if (path.back() == '/')
            return leave_out(path, "names a folder", true);
        if (path.size() >= static_cast<size_t>(PATH_BUFFER_SIZE))
            return leave_out(path, "path too long", true);
        std::vector<std::string> parts = components(path);
        // A path such as "./." has no component left, and parts.back() below needs at least one.
        if (parts.empty())
            return leave_out(path, "path leaves the output folder", true);
        for (const std::string& part : parts)
            if (part.size() > NAME_LIMIT)
                return leave_out(path, "name too long", true);

        // Goes through all components but the last: for "a/b/c" it finds or makes /a and /a/b and
        // leaves c to the code below. at grows along with it as the key for by_path.
        size_t parent = root_;
        std::string at = root_path_;
        for (size_t i = 0; i + 1 < parts.size(); i++) {
            at += "/" + parts[i];
            const size_t next = child_folder(parent, parts[i], at);
            if (next == 0)
                return leave_out(path, "a file stands where its folder goes", true);
            parent = next;
        }
        at += "/" + parts.back();
        const int64_t modified = file_time_of(m.dos_time, folder_time_);
        if (folder_member) {
            // A folder that an earlier path already made is used again and only its time is
            // replaced, so with repeated folder members the last one sets the time.
            const size_t folder = child_folder(parent, parts.back(), at);
            if (folder == 0)
                return leave_out(path, "a file stands where its folder goes", true);
            tree_.nodes[folder].modified = modified;
            return;
        }
        auto found = tree_.by_path.find(at);
        if (found != tree_.by_path.end()) {
            MountNode& node = tree_.nodes[found->second];
            // A part joins only where the file ends so far: after a first part of 1000 bytes the
            // next must continue at 1000, and if that one adds 500, the one after at 1500. The
            // file keeps the time and mode of its first part.
            if (m.continued && !node.folder && node.size == m.continuation_offset) {
                node.parts.push_back(place_of(m, archive_id_));
                node.size += m.original_size;
                return;
            }
            // Kept back as extract keeps it back: no failure.
            return leave_out(path, m.continued ? "continued file has another size" : "exists", m.continued);
        }
        if (m.continued)
            return leave_out(path, "continued file missing", true);
        MountNode node;
        node.name = parts.back();
        // A MountNode starts out as a folder, so a file has to say otherwise before attach counts
        // it.
        node.folder = false;
        node.parts.push_back(place_of(m, archive_id_));
        node.size = m.original_size;
        node.modified = modified;
        // The attribute bit counts only for members from NATIVE_SYSTEM; from any other origin the
        // file stays writable in its mode.
        node.read_only = (m.attributes & DOS_ATTR_READ_ONLY) != 0 && m.origin_system == NATIVE_SYSTEM;
        attach(parent, std::move(node), at);
    }

    void damage(const vev_damage& d)
    {
        tree_.damage_found = true;
        std::fprintf(stderr, "vevtool: %s: damage at %" PRId64 ", %" PRId64 " bytes: %s (%s)\n", label_.c_str(),
                     d.offset, d.length, d.kind_name, d.message);
    }

private:
    // Splits at "/" and drops empty and "." components, so "a//./b/" gives a and b.
    static std::vector<std::string> components(const std::string& path)
    {
        std::vector<std::string> parts;
        size_t start = 0;
        // The last component ends at path.size(), which moves start one past it and ends the loop.
        // An empty path takes one round and adds nothing.
        while (start <= path.size()) {
            size_t slash = path.find('/', start);
            if (slash == std::string::npos)
                slash = path.size();
            std::string part = path.substr(start, slash - start);
            if (!part.empty() && part != ".")
                parts.push_back(part);
            start = slash + 1;
        }
        return parts;
    }

    // Copies what member_of needs later, because the walk reuses its vev_member for the next
    // member. The name is kept as stored, not decoded.
    static MemberPlace place_of(const vev_member& m, size_t archive_id)
    {
        MemberPlace p;
        p.archive = archive_id;
        p.index = m.index;
        p.header_offset = m.header_offset;
        p.data_offset = m.data_offset;
        p.packed_size = m.packed_size;
        p.original_size = m.original_size;
        p.crc32 = m.crc32;
        p.dos_time = m.dos_time;
        p.method = m.method;
        p.name.assign(m.name, m.name_size);
        return p;
    }

    // The id is the index that push_back is about to give the node, so the entries in children and
    // by_path are right only while nothing else is appended in between.
    size_t attach(size_t parent, MountNode node, const std::string& path)
    {
        const size_t id = tree_.nodes.size();
        const bool folder = node.folder;
        node.parent = parent;
        tree_.nodes[parent].children[node.name] = id;
        if (folder)
            tree_.nodes[parent].subfolders++;
        tree_.nodes.push_back(std::move(node));
        tree_.by_path[path] = id;
        return id;
    }

    // The folder name in parent, made when missing; 0 when a file has that path.
    size_t child_folder(size_t parent, const std::string& name, const std::string& path)
    {
        // Paths passed here have at least one component, so they never match the root's key "/".
        // That leaves id 0 free to mean that a file is in the way.
        auto found = tree_.by_path.find(path);
        if (found != tree_.by_path.end())
            return tree_.nodes[found->second].folder ? found->second : 0;
        MountNode node;
        node.name = name;
        node.modified = folder_time_;
        return attach(parent, std::move(node), path);
    }

    void leave_out(const std::string& path, const char* reason, bool failure)
    {
        if (failure)
            tree_.member_failed = true;
        std::fprintf(stderr, "vevtool: %s: %s: left out: %s\n", label_.c_str(), valid_utf8_text(path).c_str(),
                     reason);
    }

    MountTree& tree_;
    size_t archive_id_;
    const std::string& label_;
    size_t root_;
    std::string root_path_;
    int64_t folder_time_;
};

}  // namespace

// Turns a MemberPlace back into a member to read from. Fields it does not hold stay zero, and
// supported is set because add places no unsupported file. The name fits, having come from a
// vev_member.
vev_member member_of(const MemberPlace& place)
{
    vev_member m;
    std::memset(&m, 0, sizeof m);
    m.index = place.index;
    m.header_offset = place.header_offset;
    m.data_offset = place.data_offset;
    m.packed_size = place.packed_size;
    m.original_size = place.original_size;
    m.crc32 = place.crc32;
    m.dos_time = place.dos_time;
    m.method = place.method;
    m.name_size = place.name.size();
    std::memcpy(m.name, place.name.data(), place.name.size());
    m.supported = 1;
    return m;
}

void start_mount_tree(MountTree& tree, int64_t folder_time)
{
    tree.nodes.assign(1, MountNode{});
    tree.nodes[0].modified = folder_time;
    tree.by_path.clear();
    tree.by_path["/"] = 0;
}

// Climbs from the node to the root and puts each name in front: b, then a, gives "/a/b". The root
// has no name to add, so it is answered first.
std::string path_of(const MountTree& tree, size_t node)
{
    if (node == 0)
        return "/";
    std::string path;
    for (; node != 0; node = tree.nodes[node].parent)
        path.insert(0, "/" + tree.nodes[node].name);
    return path;
}

// --names=auto: the page of the archive's names, from a first walk over them.
CodePage page_of_names(vev_archive* archive, bool salvage)
{
    if (!options.names_auto)
        return options.names;
    std::vector<std::string> names;
    vev_member member;
    vev_damage damage;
    int step = 0;
    // At most 4096 names feed the guess. Any status but VEV_OK ends this walk without a message;
    // the caller's own walk reports it.
    while (names.size() < 4096 && (salvage ? vev_salvage_next(archive, &step, &member, &damage)
                                           : vev_next_member(archive, &member)) == VEV_OK) {
        if (!salvage || step == VEV_SALVAGE_MEMBER)
            names.emplace_back(member.name, member.name_size);
    }
    // The caller walks the same handle next and would otherwise start where this walk stopped.
    vev_rewind(archive);
    const CodePageGuess guess = guess_code_page(names);
    return guess.guessed ? guess.page : options.names;
}

bool add_archive_members(vev_archive* archive, size_t archive_id, bool salvage, const std::string& label,
                         size_t root, int64_t folder_time, MountTree& tree)
{
    // Archive numbers index pages, and numbers not yet added hold the default page. The entry must
    // be set before the first add, which decodes names with it.
    if (tree.pages.size() <= archive_id)
        tree.pages.resize(archive_id + 1, options.names);
    tree.pages[archive_id] = page_of_names(archive, salvage);
    TreeBuilder builder(tree, archive_id, label, root, folder_time);
    vev_member member;
    if (salvage) {
        vev_damage damage;
        int step = 0;
        int status;
        while ((status = vev_salvage_next(archive, &step, &member, &damage)) == VEV_OK) {
            if (step == VEV_SALVAGE_MEMBER)
                builder.add(member);
            else
                builder.damage(damage);
        }
        // Damage found on the way does not make the result false; it is told by damage_found in
        // the tree.
        if (status == VEV_END)
            return true;
        std::fprintf(stderr, "vevtool: %s: %s\n", label.c_str(), vev_strerror(status));
        return false;
    }
    int status;
    int64_t count = 0;
    while ((status = vev_next_member(archive, &member)) == VEV_OK) {
        builder.add(member);
        count++;
    }
    if (status == VEV_END)
        return true;
    std::fprintf(stderr, "vevtool: %s: %s after %" PRId64 " members (--salvage mounts what can be read)\n",
                 label.c_str(), vev_strerror(status), count);
    return false;
}
