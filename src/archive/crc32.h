// CRC-32 (IEEE 802.3, reflected 0xEDB88320): table driven, with a carry-less
// multiply form or CRC instructions where the CPU has them.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr uint32_t CRC32_POLY = 0xEDB88320u;
constexpr uint32_t CRC32_PRESET = 0xFFFFFFFFu;

extern uint32_t crc32_table[256];
extern uint32_t running_crc;   // the register itself, not complemented

// How crc32_fold folds blocks; every engine gives the same register.
enum class Crc32Engine {
    SLICE_BY_8,   // portable tables
    BRAIDED,      // portable tables, four independent words a step (WebAssembly's)
    CLMUL_128,    // x86-64 PCLMULQDQ, 128-bit lanes
    CLMUL_256,    // x86-64 VPCLMULQDQ, 256-bit lanes
    CLMUL_512,    // x86-64 VPCLMULQDQ with AVX-512, 512-bit lanes
    ARMV8_CRC32,  // arm64 CRC32 instructions, eight bytes a step
};

// Chosen by build_crc32_table from the CPU (slice-by-8 in a DEDED_PORTABLE_CRC
// build, braided under WebAssembly); tests may set another engine that
// crc32_engine_supported admits.
extern Crc32Engine crc32_engine;

void build_crc32_table();
// The register crc after block: pure, for callers that keep their own register.
uint32_t crc32_fold(uint32_t crc, const uint8_t* block, size_t count);
// running_crc folded over block.
void crc32_update(const uint8_t* block, size_t count);
bool crc32_engine_supported(Crc32Engine engine);
