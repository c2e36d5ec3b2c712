// The progress bar: drawn on a terminal once the work lasts about a second, taken
// off the line at the end; never where standard error is no terminal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <thread>
#include <vector>

#include "vevtool_support.h"

#ifndef DEDED_RUN_PREFIX
#define DEDED_RUN_PREFIX ""
#endif

namespace {

using namespace vevtest;

// vevtool test on an archive that arrives through a FIFO in two halves, 1.5 s
// apart (so the work lasts), with standard error on a pseudo-terminal; what the terminal got.
std::string terminal_output_of_slow_test(const TempDir& dir, int* status)
{
    vevkit::Bytes archive = vevkit::build_archive(
        vevkit::simple_archive({vevkit::stored_member("slow.bin", vevkit::random_bytes(1 << 20, 6))}));
    std::string fifo = dir.file("slow.vev");
    if (mkfifo(fifo.c_str(), 0600) != 0)
        return "";
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        return "";
    std::string slave_name = ptsname(master);
    pid_t child = fork();
    if (child == 0) {
        int slave = open(slave_name.c_str(), O_RDWR);
        int null = open("/dev/null", O_WRONLY);
        if (slave < 0 || null < 0 || dup2(slave, 2) < 0 || dup2(null, 1) < 0)
            _exit(127);
        // A cross build's vevtool runs through its emulator, as every run of the tests does.
        std::vector<std::string> words;
        std::istringstream prefix(DEDED_RUN_PREFIX);
        for (std::string word; prefix >> word;)
            words.push_back(word);
        words.insert(words.end(), {VEVTOOL_BINARY, "test", fifo});
        std::vector<char*> argv;
        for (std::string& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    std::thread feeder([&]() {
        int in = open(fifo.c_str(), O_WRONLY);
        size_t half = archive.size() / 2;
        if (write(in, archive.data(), half) != static_cast<ssize_t>(half))
            std::abort();
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        if (write(in, archive.data() + half, archive.size() - half) != static_cast<ssize_t>(archive.size() - half))
            std::abort();
        close(in);
    });
    int wait_status = 0;
    waitpid(child, &wait_status, 0);
    feeder.join();
    *status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    std::string seen;
    fcntl(master, F_SETFL, O_NONBLOCK);
    char buffer[4096];
    ssize_t n;
    while ((n = read(master, buffer, sizeof buffer)) > 0)
        seen.append(buffer, static_cast<size_t>(n));
    close(master);
    return seen;
}

TEST(VevtoolProgress, ABarOnATerminalOnlyOnceTheWorkLasts)
{
    TempDir dir;
    int status = -1;
    std::string seen = terminal_output_of_slow_test(dir, &status);
    EXPECT_EQ(status, 0);
    // The FIFO is read into a temporary file first: nothing done yet, no total yet.
    EXPECT_NE(seen.find("\r0 B, 0 B/s\033[K"), std::string::npos) << seen;
    EXPECT_TRUE(e2e::ends_with(seen, "\r\033[K")) << seen;

    // Work shorter than a second draws nothing, and a pipe never gets a bar.
    put_archive(dir, "quick.vev", vevkit::simple_archive({vevkit::stored_member("q", "q")}));
    RunResult quick = run_vevtool(dir.path(), {"test", "quick.vev"});
    EXPECT_EQ(quick.err, "");
}

}  // namespace
