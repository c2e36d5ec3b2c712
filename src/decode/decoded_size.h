// How many bytes a decoder produces for a member at most.
#pragma once
#include <cstdint>

#ifdef DEDED_FUZZ
// Fuzz builds stop at 1 MiB: headers that claim gigabytes (a few members of them
// are enough) would otherwise only time the fuzzer out. The normal build decodes
// every size in full.
constexpr uint64_t FUZZ_DECODED_SIZE_LIMIT = uint64_t{1} << 20;
#endif

inline uint64_t decoded_size_target(uint32_t original_size)
{
#ifdef DEDED_FUZZ
    return original_size < FUZZ_DECODED_SIZE_LIMIT ? original_size : FUZZ_DECODED_SIZE_LIMIT;
#else
    return original_size;
#endif
}
