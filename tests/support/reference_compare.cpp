/*
 * Checks the program's decoder against the reference decoder by turning all that a run shows into
 * one text and comparing the two texts. Each run has its own child process, which writes the
 * output bytes and a state line per decoded member to one stream; the exit status goes in front.
 * The first byte where the texts differ is then reported with an excerpt of both.
 */
#include "reference_compare.h"

#include <algorithm>
#include <cstdio>

#include "archive/crc32.h"
#include "archive/field_readers.h"
#include "archive/header_record.h"
#include "bit_reader_state.h"
#include "decode/method_1_to_3.h"
#include "decode/method_4.h"
#include "decoder_run.h"
#include "member_setup.h"
#include "members/output_sink.h"
#include "reference_decoders.h"
#include "core_reader.h"

namespace vevkit {

namespace {

// Both readers' state in one shape, so that the two runs print through the same format string.
struct ReaderState {
    uint16_t peek;
    uint8_t spare;
    int16_t spare_left;
    uint16_t m4_bits;
    int16_t m4_count;
};

ReaderState reader_state(bool plain)
{
    if (plain) {
        const reference::PlainBits& br = reference::plain_bits;
        return {br.peek, br.spare, br.spare_left, reference::m4_bits, reference::m4_count};
    }
    return {bit_reader.peek(), spare_of(bit_reader), spare_left_of(bit_reader), ::m4_bits, ::m4_count};
}

std::string shown_by(bool method_4, bool plain, const DamageCase& c)
{
    const Decoder decode = plain ? (method_4 ? reference::decode_method_4 : reference::decode_method_1_to_3)
                                 : (method_4 ? decode_method_4 : decode_method_1_to_3);
    const DecoderRun run = run_in_child([&] {
        // Done once per run and not per member: tables that one member leaves behind carry over to
        // the next.
        reference::reset_tables();
        reference::reset_program_tables();
        FILE* file = file_with(c.file);
        for (size_t i = 0; i < c.members.size(); i++) {
            const MemberSpan& m = c.members[i];
            start_member(file, m.packed_size, m.original_size);
            if (m.start >= 0)
                archive_seek(archive_stream, m.start);
            // The same stream as the state lines below, so the place of the output bytes among
            // them is compared too.
            output_stream = stdout;
            verify_only = 0;
            // Whatever the holders held: the decoder must set them.
            ::m4_bits = reference::m4_bits = 0xDEAD;
            ::m4_count = reference::m4_count = -1;
            decode();
            const ReaderState s = reader_state(plain);
            std::printf("[member %zu at %ld, %u left, crc %08x, peek %04x, spare %02x/%d",
                        i, archive_position(), static_cast<unsigned>(member_header.packed_remaining),
                        static_cast<unsigned>(running_crc ^ CRC32_PRESET), s.peek, s.spare, s.spare_left);
            if (method_4)
                std::printf(", holder %04x/%d", s.m4_bits, s.m4_count);
            std::printf("]\n");
        }
        close_archive(file);
    });
    return "status " + std::to_string(run.status) + "\n" + run.console;
}

// A few bytes from at on, the unprintable ones escaped.
std::string excerpt(const std::string& text, size_t at)
{
    std::string out;
    for (size_t i = at; i < text.size() && i < at + 48; i++) {
        // Unsigned, so that bytes from 0x80 up print as two hex digits and are not sign-extended.
        const unsigned char ch = static_cast<unsigned char>(text[i]);
        if (ch >= 0x20 && ch < 0x7F) {
            out += static_cast<char>(ch);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", ch);
            out += escaped;
        }
    }
    return out;
}

}  // namespace

ReferenceComparison compare_with_reference(bool method_4, const DamageCase& c)
{
    const std::string want = shown_by(method_4, true, c);
    const std::string got = shown_by(method_4, false, c);
    ReferenceComparison result;
    // The newline is part of the prefix, so that status 10 is not taken for 1.
    result.status = want.rfind("status 0\n", 0) == 0 ? 0 : want.rfind("status 1\n", 0) == 0 ? 1 : -1;
    if (got == want)
        return result;
    // The search stops at the end of the shorter text, so at is got.size() when got is just the
    // beginning of want.
    const size_t at = static_cast<size_t>(std::mismatch(got.begin(), got.end(), want.begin(), want.end()).first - got.begin());
    // From the start of the line, so that a member's line shows whole, or from a
    // little before the difference in a long run of output.
    const size_t newline = at == 0 ? std::string::npos : got.rfind('\n', at - 1);
    // At most 16 bytes back: with at 100, a newline at 95 gives 96, one at 40 gives 84. The texts
    // agree before at, so the offset fits both.
    const size_t line = std::max(newline == std::string::npos ? 0 : newline + 1, at < 16 ? 0 : at - 16);
    result.difference = c.what + ": " + std::to_string(got.size()) + " bytes shown, the reference " +
                        std::to_string(want.size()) + "; from byte " + std::to_string(line) + " \"" +
                        excerpt(got, line) + "\", the reference \"" + excerpt(want, line) + "\"";
    return result;
}

}  // namespace vevkit
