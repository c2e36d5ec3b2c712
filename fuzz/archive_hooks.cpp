// libFuzzer's mutation hooks for the targets whose input is one archive. Linked only
// into the libFuzzer builds: the replay runs need no mutator.
#include "archive_mutator.h"
#include "member_decoding.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size);

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size, unsigned seed)
{
    return fuzzing::mutate_archive(data, size, max_size, seed,
                                   fuzzing::MutatorHooks{LLVMFuzzerMutate, fuzzing::decoded_member_crc});
}

extern "C" size_t LLVMFuzzerCustomCrossOver(const uint8_t* data1, size_t size1, const uint8_t* data2, size_t size2,
                                            uint8_t* out, size_t max_size, unsigned seed)
{
    return fuzzing::cross_archives(data1, size1, data2, size2, out, max_size, seed);
}
