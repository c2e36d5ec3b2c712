/*
 * Swaps descriptor 1 for a temporary file and back, so a capture also sees writes that bypass
 * stdio.
 */
#include "console_capture.h"

#include <unistd.h>

#include <stdexcept>

#include "archive_writer.h"

namespace vevkit {

ConsoleCapture::ConsoleCapture() : file_(std::tmpfile()), saved_stdout_(-1)
{
    if (file_ == nullptr)
        throw std::runtime_error("tmpfile");
    std::fflush(stdout);
    saved_stdout_ = dup(1);
    dup2(fileno(file_), 1);
}

ConsoleCapture::~ConsoleCapture()
{
    finish();
}

std::string ConsoleCapture::finish()
{
    if (file_ == nullptr)
        return std::string();
    // Buffered text must reach the file before descriptor 1 points back to the old stdout.
    std::fflush(stdout);
    dup2(saved_stdout_, 1);
    close(saved_stdout_);
    const Bytes bytes = read_all(file_);
    std::string text(bytes.begin(), bytes.end());
    std::fclose(file_);
    file_ = nullptr;
    return text;
}

}  // namespace vevkit
