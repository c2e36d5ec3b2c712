// The two ways a mount can serve reads of a member at any offset, timed on each
// member of an archive read from start to end in reads of READ bytes:
//   once: the member decoded whole at its open, each read a copy (what mount does);
//   up to the offset: each read decodes from the start and keeps its READ bytes.
// Usage: mount_read_strategy ARCHIVE [READ]   (READ default 131072, the kernel's read size)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vev.h"

namespace {

struct Window {
    uint64_t from, to, at = 0;
    std::vector<uint8_t> bytes;
};

// Keeps the bytes of [from, to); stops the decoder once past them.
int keep_window(void* context, const void* data, size_t count)
{
    Window& w = *static_cast<Window*>(context);
    const uint8_t* p = static_cast<const uint8_t*>(data);
    const uint64_t start = w.at, end = w.at + count;
    w.at = end;
    if (end > w.from && start < w.to) {
        const uint64_t a = start > w.from ? start : w.from, b = end < w.to ? end : w.to;
        w.bytes.insert(w.bytes.end(), p + (a - start), p + (b - start));
    }
    return end >= w.to ? 1 : 0;
}

int append(void* context, const void* data, size_t count)
{
    auto& out = *static_cast<std::vector<uint8_t>*>(context);
    const uint8_t* p = static_cast<const uint8_t*>(data);
    out.insert(out.end(), p, p + count);
    return 0;
}

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: mount_read_strategy ARCHIVE [READ]\n");
        return 2;
    }
    const uint64_t read_size = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 131072;
    vev_archive* archive;
    if (vev_open_path(argv[1], 0, &archive) != VEV_OK) {
        std::fprintf(stderr, "mount_read_strategy: can't open %s\n", argv[1]);
        return 2;
    }
    std::vector<vev_member> members;
    vev_member m;
    while (vev_next_member(archive, &m) == VEV_OK)
        members.push_back(m);

    uint64_t bytes = 0, checksum_once = 0, checksum_offset = 0;
    auto start = std::chrono::steady_clock::now();
    for (const vev_member& member : members) {
        std::vector<uint8_t> whole;
        whole.reserve(member.original_size);
        vev_read_member(archive, &member, append, &whole);
        for (uint64_t at = 0; at < whole.size(); at += read_size) {
            std::vector<uint8_t> copy(whole.begin() + static_cast<long>(at),
                                      whole.begin() + static_cast<long>(std::min<uint64_t>(at + read_size, whole.size())));
            checksum_once += copy[0];
        }
        bytes += whole.size();
    }
    const double once = seconds_since(start);

    start = std::chrono::steady_clock::now();
    for (const vev_member& member : members) {
        for (uint64_t at = 0; at < member.original_size; at += read_size) {
            Window w;
            w.from = at;
            w.to = at + read_size < member.original_size ? at + read_size : member.original_size;
            vev_read_member(archive, &member, keep_window, &w);
            checksum_offset += w.bytes.empty() ? 0 : w.bytes[0];
        }
    }
    const double up_to_offset = seconds_since(start);
    vev_close(archive);
    if (checksum_once != checksum_offset) {
        std::fprintf(stderr, "mount_read_strategy: the two ways read different bytes\n");
        return 1;
    }
    std::printf("%zu %llu %.1f %.1f\n", members.size(), static_cast<unsigned long long>(bytes), once * 1000,
                up_to_offset * 1000);
    return 0;
}
