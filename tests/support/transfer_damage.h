// Test-support damage that a repair can undo: a text-mode transfer's line ends
// and flipped bits.
#pragma once
#include <cstddef>

#include "archive_writer.h"

namespace vevkit {

// Every LF preceded by a CR, whatever stood before it.
Bytes every_lf_to_crlf(const Bytes& bytes);
// Only the LFs that no CR precedes get one.
Bytes bare_lf_to_crlf(const Bytes& bytes);
// Every CR LF pair loses its CR.
Bytes crlf_to_lf(const Bytes& bytes);
// bit (0..7) of the byte at offset inverted.
Bytes flip_bit(const Bytes& bytes, size_t offset, int bit);

}  // namespace vevkit
