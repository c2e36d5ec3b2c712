// crc32_table is the classic byte table; seven derived tables let the portable
// loop fold eight bytes per step (slicing-by-8). The braided loop keeps four such
// registers apart, for a CPU that must take the tables but overlaps independent
// lookups: every CPU without the forms below, and the web page. On x86-64 long blocks are folded
// by carry-less multiplication instead (16, 32 or 64 bytes per lane and step), then
// reduced to the same 32-bit register. On arm64 the ARMv8 CRC32 instructions
// fold eight bytes each. Only this file knows the CPU.
#include "archive/crc32.h"

#include "archive/archive_reader.h"

#if defined(__x86_64__) && !defined(DEDED_PORTABLE_CRC)
#define DEDED_CLMUL_CRC 1
#include <immintrin.h>
#endif

#if defined(__aarch64__) && defined(__linux__) && !defined(DEDED_PORTABLE_CRC)
#define DEDED_ARM_CRC 1
#include <arm_acle.h>
#include <sys/auxv.h>

#include <cstring>
#endif

namespace {

constexpr int SLICES = 8;

// Braid b folds the words b, b + BRAIDS, b + 2 * BRAIDS, ... of a block. Its tables
// carry a word across itself and the BRAIDS - 1 words of the other braids, so each
// register is ready where its next word starts and the braids never wait on each other.
constexpr int BRAIDS = 4;
constexpr size_t BRAID_ROUND = SLICES * BRAIDS;   // bytes, one word of each braid

struct Crc32Tables {
    uint32_t slice[SLICES][256];   // slice[0] is crc32_table
    uint32_t braid[SLICES][256];   // slice table SLICES * (BRAIDS - 1) + k
};

// to[i]: from[i] carried across one more zero byte.
constexpr void advance_table(const uint32_t (&byte_table)[256], const uint32_t (&from)[256], uint32_t (&to)[256])
{
    for (int i = 0; i < 256; i++)
        to[i] = (from[i] >> 8) ^ byte_table[from[i] & 0xFFu];
}

constexpr Crc32Tables make_crc32_tables()
{
    Crc32Tables t{};
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t r = i;
        for (int bit = 0; bit < 8; bit++)
            r = (r & 1u) ? (r >> 1) ^ CRC32_POLY : r >> 1;
        t.slice[0][i] = r;
    }
    for (int k = 1; k < SLICES; k++)
        advance_table(t.slice[0], t.slice[k - 1], t.slice[k]);
    // Slice tables SLICES .. SLICES * (BRAIDS - 1) - 1 serve only as steps.
    uint32_t step[256] = {};
    uint32_t next[256] = {};
    advance_table(t.slice[0], t.slice[SLICES - 1], step);
    for (int k = SLICES + 1; k < SLICES * (BRAIDS - 1); k++) {
        advance_table(t.slice[0], step, next);
        for (int i = 0; i < 256; i++)
            step[i] = next[i];
    }
    advance_table(t.slice[0], step, t.braid[0]);
    for (int k = 1; k < SLICES; k++)
        advance_table(t.slice[0], t.braid[k - 1], t.braid[k]);
    return t;
}

constexpr Crc32Tables TABLES = make_crc32_tables();
constexpr const uint32_t (&slice_table)[SLICES][256] = TABLES.slice;
constexpr const uint32_t (&braid_table)[SLICES][256] = TABLES.braid;

// Byte by byte on a big-endian CPU too; the compilers make one load of it here.
inline uint32_t load_le32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// The register after eight bytes whose first four, as a word, are low and the
// last four high, through tables[k] for the byte k places from the last.
inline uint32_t fold_word(const uint32_t (&tables)[SLICES][256], uint32_t low, uint32_t high)
{
    return tables[7][low & 0xFF] ^ tables[6][(low >> 8) & 0xFF] ^ tables[5][(low >> 16) & 0xFF] ^
           tables[4][low >> 24] ^ tables[3][high & 0xFF] ^ tables[2][(high >> 8) & 0xFF] ^
           tables[1][(high >> 16) & 0xFF] ^ tables[0][high >> 24];
}

uint32_t crc32_slice_by_8(uint32_t crc, const uint8_t* block, size_t count)
{
    for (; count >= 8; count -= 8, block += 8) {
        uint32_t low = crc ^ load_le32(block);
        crc = slice_table[7][low & 0xFF] ^ slice_table[6][(low >> 8) & 0xFF] ^ slice_table[5][(low >> 16) & 0xFF] ^
              slice_table[4][low >> 24] ^ slice_table[3][block[4]] ^ slice_table[2][block[5]] ^
              slice_table[1][block[6]] ^ slice_table[0][block[7]];
    }
    for (size_t i = 0; i < count; i++)
        crc = (crc >> 8) ^ slice_table[0][(crc ^ block[i]) & 0xFFu];
    return crc;
}

// Every round but the last goes through the braids; the last one runs their
// registers into one, in order, each where its last word starts.
uint32_t crc32_braided(uint32_t crc, const uint8_t* block, size_t count)
{
    const size_t rounds = count / BRAID_ROUND;
    if (rounds < 2)
        return crc32_slice_by_8(crc, block, count);
    uint32_t braid[BRAIDS] = {crc};
    for (size_t r = 1; r < rounds; r++, block += BRAID_ROUND)
        for (int b = 0; b < BRAIDS; b++)
            braid[b] = fold_word(braid_table, braid[b] ^ load_le32(block + SLICES * b),
                                 load_le32(block + SLICES * b + 4));
    crc = 0;
    for (int b = 0; b < BRAIDS; b++)
        crc = crc32_slice_by_8(crc ^ braid[b], block + SLICES * b, SLICES);
    return crc32_slice_by_8(crc, block + BRAID_ROUND, count - rounds * BRAID_ROUND);
}

}  // namespace

const uint32_t (&crc32_table)[256] = TABLES.slice[0];

#ifdef DEDED_CLMUL_CRC
// x^n mod P in the bit-reflected form the folds use, shifted left by one so the
// product of two reflected operands lands where the next lane expects it.
constexpr long long x_power_mod_p(int n)
{
    uint32_t r = 0x80000000u;   // x^0, reflected
    for (int i = 0; i < n; i++)
        r = (r & 1u) ? (r >> 1) ^ CRC32_POLY : r >> 1;
    return static_cast<long long>(r) << 1;
}

// Folding a 128-bit lane forward across d bits multiplies its low half by
// x^(d+32) and its high half by x^(d-32) (both mod P): the pair for d.
struct FoldPair {
    long long low, high;
};
constexpr FoldPair fold_across(int bits) { return {x_power_mod_p(bits + 32), x_power_mod_p(bits - 32)}; }

constexpr FoldPair FOLD_16_BYTES = fold_across(128);
constexpr FoldPair FOLD_32_BYTES = fold_across(256);
constexpr long long FOLD_64 = x_power_mod_p(64);
// P reflected with its x^32 term, and floor(x^64 / P) reflected, for Barrett reduction.
constexpr long long POLY_REFLECTED = 0x1db710641, BARRETT_MU = 0x1f7011641;
static_assert(FOLD_16_BYTES.low == 0x1751997d0 && FOLD_16_BYTES.high == 0xccaa009e && FOLD_64 == 0x163cd6124,
              "the published constants of this polynomial");

// What folds each of LANES accumulators of lane_bits straight onto the last one,
// and the whole group across itself in the main loop.
template <int LANES>
struct LaneFolds {
    FoldPair stride;
    FoldPair onto_last[LANES - 1];
};
template <int LANES>
constexpr LaneFolds<LANES> lane_folds(int lane_bits)
{
    LaneFolds<LANES> folds{fold_across(lane_bits * LANES), {}};
    for (int i = 0; i < LANES - 1; i++)
        folds.onto_last[i] = fold_across(lane_bits * (LANES - 1 - i));
    return folds;
}

// Independent accumulators hide the multiplier's latency.
constexpr int LANES_128 = 8;   // 16 bytes each
constexpr int LANES_256 = 8;   // 32 bytes each
constexpr int LANES_512 = 4;   // 64 bytes each

// Blocks shorter than this go through the tables: the setup would cost more.
constexpr size_t CLMUL_MIN_BYTES = 64;
constexpr size_t CLMUL_256_MIN_BYTES = 32 * LANES_256;
constexpr size_t CLMUL_512_MIN_BYTES = 64 * LANES_512;

#define CLMUL_TARGET __attribute__((target("pclmul,sse4.1")))
#define CLMUL_256_TARGET __attribute__((target("vpclmulqdq,avx2,pclmul,sse4.1")))
#define CLMUL_512_TARGET __attribute__((target("vpclmulqdq,avx512f,avx2,pclmul,sse4.1")))

CLMUL_TARGET static inline __m128i fold_constants_128(FoldPair pair) { return _mm_set_epi64x(pair.high, pair.low); }

CLMUL_TARGET static inline __m128i fold_128(__m128i acc, __m128i constants, __m128i next)
{
    __m128i low = _mm_clmulepi64_si128(acc, constants, 0x00);
    __m128i high = _mm_clmulepi64_si128(acc, constants, 0x11);
    return _mm_xor_si128(_mm_xor_si128(low, high), next);
}

// Folds the remaining whole 16-byte lanes into acc and reduces it to the register;
// the last count % 16 bytes are left to the caller.
CLMUL_TARGET static inline uint32_t finish_clmul(__m128i acc, const uint8_t* block, size_t count)
{
    const __m128i fold_16 = fold_constants_128(FOLD_16_BYTES);
    for (; count >= 16; count -= 16, block += 16)
        acc = fold_128(acc, fold_16, _mm_loadu_si128(reinterpret_cast<const __m128i*>(block)));

    // 128 bits to 64, then to 32 bits plus the 32 waiting, then Barrett reduction.
    const __m128i low_32 = _mm_setr_epi32(~0, 0, ~0, 0);
    __m128i t = _mm_clmulepi64_si128(acc, fold_16, 0x10);
    acc = _mm_xor_si128(_mm_srli_si128(acc, 8), t);
    t = _mm_srli_si128(acc, 4);
    acc = _mm_clmulepi64_si128(_mm_and_si128(acc, low_32), _mm_set_epi64x(0, FOLD_64), 0x00);
    acc = _mm_xor_si128(acc, t);

    const __m128i barrett = _mm_set_epi64x(BARRETT_MU, POLY_REFLECTED);
    t = _mm_clmulepi64_si128(_mm_and_si128(acc, low_32), barrett, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, low_32), barrett, 0x00);
    return static_cast<uint32_t>(_mm_extract_epi32(_mm_xor_si128(acc, t), 1));
}

// count >= 16 * LANES; folds count - count % 16 bytes and returns the register.
template <int LANES>
CLMUL_TARGET static uint32_t crc32_clmul_128(uint32_t crc, const uint8_t* block, size_t count)
{
    const __m128i* p = reinterpret_cast<const __m128i*>(block);
    __m128i a[LANES];
    for (int i = 0; i < LANES; i++)
        a[i] = _mm_loadu_si128(p + i);
    a[0] = _mm_xor_si128(a[0], _mm_cvtsi32_si128(static_cast<int>(crc)));
    static constexpr LaneFolds<LANES> FOLDS = lane_folds<LANES>(128);
    const __m128i fold_stride = fold_constants_128(FOLDS.stride);
    for (p += LANES, count -= 16 * LANES; count >= 16 * LANES; p += LANES, count -= 16 * LANES)
        for (int i = 0; i < LANES; i++)
            a[i] = fold_128(a[i], fold_stride, _mm_loadu_si128(p + i));
    // Each lane folds straight onto the last one, across its own distance.
    __m128i acc = a[LANES - 1];
    for (int i = 0; i < LANES - 1; i++)
        acc = fold_128(a[i], fold_constants_128(FOLDS.onto_last[i]), acc);
    return finish_clmul(acc, reinterpret_cast<const uint8_t*>(p), count);
}

CLMUL_256_TARGET static inline __m256i fold_constants_256(FoldPair pair)
{
    return _mm256_set_epi64x(pair.high, pair.low, pair.high, pair.low);
}

CLMUL_256_TARGET static inline __m256i fold_256(__m256i acc, __m256i constants, __m256i next)
{
    __m256i low = _mm256_clmulepi64_epi128(acc, constants, 0x00);
    __m256i high = _mm256_clmulepi64_epi128(acc, constants, 0x11);
    return _mm256_xor_si256(_mm256_xor_si256(low, high), next);
}

// count >= CLMUL_256_MIN_BYTES; LANES_256 accumulators of 32 bytes, then the 128-bit finish.
CLMUL_256_TARGET static uint32_t crc32_clmul_256(uint32_t crc, const uint8_t* block, size_t count)
{
    constexpr int LANES = LANES_256;
    const __m256i* p = reinterpret_cast<const __m256i*>(block);
    __m256i a[LANES];
    for (int i = 0; i < LANES; i++)
        a[i] = _mm256_loadu_si256(p + i);
    a[0] = _mm256_xor_si256(a[0], _mm256_setr_epi32(static_cast<int>(crc), 0, 0, 0, 0, 0, 0, 0));
    static constexpr LaneFolds<LANES> FOLDS = lane_folds<LANES>(256);
    const __m256i fold_stride = fold_constants_256(FOLDS.stride);
    for (p += LANES, count -= 32 * LANES; count >= 32 * LANES; p += LANES, count -= 32 * LANES)
        for (int i = 0; i < LANES; i++)
            a[i] = fold_256(a[i], fold_stride, _mm256_loadu_si256(p + i));
    __m256i acc = a[LANES - 1];
    for (int i = 0; i < LANES - 1; i++)
        acc = fold_256(a[i], fold_constants_256(FOLDS.onto_last[i]), acc);
    const __m256i fold_32 = fold_constants_256(FOLD_32_BYTES);
    for (; count >= 32; p++, count -= 32)
        acc = fold_256(acc, fold_32, _mm256_loadu_si256(p));
    // The earlier lane folds onto the later one.
    __m128i lanes = fold_128(_mm256_castsi256_si128(acc), fold_constants_128(FOLD_16_BYTES),
                             _mm256_extracti128_si256(acc, 1));
    return finish_clmul(lanes, reinterpret_cast<const uint8_t*>(p), count);
}

CLMUL_512_TARGET static inline __m512i fold_constants_512(FoldPair pair)
{
    return _mm512_set_epi64(pair.high, pair.low, pair.high, pair.low, pair.high, pair.low, pair.high, pair.low);
}

CLMUL_512_TARGET static inline __m512i fold_512(__m512i acc, __m512i constants, __m512i next)
{
    __m512i low = _mm512_clmulepi64_epi128(acc, constants, 0x00);
    __m512i high = _mm512_clmulepi64_epi128(acc, constants, 0x11);
    return _mm512_ternarylogic_epi64(low, high, next, 0x96);   // low ^ high ^ next
}

// GCC 12's AVX-512 headers hand an undefined vector to the masked builtins behind
// the casts and extracts, and it then warns about its own headers.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
// count >= CLMUL_512_MIN_BYTES; LANES_512 accumulators of 64 bytes, then the
// 256-bit and 128-bit finish.
CLMUL_512_TARGET static uint32_t crc32_clmul_512(uint32_t crc, const uint8_t* block, size_t count)
{
    constexpr int LANES = LANES_512;
    const uint8_t* p = block;
    __m512i a[LANES];
    for (int i = 0; i < LANES; i++)
        a[i] = _mm512_loadu_si512(p + 64 * i);
    a[0] = _mm512_xor_si512(a[0], _mm512_setr_epi32(static_cast<int>(crc), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    static constexpr LaneFolds<LANES> FOLDS = lane_folds<LANES>(512);
    const __m512i fold_stride = fold_constants_512(FOLDS.stride);
    for (p += 64 * LANES, count -= 64 * LANES; count >= 64 * LANES; p += 64 * LANES, count -= 64 * LANES)
        for (int i = 0; i < LANES; i++)
            a[i] = fold_512(a[i], fold_stride, _mm512_loadu_si512(p + 64 * i));
    __m512i acc = a[LANES - 1];
    for (int i = 0; i < LANES - 1; i++)
        acc = fold_512(a[i], fold_constants_512(FOLDS.onto_last[i]), acc);
    const __m512i fold_64 = fold_constants_512(fold_across(512));
    for (; count >= 64; p += 64, count -= 64)
        acc = fold_512(acc, fold_64, _mm512_loadu_si512(p));
    // The earlier half folds onto the later one, then as in the 256-bit engine.
    __m256i halves = fold_256(_mm512_castsi512_si256(acc), fold_constants_256(FOLD_32_BYTES),
                              _mm512_extracti64x4_epi64(acc, 1));
    if (count >= 32) {
        halves = fold_256(halves, fold_constants_256(FOLD_32_BYTES), _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
        p += 32;
        count -= 32;
    }
    __m128i lanes = fold_128(_mm256_castsi256_si128(halves), fold_constants_128(FOLD_16_BYTES),
                             _mm256_extracti128_si256(halves, 1));
    return finish_clmul(lanes, p, count);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

#ifdef DEDED_ARM_CRC
// clang's arm_acle.h declares the instructions only for a whole build with CRC:
// there its builtins stand in.
#ifdef __clang__
#define ARM_CRC_TARGET __attribute__((target("crc")))
#define ARM_CRC32_BYTE __builtin_arm_crc32b
#define ARM_CRC32_WORD __builtin_arm_crc32d
#else
#define ARM_CRC_TARGET __attribute__((target("+crc")))
#define ARM_CRC32_BYTE __crc32b
#define ARM_CRC32_WORD __crc32d
#endif

// The instructions take the register as it is, neither preset nor complemented,
// and the bytes in memory order: an eight-byte load is little-endian here.
ARM_CRC_TARGET static uint32_t crc32_armv8(uint32_t crc, const uint8_t* block, size_t count)
{
    for (; count > 0 && reinterpret_cast<uintptr_t>(block) % 8 != 0; count--, block++)
        crc = ARM_CRC32_BYTE(crc, *block);
    for (; count >= 8; count -= 8, block += 8) {
        uint64_t word;
        std::memcpy(&word, block, sizeof word);
        crc = ARM_CRC32_WORD(crc, word);
    }
    for (; count > 0; count--, block++)
        crc = ARM_CRC32_BYTE(crc, *block);
    return crc;
}
#endif

bool crc32_engine_supported(Crc32Engine engine)
{
    switch (engine) {
    case Crc32Engine::SLICE_BY_8:
    case Crc32Engine::BRAIDED:
        return true;
#ifdef DEDED_CLMUL_CRC
    case Crc32Engine::CLMUL_128:
        return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    case Crc32Engine::CLMUL_256:
        return crc32_engine_supported(Crc32Engine::CLMUL_128) && __builtin_cpu_supports("avx2") &&
               __builtin_cpu_supports("vpclmulqdq");
    case Crc32Engine::CLMUL_512:
        return crc32_engine_supported(Crc32Engine::CLMUL_256) && __builtin_cpu_supports("avx512f");
#endif
#ifdef DEDED_ARM_CRC
    case Crc32Engine::ARMV8_CRC32:
        return (getauxval(AT_HWCAP) & HWCAP_CRC32) != 0;
#endif
    default:
        return false;
    }
}

namespace {

Crc32Engine choose_crc32_engine()
{
#ifdef DEDED_SLICE_BY_8_CRC
    return Crc32Engine::SLICE_BY_8;
#else
    // Without a CRC form in the CPU the braids beat a single register 1.6 to 1.9 times.
    return crc32_engine_supported(Crc32Engine::CLMUL_512)     ? Crc32Engine::CLMUL_512
           : crc32_engine_supported(Crc32Engine::CLMUL_256)   ? Crc32Engine::CLMUL_256
           : crc32_engine_supported(Crc32Engine::CLMUL_128)   ? Crc32Engine::CLMUL_128
           : crc32_engine_supported(Crc32Engine::ARMV8_CRC32) ? Crc32Engine::ARMV8_CRC32
                                                              : Crc32Engine::BRAIDED;
#endif
}

}  // namespace

Crc32Engine crc32_engine()
{
    static const Crc32Engine chosen = choose_crc32_engine();   // once, by whichever thread comes first
    return chosen;
}

void build_crc32_table()
{
    (void)crc32_engine();
}

uint32_t crc32_fold(uint32_t crc, const uint8_t* block, size_t count)
{
    return crc32_fold_with(crc32_engine(), crc, block, count);
}

uint32_t crc32_fold_with(Crc32Engine crc32_engine, uint32_t crc, const uint8_t* block, size_t count)
{
    if (crc32_engine == Crc32Engine::BRAIDED)
        return crc32_braided(crc, block, count);
#ifdef DEDED_CLMUL_CRC
    if (count >= CLMUL_MIN_BYTES && crc32_engine != Crc32Engine::SLICE_BY_8) {
        size_t whole = count - count % 16;
        if (crc32_engine == Crc32Engine::CLMUL_512 && count >= CLMUL_512_MIN_BYTES)
            crc = crc32_clmul_512(crc, block, count);
        else if ((crc32_engine == Crc32Engine::CLMUL_256 || crc32_engine == Crc32Engine::CLMUL_512) &&
                 count >= CLMUL_256_MIN_BYTES)
            crc = crc32_clmul_256(crc, block, count);
        else if (count >= 16 * LANES_128)
            crc = crc32_clmul_128<LANES_128>(crc, block, count);
        else
            crc = crc32_clmul_128<CLMUL_MIN_BYTES / 16>(crc, block, count);
        block += whole;
        count -= whole;
    }
#endif
#ifdef DEDED_ARM_CRC
    if (crc32_engine == Crc32Engine::ARMV8_CRC32)
        return crc32_armv8(crc, block, count);
#endif
    return crc32_slice_by_8(crc, block, count);
}

void ArchiveReader::crc32_update(const uint8_t* block, size_t count)
{
    running_crc = crc32_fold(running_crc, block, count);
}
