// How fast the salvage scanner crosses damaged bytes: MEBIBYTES of them (default
// 100) in a plain file, then one sound header, found from offset 0. Random bytes
// are the common case; the other rows are kinds of garbage that make the scanner
// stop often: every byte a first signature byte, and a 6-byte pattern whose every
// period is a candidate with a plausible size and layout, so that each costs a CRC.
// salvage_scan_speed [MEBIBYTES]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "archive/archive_stream.h"
#include "archive/crc32.h"
#include "archive/header_scanner.h"

namespace {

// Body of 30 fixed bytes, the name "m", an empty comment; CRC filled in.
std::vector<uint8_t> sound_header()
{
    std::vector<uint8_t> body(30, 0);
    body[0] = 30;
    body.push_back('m');
    body.push_back(0);
    body.push_back(0);
    std::vector<uint8_t> out(4 + body.size());
    out[0] = 0x60, out[1] = 0xEA, out[2] = static_cast<uint8_t>(body.size());
    std::copy(body.begin(), body.end(), out.begin() + 4);
    const uint32_t crc = crc32_fold(CRC32_PRESET, body.data(), body.size()) ^ CRC32_PRESET;
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<uint8_t>(crc >> shift));
    out.push_back(0);
    out.push_back(0);
    return out;
}

double seconds_to_cross(const std::vector<uint8_t>& garbage, int64_t& found)
{
    const std::string path = "/tmp/salvage-scan-speed.bin";
    FILE* out = std::fopen(path.c_str(), "wb");
    const std::vector<uint8_t> header = sound_header();
    if (out == nullptr || std::fwrite(garbage.data(), 1, garbage.size(), out) != garbage.size() ||
        std::fwrite(header.data(), 1, header.size(), out) != header.size() || std::fclose(out) != 0) {
        std::perror(path.c_str());
        std::exit(1);
    }
    double best = 1e30;
    for (int round = 0; round < 3; round++) {   // the file is in the page cache after the first
        ArchiveStream* stream = open_archive_stream(std::fopen(path.c_str(), "rb"));
        const auto start = std::chrono::steady_clock::now();
        found = find_next_header(stream, 0);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        close_archive_stream(stream);
        best = took.count() < best ? took.count() : best;
    }
    std::remove(path.c_str());
    return best;
}

}  // namespace

int main(int argc, char** argv)
{
    const size_t mebibytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
    const size_t size = mebibytes << 20;
    build_crc32_table();

    std::vector<uint8_t> random(size);
    std::mt19937_64 rng(23);
    for (size_t i = 0; i + 8 <= size; i += 8) {
        const uint64_t v = rng();
        for (int k = 0; k < 8; k++)
            random[i + k] = static_cast<uint8_t>(v >> (8 * k));
    }
    std::vector<uint8_t> first_bytes(size, 0x60);
    const uint8_t pattern[6] = {0x60, 0xEA, 0xFF, 0x01, 0x1E, 0x00};   // size 511, name at 30, method 1
    std::vector<uint8_t> candidates(size);
    for (size_t i = 0; i < size; i++)
        candidates[i] = pattern[i % 6];

    const struct {
        const char* what;
        const std::vector<uint8_t>* bytes;
    } rows[] = {{"random bytes", &random}, {"every byte 0x60", &first_bytes},
                {"a candidate every 6 bytes, each needing a CRC", &candidates}};
    std::printf("| %zu MiB of | seconds | MiB/s |\n|---|---|---|\n", mebibytes);
    for (const auto& row : rows) {
        int64_t found = -1;
        const double s = seconds_to_cross(*row.bytes, found);
        if (found != static_cast<int64_t>(size)) {
            std::fprintf(stderr, "%s: header found at %lld, not at %zu\n", row.what, static_cast<long long>(found), size);
            return 1;
        }
        std::printf("| %s | %.3f | %.0f |\n", row.what, s, static_cast<double>(mebibytes) / s);
    }
    return 0;
}
