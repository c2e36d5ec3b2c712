/*
 * Builds changed copies of a byte string and leaves the input alone: three functions walk the
 * bytes once and rewrite line ends, the fourth inverts a single bit.
 */
#include "transfer_damage.h"

namespace vevkit {

Bytes every_lf_to_crlf(const Bytes& bytes)
{
    Bytes out;
    out.reserve(bytes.size() + bytes.size() / 64);
    for (uint8_t b : bytes) {
        if (b == '\n')
            out.push_back('\r');
        out.push_back(b);
    }
    return out;
}

Bytes bare_lf_to_crlf(const Bytes& bytes)
{
    Bytes out;
    out.reserve(bytes.size() + bytes.size() / 64);
    for (size_t i = 0; i < bytes.size(); i++) {
        if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r'))
            out.push_back('\r');
        out.push_back(bytes[i]);
    }
    return out;
}

Bytes crlf_to_lf(const Bytes& bytes)
{
    Bytes out;
    out.reserve(bytes.size());
    // A CR with no LF right after it stays, so CR CR LF becomes CR LF.
    for (size_t i = 0; i < bytes.size(); i++)
        if (!(bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n'))
            out.push_back(bytes[i]);
    return out;
}

Bytes flip_bit(const Bytes& bytes, size_t offset, int bit)
{
    Bytes out = bytes;
    // A second call with the same offset and bit restores the byte.
    out[offset] = static_cast<uint8_t>(out[offset] ^ (1u << bit));
    return out;
}

}  // namespace vevkit
