// Captures what goes to stdout while a routine runs in this process.
#pragma once
#include <cstdio>
#include <string>

namespace vevkit {

// Sends stdout (the file descriptor, so printf and puts alike) to a temporary file
// until finish() or the end of the scope.
class ConsoleCapture {
public:
    ConsoleCapture();
    ~ConsoleCapture();
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;
    std::string finish();

private:
    FILE* file_;
    int saved_stdout_;
};

}  // namespace vevkit
