/*
 * Turns a packed DOS timestamp into text and computes a rounded size ratio in thousandths, in
 * 32-bit arithmetic while both sizes fit and through a 64-bit helper otherwise, with 0 for an
 * original size of zero.
 */
#include "listing/formatting.h"

#include <cstdio>

#include "platform/platform.h"

// dest needs 20 bytes: 19 characters and the terminator. Seconds are stored halved.
void format_date_time(char* dest, uint32_t packed)
{
    std::snprintf(dest, 20, "%04u-%02u-%02u %02u:%02u:%02u",
                  static_cast<unsigned>((packed >> 25) + DOS_YEAR_BASE),
                  static_cast<unsigned>((packed >> 21) & 0x0F), static_cast<unsigned>((packed >> 16) & 0x1F),
                  static_cast<unsigned>((packed >> 11) & 0x1F), static_cast<unsigned>((packed >> 5) & 0x3F),
                  static_cast<unsigned>((packed & 0x1F) * 2));
}

namespace {

// Sizes of 2^31 or more: the rounded quotient in 64-bit arithmetic.
uint64_t wide_ratio(uint64_t a, uint64_t b)
{
    const uint64_t LIMIT = uint64_t{1} << 53;   // keeps a * 1000 within 64 bits
    while (a >= LIMIT || b >= LIMIT) {
        a >>= 1;
        b >>= 1;
    }
    if (b == 0)
        return 0;
    return (a * 1000 + b / 2) / b;
}

}  // namespace

uint64_t compression_ratio(uint64_t compressed, uint64_t original)
{
    if (compressed > INT32_MAX || original > INT32_MAX)
        return wide_ratio(compressed, original);
    // Scaled so that no intermediate leaves the signed 32-bit range.
    int32_t a = static_cast<int32_t>(compressed);
    int32_t b = static_cast<int32_t>(original);
    // Three rounds of ten make the thousandths: for 300000000 of 400000000, b drops to 400000 and
    // the result is 750.
    for (int i = 0; i < 3; i++) {
        if (a > RATIO_SCALE_LIMIT)
            b /= 10;
        else
            a *= 10;
    }
    // Halving both makes room for the rounding term and barely moves the quotient.
    if (static_cast<int64_t>(a) + b / 2 > INT32_MAX) {
        a /= 2;
        b /= 2;
    }
    if (b == 0)
        return 0;
    return static_cast<uint64_t>((a + b / 2) / b);
}
