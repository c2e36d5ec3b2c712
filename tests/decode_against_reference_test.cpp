// Both decoders against the plain reference decoders of the test kit, on sound,
// damaged and truncated members, alone and several in a row: the console (spinner
// steps and output bytes in their order, and any fatal message), the exit status,
// and after each member the archive position, what is left of the compressed size,
// the CRC and the bit reader's state must all be the same.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "archive/vev_format.h"
#include "archive_writer.h"
#include "lz_huff_encoder.h"
#include "m4_encoder.h"
#include "reference_compare.h"

namespace {

using vevkit::Bytes;
using vevkit::DamageCase;
using vevkit::MemberSpan;
using vevkit::text_like;

// Runs of one byte, short periods and noise: distances 1 to 15 and long ones.
Bytes patterned(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    Bytes out;
    while (out.size() < n) {
        const size_t period = 1 + rng() % 12, times = 1 + rng() % 40;
        const Bytes unit = vevkit::random_bytes(period, rng());
        for (size_t t = 0; t < times; t++)
            out.insert(out.end(), unit.begin(), unit.end());
        const Bytes noise = vevkit::random_bytes(rng() % 50, rng());
        out.insert(out.end(), noise.begin(), noise.end());
    }
    out.resize(n);
    return out;
}

Bytes encode(bool method_4, const Bytes& input, uint32_t block_symbols, bool zero_list)
{
    if (method_4)
        return encode_method_4(input);
    EncoderOptions options;
    options.block_symbols = block_symbols;
    if (zero_list)
        options.unused_position = UnusedPositionCode::ZERO_LIST;
    return encode_method_1_to_3(input, options);
}

const size_t SIZES[] = {0, 1, 300, WINDOW_SIZE - 1, WINDOW_SIZE, WINDOW_SIZE + 1, 2 * WINDOW_SIZE + 255,
                        9 * WINDOW_SIZE - 3, 9 * WINDOW_SIZE + 100};

// The variants of one encoded input: sound, a larger and a smaller compressed size,
// a file that ends early, flipped bits, an original size that is off, and a second
// member after it, sound or damaged.
std::vector<DamageCase> variants_of(bool method_4, int seed)
{
    std::mt19937 rng(static_cast<uint32_t>(seed) * 7919u + method_4);
    std::vector<DamageCase> cases;
    const size_t size = SIZES[seed % 9];
    const Bytes input = seed % 3 == 0 ? patterned(size, seed) : text_like(size, seed);
    const uint32_t blocks = seed % 4 == 1 ? 700 : seed % 4 == 2 ? 1 + rng() % 20 : 65536;
    const Bytes packed = encode(method_4, input, blocks, seed % 5 == 2);
    const uint32_t psize = static_cast<uint32_t>(packed.size());
    const uint32_t osize = static_cast<uint32_t>(input.size());

    cases.push_back({"sound", packed, {{psize, osize}}});
    // A larger compressed size: the decoder draws into what follows.
    Bytes followed = packed;
    followed.insert(followed.end(), 70, 0x60);
    cases.push_back({"packed_size_larger", followed, {{psize + 1 + static_cast<uint32_t>(rng() % 66), osize}}});
    if (psize > 0) {
        // The file ends early: the rest reads as 0xFF.
        Bytes cut(packed.begin(), packed.begin() + static_cast<long>(rng() % psize));
        cases.push_back({"file_cut", cut, {{psize, osize}}});
        // The data stops early: zero bits after it.
        cases.push_back({"packed_size_smaller", packed,
                         {{static_cast<uint32_t>(rng() % psize), osize + static_cast<uint32_t>(rng() % 3000)}}});
        for (int k = 0; k < 4; k++) {
            Bytes damaged = packed;
            for (int flips = 1 + k; flips > 0; flips--)
                damaged[rng() % psize] ^= static_cast<uint8_t>(1u << (rng() % 8));
            cases.push_back({"bits_flipped_" + std::to_string(k), damaged, {{psize, osize}}});
        }
    }
    cases.push_back({"original_size_off", packed,
                     {{psize, osize / 2 + static_cast<uint32_t>(rng() % (osize + 2))}}});
    // Two in a row: the second starts where the first stopped, with the tables the
    // first left behind.
    const Bytes second_input = text_like(1 + rng() % 40000, seed + 100);
    const Bytes second = encode(method_4, second_input, 65536, true);
    Bytes pair = packed;
    pair.insert(pair.end(), second.begin(), second.end());
    Bytes damaged_pair = pair;
    damaged_pair[rng() % pair.size()] ^= 0x10;
    damaged_pair[rng() % pair.size()] ^= 0x01;
    const std::vector<MemberSpan> two = {
        {psize, osize}, {static_cast<uint32_t>(second.size()), static_cast<uint32_t>(second_input.size())}};
    cases.push_back({"two_members", pair, two});
    cases.push_back({"two_members_damaged", damaged_pair, two});
    // Noise as compressed data, then a short member of noise.
    const Bytes noise = vevkit::random_bytes(1 + rng() % 3000, 500 + seed);
    cases.push_back({"noise", noise,
                     {{static_cast<uint32_t>(noise.size()), static_cast<uint32_t>(rng() % (3 * WINDOW_SIZE))},
                      {static_cast<uint32_t>(rng() % 64), static_cast<uint32_t>(rng() % 5000)}}});
    return cases;
}

struct Seed {
    bool method_4;
    int seed;
};

class AgainstReference : public testing::TestWithParam<Seed> {};

TEST_P(AgainstReference, ShowsTheSameInEverything)
{
    const Seed& p = GetParam();
    for (const DamageCase& c : variants_of(p.method_4, p.seed)) {
        const vevkit::ReferenceComparison result = vevkit::compare_with_reference(p.method_4, c);
        EXPECT_EQ(result.difference, "");
        // The run ended as the reference says: finished, or a fatal error.
        EXPECT_TRUE(result.status == 0 || result.status == 1) << c.what;
    }
}

std::vector<Seed> seeds()
{
    std::vector<Seed> all;
    for (bool method_4 : {false, true})
        for (int seed = 0; seed < 36; seed++)
            all.push_back({method_4, seed});
    return all;
}

INSTANTIATE_TEST_SUITE_P(Seeds, AgainstReference, testing::ValuesIn(seeds()),
                         [](const testing::TestParamInfo<Seed>& info) {
                             return std::string(info.param.method_4 ? "method_4_" : "method_1_") +
                                    std::to_string(info.param.seed);
                         });

}  // namespace
