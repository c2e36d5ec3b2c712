// CRC-32 (IEEE 802.3, reflected 0xEDB88320): table driven, with a carry-less
// multiply form or CRC instructions where the CPU has them.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr uint32_t CRC32_POLY = 0xEDB88320u;
constexpr uint32_t CRC32_PRESET = 0xFFFFFFFFu;

// The classic byte table, made at compile time like the others.
extern const uint32_t (&crc32_table)[256];

// How crc32_fold folds blocks; every engine gives the same register.
enum class Crc32Engine {
    SLICE_BY_8,   // portable tables
    BRAIDED,      // portable tables, four independent words a step (WebAssembly's)
    CLMUL_128,    // x86-64 PCLMULQDQ, 128-bit lanes
    CLMUL_256,    // x86-64 VPCLMULQDQ, 256-bit lanes
    CLMUL_512,    // x86-64 VPCLMULQDQ with AVX-512, 512-bit lanes
    ARMV8_CRC32,  // arm64 CRC32 instructions, eight bytes a step
};

// The engine crc32_fold uses, chosen once from the CPU: braided where it has no
// CRC form, and in a DEDED_PORTABLE_CRC build; slice-by-8 in a DEDED_SLICE_BY_8_CRC build.
Crc32Engine crc32_engine();

// The tables are constants; this settles the engine before the first fold.
void build_crc32_table();
// The register crc after block: pure, for callers that keep their own register.
uint32_t crc32_fold(uint32_t crc, const uint8_t* block, size_t count);
// The same through the given engine, which crc32_engine_supported must admit.
uint32_t crc32_fold_with(Crc32Engine engine, uint32_t crc, const uint8_t* block, size_t count);
bool crc32_engine_supported(Crc32Engine engine);
