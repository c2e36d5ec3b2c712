// libFuzzer's mutation hooks for fuzz_existing_files: the archive part gets the
// archive mutator, the tree description the plain byte mutator.
#include <algorithm>
#include <cstring>

#include "archive_mutator.h"
#include "existing_files_input.h"
#include "member_decoding.h"

// Splits each input at the last tree marker and changes one side per mutation: a third of the
// seeds mutate the tree description, the others the archive. The parts are worked on as copies and
// joined again afterwards, so the input buffer is still whole if the result does not fit. Crossing
// two inputs joins members of both archives with the tree of one.
extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size);

namespace {

constexpr size_t MAX_TREE_SIZE = 128;

// data holds archive then tree (marker included, or nothing); writes them back joined.
size_t join_parts(uint8_t* out, size_t max_size, const fuzzing::Bytes& archive, const fuzzing::Bytes& tree)
{
    // Checked before anything is written, so on 0 the caller's buffer is untouched.
    if (archive.size() + tree.size() > max_size)
        return 0;
    std::copy(archive.begin(), archive.end(), out);
    std::copy(tree.begin(), tree.end(), out + archive.size());
    return archive.size() + tree.size();
}

}  // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size, unsigned seed)
{
    const size_t archive_size = fuzzing::archive_part_size(data, size);
    fuzzing::Bytes archive(data, data + archive_size);
    fuzzing::Bytes tree(data + archive_size, data + size);
    // An input without a marker gets an empty description here, which later mutations can grow.
    if (tree.empty())
        tree.assign(fuzzing::TREE_MARKER, fuzzing::TREE_MARKER + fuzzing::TREE_MARKER_SIZE);
    if (seed % 3 == 0) {
        const size_t old_size = tree.size() - fuzzing::TREE_MARKER_SIZE;
        tree.resize(fuzzing::TREE_MARKER_SIZE + MAX_TREE_SIZE);
        uint8_t* description = tree.data() + fuzzing::TREE_MARKER_SIZE;
        tree.resize(fuzzing::TREE_MARKER_SIZE + LLVMFuzzerMutate(description, old_size, MAX_TREE_SIZE));
    } else {
        // Without the test the unsigned subtraction would wrap when the tree alone exceeds
        // max_size.
        const size_t room = max_size > tree.size() ? max_size - tree.size() : 0;
        archive.resize(std::max(room, archive.size()));
        // The remainder chose the branch, so the quotient goes on as the seed: 4 and 5 both pass
        // 1.
        archive.resize(fuzzing::mutate_archive(archive.data(), archive_size, room, seed / 3,
                                               fuzzing::MutatorHooks{LLVMFuzzerMutate, fuzzing::decoded_member_crc}));
    }
    size_t joined = join_parts(data, max_size, archive, tree);
    return joined > 0 ? joined : LLVMFuzzerMutate(data, size, max_size);
}

extern "C" size_t LLVMFuzzerCustomCrossOver(const uint8_t* data1, size_t size1, const uint8_t* data2, size_t size2,
                                            uint8_t* out, size_t max_size, unsigned seed)
{
    const size_t archive1 = fuzzing::archive_part_size(data1, size1);
    const size_t archive2 = fuzzing::archive_part_size(data2, size2);
    // The marker travels with the tree; a parent without one gives an empty tree.
    const fuzzing::Bytes tree = seed % 2 ? fuzzing::Bytes(data1 + archive1, data1 + size1)
                                         : fuzzing::Bytes(data2 + archive2, data2 + size2);
    fuzzing::Bytes archive(max_size);
    archive.resize(fuzzing::cross_archives(data1, archive1, data2, archive2, archive.data(), max_size, seed / 2));
    size_t joined = join_parts(out, max_size, archive, tree);
    if (joined > 0)
        return joined;
    // When the joined parts are empty or too large, the first input is passed on, cut to max_size.
    std::copy(data1, data1 + std::min(size1, max_size), out);
    return std::min(size1, max_size);
}
