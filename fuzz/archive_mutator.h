// Mutations that keep an archive readable: one field, name, member or extended
// header changed at a time, then the archive written back with valid header CRCs,
// so that the code behind the header checks gets the mutations.
#pragma once
#include <cstddef>
#include <cstdint>

#include "archive_model.h"

// Decoders stop at 1 MiB under the fuzzers: headers that claim gigabytes (a few
// members of them are enough) would otherwise only time them out.
constexpr uint64_t FUZZ_DECODED_SIZE_LIMIT = uint64_t{1} << 20;

namespace fuzzing {

struct MutatorHooks {
    // The plain byte mutator (libFuzzer's LLVMFuzzerMutate in fuzz builds).
    size_t (*mutate_bytes)(uint8_t* data, size_t size, size_t max_size);
    // The CRC of what a member's data decodes to; false when it does not decode.
    // May be null: compressed members then keep their stored CRC.
    bool (*decoded_crc)(const ArchiveHeader& member, uint32_t& crc);
};

// One mutation of the archive in data, in place; returns the new size (<= max_size).
// Part of the calls, and every input that is no archive, get the plain byte mutator.
size_t mutate_archive(uint8_t* data, size_t size, size_t max_size, unsigned seed, const MutatorHooks& hooks);

// The first members of one archive followed by the last members of another.
size_t cross_archives(const uint8_t* data1, size_t size1, const uint8_t* data2, size_t size2, uint8_t* out,
                      size_t max_size, unsigned seed);

// The structured mutation alone, on a parsed archive (no byte-mutator fallback).
void mutate_model(ArchiveModel& archive, unsigned seed, const MutatorHooks& hooks);

}  // namespace fuzzing
