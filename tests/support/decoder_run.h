// Runs one decoder on its own, the way extraction would after a header load, and
// captures what it leaves behind: the output bytes, the console, the CRC, where
// the archive stands and, when it ends in a fatal error, the message.
#pragma once
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "archive_writer.h"
#include "console_capture.h"

namespace vevkit {

using Decoder = void (*)();

struct DecoderRun {
    int status = -1;             // 0: the decoder returned; 1: a fatal error; -1: killed
    std::string fatal_message;   // with status 1: the line fatal_error printed
    Bytes output;                // what reached output_stream (with to_console, it is in console)
    std::string console;         // stdout during the run: spinner steps, fatal message
    uint32_t crc = 0;            // complement of running_crc, as compared with the header
    long archive_pos = 0;        // where the next header would be read
    uint32_t packed_left = 0;    // packed_remaining at the end

    int ticks() const;           // spinner steps in console
};

struct DecoderInput {
    Bytes stored;                          // the archive from the member's data on
    uint32_t original_size = 0;
    std::optional<uint32_t> packed_size;   // default: the size of stored
    bool to_console = false;               // output to stdout: shows steps against writes
    std::string output_path;               // opened "wb" for the output (e.g. /dev/full);
                                           // empty: a temporary file
};

// In a child process, so that a fatal error ends only the child. New heap blocks
// come filled with garbage, so a window that is not cleared shows.
DecoderRun run_decoder(Decoder decode, const Bytes& packed, uint32_t original_size);
DecoderRun run_decoder(Decoder decode, const DecoderInput& input);

// In this process, from archive's current position: the program-wide state stays
// as the decoder left it for the caller to inspect. A fatal error ends the process.
DecoderRun decode_here(Decoder decode, FILE* archive, uint32_t packed_size, uint32_t original_size,
                       bool to_console = false);

// Runs body in a child process with stdout captured: status, console and fatal
// message of the result are filled, nothing else.
DecoderRun run_in_child(const std::function<void()>& body);

}  // namespace vevkit
