// CRC-32 throughput of every engine this CPU has, on blocks that stay in cache (a
// stored member's read blocks are 256 KiB) and on one that does not: crc32_speed [MEBIBYTES]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "archive/crc32.h"

int main(int argc, char** argv)
{
    // At least 1 MiB, so that every block size fits in the data.
    const size_t large = std::max<size_t>(argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64, 1) << 20;
    std::vector<uint8_t> data(large);
    for (size_t i = 0; i < large; i++)
        data[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
    build_crc32_table();
    const struct {
        Crc32Engine engine;
        const char* name;
    } engines[] = {{Crc32Engine::SLICE_BY_8, "slice-by-8"},
                   {Crc32Engine::BRAIDED, "braided slice-by-8, 4 words"},
                   {Crc32Engine::CLMUL_128, "PCLMULQDQ, 128-bit"},
                   {Crc32Engine::CLMUL_256, "VPCLMULQDQ, 256-bit"},
                   {Crc32Engine::CLMUL_512, "VPCLMULQDQ, 512-bit (AVX-512)"},
                   {Crc32Engine::ARMV8_CRC32, "ARMv8 CRC32"}};
    std::printf("| engine | 26624-byte blocks, GB/s | 256 KiB blocks, GB/s | %zu MiB block, GB/s |\n|---|---|---|---|\n",
                large >> 20);
    for (const auto& e : engines) {
        if (!crc32_engine_supported(e.engine)) {
            std::printf("| %s | not on this CPU | |\n", e.name);
            continue;
        }
        double rates[3];
        const size_t block_sizes[3] = {26624, 256 << 10, large};
        for (int k = 0; k < 3; k++) {
            const size_t block = block_sizes[k];
            const size_t rounds = (size_t{1} << 30) / block;   // 1 GiB folded per measurement
            double best = 1e30;
            for (int trial = 0; trial < 5; trial++) {
                auto start = std::chrono::steady_clock::now();
                uint32_t crc = CRC32_PRESET;
                for (size_t r = 0; r < rounds; r++)
                    crc = crc32_fold_with(e.engine, crc, data.data(), block);
                volatile uint32_t kept = crc;   // the folds must not be left out
                (void)kept;
                std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
                best = took.count() < best ? took.count() : best;
            }
            rates[k] = static_cast<double>(rounds * block) / best / 1e9;
        }
        std::printf("| %s | %.1f | %.1f | %.1f |\n", e.name, rates[0], rates[1], rates[2]);
    }
    return 0;
}
