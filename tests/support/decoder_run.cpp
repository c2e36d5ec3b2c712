/*
 * Drives a single decoder over an archive stream and gathers its traces into a DecoderRun.
 * decode_member sets the program-wide member and output state, calls the decoder and reads the
 * state back; it runs either in this process under a console capture, or in a forked child. A
 * child cannot hand objects back, so in_child passes its result through two temporary files, one
 * taking the place of stdout and one holding a byte payload, which the parent unpacks once the
 * child has ended.
 */
#include "decoder_run.h"

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "app/entry.h"
#include "app/fatal.h"
#include "app/progress.h"
#include "archive/crc32.h"
#include "archive/field_readers.h"
#include "archive/header_record.h"
#include "member_setup.h"
#include "members/output_sink.h"
#include "core_reader.h"

namespace vevkit {

namespace {

void set_heap_garbage(bool on)
{
#ifdef __GLIBC__
    // glibc fills a fresh malloc block with the complement of this byte, here 0xA5, and a freed
    // one with 0x5A itself; 0 turns the filling off. Blocks from calloc still come zeroed.
    mallopt(M_PERTURB, on ? 0x5A : 0);
#else
    (void)on;
#endif
}

std::string text_of(FILE* f)
{
    const Bytes bytes = read_all(f);
    return std::string(bytes.begin(), bytes.end());
}

// Everything but the console, which the caller captures.
DecoderRun decode_member(Decoder decode, FILE* archive, uint32_t packed_size, uint32_t original_size,
                         bool to_console, const std::string& output_path)
{
    start_member(archive, packed_size, original_size);
    FILE* out = to_console ? stdout : output_path.empty() ? std::tmpfile() : std::fopen(output_path.c_str(), "wb");
    if (out == nullptr)
        throw std::runtime_error("no output file for the decoder");
    output_stream = out;
    verify_only = 0;
    spinner_index = 0;
    set_heap_garbage(true);
    decode();
    set_heap_garbage(false);

    DecoderRun run;
    run.status = 0;
    run.crc = ~running_crc;
    run.archive_pos = archive_position();
    run.packed_left = member_header.packed_remaining;
    if (!to_console) {
        if (output_path.empty())
            run.output = read_all(out);
        std::fclose(out);
    }
    // The file behind it may be closed by now, so the global must not keep pointing at it.
    output_stream = nullptr;
    return run;
}

// write may take only part of the data, so the loop goes on from where it stopped. A failure ends
// the child with status 3, and the parent then leaves the payload unread.
void write_all(int fd, const void* data, size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = write(fd, p, size);
        if (n <= 0)
            _exit(3);
        p += n;
        size -= static_cast<size_t>(n);
    }
}

struct ChildResult {
    int status = -1;
    std::string console;
    Bytes payload;   // what the body handed back, when it returned
};

// A fatal error is reported as deded reports it, and the child exits through the
// normal path, which flushes its console.
Bytes run_or_exit(const std::function<Bytes()>& body)
{
    try {
        return body();
    } catch (const FatalError& error) {
        std::exit(report_fatal(error, test_core.error_tally));
    }
}

ChildResult in_child(const std::function<Bytes()>& body)
{
    FILE* console = std::tmpfile();
    FILE* payload = std::tmpfile();
    // Text still buffered here would be copied by fork and flushed a second time by the child,
    // into the captured console.
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork");
    if (pid == 0) {
        dup2(fileno(console), 1);
        const Bytes result = run_or_exit(body);
        std::fflush(stdout);
        write_all(fileno(payload), result.data(), result.size());
        // _exit runs no exit handlers and flushes no buffers, which is why stdout is flushed by
        // hand above.
        _exit(0);
    }
    int wait_status = 0;
    // Waiting before reading cannot stall on a full pipe: files take the child's output without a
    // reader.
    waitpid(pid, &wait_status, 0);
    ChildResult child;
    child.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    child.console = text_of(console);
    if (child.status == 0)
        child.payload = read_all(payload);
    std::fclose(console);
    std::fclose(payload);
    return child;
}

// A fatal error prints a line break, the message and a line break, then exits.
std::string fatal_message_of(const std::string& console)
{
    if (console.size() < 2 || console.back() != '\n')
        return std::string();
    // The search starts before the closing line break: for "\nbad\n" (5 characters) it begins at
    // index 3, finds 0, and substr(1, 3) gives "bad".
    const size_t start = console.rfind('\n', console.size() - 2);
    return start == std::string::npos ? std::string() : console.substr(start + 1, console.size() - start - 2);
}

// Lowest byte first: 0x0102 becomes 02 01 and six zero bytes. take reads in the same order and
// moves its position past the 8 bytes.
void append(Bytes& out, uint64_t value)
{
    for (int k = 0; k < 8; k++)
        out.push_back(static_cast<uint8_t>(value >> (8 * k)));
}

uint64_t take(const Bytes& in, size_t& at)
{
    uint64_t value = 0;
    for (int k = 0; k < 8; k++)
        value |= static_cast<uint64_t>(in.at(at++)) << (8 * k);
    return value;
}

}  // namespace

int DecoderRun::ticks() const
{
    int n = 0;
    for (size_t at = console.find(")\b\b\b"); at != std::string::npos; at = console.find(")\b\b\b", at + 1))
        n++;
    return n;
}

DecoderRun run_decoder(Decoder decode, const Bytes& packed, uint32_t original_size)
{
    DecoderInput input;
    input.stored = packed;
    input.original_size = original_size;
    return run_decoder(decode, input);
}

DecoderRun run_decoder(Decoder decode, const DecoderInput& input)
{
    // The lambda runs in the child, so the decoder's globals change only there and the results
    // travel as bytes: three 8-byte numbers, then the output from offset 24 on. The order must
    // match the take calls below.
    const ChildResult child = in_child([&] {
        FILE* archive = file_with(input.stored);
        const uint32_t packed_size = input.packed_size.value_or(static_cast<uint32_t>(input.stored.size()));
        const DecoderRun run =
            decode_member(decode, archive, packed_size, input.original_size, input.to_console, input.output_path);
        close_archive(archive);
        Bytes out;
        append(out, run.crc);
        append(out, static_cast<uint64_t>(run.archive_pos));
        append(out, run.packed_left);
        out.insert(out.end(), run.output.begin(), run.output.end());
        return out;
    });

    DecoderRun run;
    run.status = child.status;
    run.console = child.console;
    if (child.status == 1)
        run.fatal_message = fatal_message_of(child.console);
    if (child.status == 0) {
        size_t at = 0;
        run.crc = static_cast<uint32_t>(take(child.payload, at));
        run.archive_pos = static_cast<long>(take(child.payload, at));
        run.packed_left = static_cast<uint32_t>(take(child.payload, at));
        run.output.assign(child.payload.begin() + static_cast<long>(at), child.payload.end());
    }
    return run;
}

DecoderRun decode_here(Decoder decode, FILE* archive, uint32_t packed_size, uint32_t original_size, bool to_console)
{
    ConsoleCapture capture;
    DecoderRun run = decode_member(decode, archive, packed_size, original_size, to_console, std::string());
    run.console = capture.finish();
    return run;
}

DecoderRun run_in_child(const std::function<void()>& body)
{
    const ChildResult child = in_child([&] {
        body();
        return Bytes();
    });
    DecoderRun run;
    run.status = child.status;
    run.console = child.console;
    if (child.status == 1)
        run.fatal_message = fatal_message_of(child.console);
    return run;
}

}  // namespace vevkit
