// Web build only: stdout goes to the page byte by byte, so each spinner tick reaches
// the worker as it is printed rather than when a buffer fills or the run ends.
#include <cstdio>

namespace {

struct UnbufferedStdout {
    UnbufferedStdout() { std::setvbuf(stdout, nullptr, _IONBF, 0); }
};

const UnbufferedStdout unbuffered_stdout;

}  // namespace
