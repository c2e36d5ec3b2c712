// vevtool scan's finder (src/archive/archive_scan.*): how fast it crosses bytes that
// hold no archive, beside reading the same file through the same stream; and how
// many archives it finds with their exact start and end in blobs it builds from a
// seed: sound archives joined end to end and embedded among random bytes, alone and
// beside damaged ones (cut short, main header lost).
// scan_speed [MEBIBYTES] [BLOBS]   (defaults 256 and 300)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "archive/archive_scan.h"
#include "archive/archive_stream.h"
#include "archive/crc32.h"
#include "archive_writer.h"

namespace {

using vevkit::Bytes;

// An unset or empty TMPDIR falls back to /tmp. The name is fixed, so each write replaces the file
// before it.
std::string temporary_path()
{
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/scan-speed.bin";
}

// Mode "wb" empties the file first, so a short blob keeps no tail of a longer one. The result of
// fclose counts too, because buffered bytes may fail only when they are flushed.
void write_or_die(const std::string& path, const Bytes& bytes)
{
    FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() || std::fclose(out) != 0) {
        std::perror(path.c_str());
        std::exit(1);
    }
}

// start_scan must come before the first step. Each step that returns true leaves its stretch in
// scan.found, which is copied out before the next step uses the same scan state.
std::vector<FoundStretch> scan_file(ArchiveReader& reader, const std::string& path)
{
    ArchiveStream* stream = open_archive_stream(std::fopen(path.c_str(), "rb"));
    std::vector<FoundStretch> found;
    ArchiveScan scan;
    start_scan(&scan, stream);
    while (scan_step(reader, &scan, stream))
        found.push_back(scan.found);
    close_archive_stream(stream);
    return found;
}

// Every byte through the stream's buffer, as the scan reads them.
size_t read_file(const std::string& path)
{
    ArchiveStream* stream = open_archive_stream(std::fopen(path.c_str(), "rb"));
    size_t total = 0;
    for (;;) {
        const uint8_t* at = nullptr;
        // Asks for at least one byte and takes whatever the buffer holds; zero ends the loop. The
        // advance below must cover the whole view, or bytes would be counted twice.
        const size_t have = archive_view(stream, &at, 1);
        if (have == 0)
            break;
        total += have;
        archive_advance(stream, have);
    }
    close_archive_stream(stream);
    return total;
}

// Takes the fastest round, since other load on the machine can only lengthen one. Whatever the
// work stores outside itself is left from the last round.
template <typename Work>
double best_of_three(Work work)
{
    double best = 1e30;
    for (int round = 0; round < 3; round++) {   // the file is in the page cache after the first
        const auto start = std::chrono::steady_clock::now();
        work();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    return best;
}

// Gives 0 to 6 members, so an archive with no members is among the cases. Method 0 stores up to
// 19999 random bytes, possibly none; methods 1 to 4 pack 1 to 40000 bytes of text.
Bytes random_archive(std::mt19937& rng)
{
    std::vector<vevkit::MemberLayout> members;
    const int count = static_cast<int>(rng() % 7);
    for (int m = 0; m < count; m++) {
        const std::string name = "dir/member" + std::to_string(m);
        const int method = static_cast<int>(rng() % 5);
        const uint32_t seed = rng();
        if (method == 0)
            members.push_back(vevkit::stored_member(name, vevkit::random_bytes(rng() % 20000, seed)));
        else
            members.push_back(vevkit::packed_member(name, vevkit::text_like(rng() % 40000 + 1, seed), method));
    }
    return vevkit::build_archive(vevkit::simple_archive(members));
}

// Sums over all blobs, so the speed is total bytes over total time. Random and damaged bytes count
// in bytes but not in sound.
struct Tally {
    size_t sound = 0;
    size_t found_exactly = 0;
    size_t bytes = 0;
    double seconds = 0;
};

// BLOBS blobs of 1 to 8 sound archives, each joined to the one before or after up
// to 100 KiB of random bytes; with_damage puts a damaged archive before some of
// them: one cut anywhere, or one whose main header is flipped.
Tally accuracy(ArchiveReader& reader, size_t blobs, bool with_damage, uint32_t seed)
{
    std::mt19937 rng(seed);
    const std::string path = temporary_path();
    Tally t;
    for (size_t b = 0; b < blobs; b++) {
        Bytes blob;
        std::vector<std::pair<int64_t, int64_t>> expected;
        const int archives = static_cast<int>(rng() % 8) + 1;
        for (int a = 0; a < archives; a++) {
            // Two times in three, 1 to 102400 random bytes go in first; otherwise the next archive
            // starts right where the last bytes ended.
            if (rng() % 3 != 0) {
                const Bytes junk = vevkit::random_bytes(rng() % (100 << 10) + 1, rng());
                blob.insert(blob.end(), junk.begin(), junk.end());
            }
            // Without damage the && stops before drawing, so the two settings would part ways even
            // from one seed.
            if (with_damage && rng() % 2 == 0) {
                Bytes damaged = random_archive(rng);
                // Half the damaged archives are cut to between 0 and size - 1 bytes. The others
                // get one bit flipped in bytes 4 to 33, past the signature and size, inside the
                // main header's body. Neither goes into expected.
                if (rng() % 2 == 0)
                    damaged.resize(rng() % damaged.size());
                else
                    damaged[4 + rng() % 30] ^= static_cast<uint8_t>(1u << (rng() % 8));
                blob.insert(blob.end(), damaged.begin(), damaged.end());
            }
            const Bytes sound = random_archive(rng);
            // Must run before the append, while blob.size() is still the start. With 5000 bytes in
            // the blob and an archive of 1200, the pair is 5000 and 6200, the end being one past
            // the last byte.
            expected.emplace_back(static_cast<int64_t>(blob.size()), static_cast<int64_t>(blob.size() + sound.size()));
            blob.insert(blob.end(), sound.begin(), sound.end());
        }
        write_or_die(path, blob);
        // Writing the blob is left out of the time; opening and closing it for the scan are in.
        const auto start = std::chrono::steady_clock::now();
        const std::vector<FoundStretch> found = scan_file(reader, path);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        t.seconds += took.count();
        t.bytes += blob.size();
        for (const auto& e : expected) {
            t.sound++;
            // Kind, verdict and both ends must all match, so an archive reported one byte too long
            // is a miss. Further stretches in found don't lower the score.
            for (const FoundStretch& f : found)
                if (f.kind == FOUND_ARCHIVE && f.verdict == CHAIN_COMPLETE && f.start == e.first && f.end == e.second)
                    t.found_exactly++;
        }
    }
    std::remove(path.c_str());
    return t;
}

}  // namespace

int main(int argc, char** argv)
{
    const size_t mebibytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
    const size_t blobs = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 300;
    build_crc32_table();
    // Static storage keeps the reader off the stack; every scan in the program shares it.
    static ArchiveReader reader;

    const size_t size = mebibytes << 20;
    Bytes random(size);
    std::mt19937_64 rng(29);
    // Each 64-bit draw fills eight bytes. The size is a whole number of MiB, so no tail is left
    // unfilled.
    for (size_t i = 0; i + 8 <= size; i += 8) {
        const uint64_t v = rng();
        for (int k = 0; k < 8; k++)
            random[i + k] = static_cast<uint8_t>(v >> (8 * k));
    }
    const Bytes first_bytes(size, 0x60);
    const struct {
        const char* what;
        const Bytes* bytes;
    } rows[] = {{"random bytes", &random}, {"every byte 0x60", &first_bytes}};
    const std::string path = temporary_path();
    std::printf("| %zu MiB of | scan seconds | scan MB/s | reading alone, MB/s |\n|---|---|---|---|\n", mebibytes);
    for (const auto& row : rows) {
        write_or_die(path, *row.bytes);
        std::vector<FoundStretch> found;
        // The lambda assigns to the outer found, so the check below sees the stretches of the last
        // of the three scans.
        const double scanning = best_of_three([&] { found = scan_file(reader, path); });
        const double reading = best_of_three([&] {
            if (read_file(path) != size)
                std::exit(1);
        });
        // Bytes that hold no archive must come back as a single gap reaching the end of the file.
        // If not, the program stops before printing a speed for that row.
        if (found.size() != 1 || found[0].kind != FOUND_GAP || found[0].end != static_cast<int64_t>(size)) {
            std::fprintf(stderr, "%s: not one gap over the whole file\n", row.what);
            return 1;
        }
        // Sizes are given in MiB but speeds in units of 10^6 bytes: 256 MiB scanned in 2 s prints
        // as 134 MB/s.
        std::printf("| %s | %.3f | %.0f | %.0f |\n", row.what, scanning, static_cast<double>(size) / scanning / 1e6,
                    static_cast<double>(size) / reading / 1e6);
    }
    std::remove(path.c_str());

    std::printf("\n| %zu seeded blobs | sound archives | found with exact start and end | blob MB | scan MB/s |\n"
                "|---|---|---|---|---|\n",
                blobs);
    const struct {
        const char* what;
        bool damage;
    } kinds[] = {{"joined and among random bytes", false}, {"the same, a damaged archive before half of them", true}};
    int status = 0;
    for (const auto& kind : kinds) {
        // The seeds differ, so the two rows are measured on different blobs.
        const Tally t = accuracy(reader, blobs, kind.damage, kind.damage ? 41 : 37);
        std::printf("| %s | %zu | %zu (%.2f%%) | %.0f | %.0f |\n", kind.what, t.sound, t.found_exactly,
                    100.0 * static_cast<double>(t.found_exactly) / static_cast<double>(t.sound),
                    static_cast<double>(t.bytes) / 1e6, static_cast<double>(t.bytes) / t.seconds / 1e6);
        // Only the row without damage sets the exit status; with damaged archives in the blobs, a
        // miss shows in the table alone.
        if (!kind.damage && t.found_exactly != t.sound)
            status = 1;
    }
    return status;
}
