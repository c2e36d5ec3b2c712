// The run: every archive of the command line on --jobs threads, which walk the
// archives' headers and work their members; one thread commits the results in
// archive order (records, lines, files placed), so that the output is the same
// whatever the number of threads.
#pragma once
#include <cstdint>
#include <string>

// The whole run of a command line: its options, its archives; the exit status.
int run_command_line(int argc, char** argv);

// Where a run's records go, for a harness that runs archives in its own process:
// nothing of the process's own (signals, current folder, standard streams) is
// touched, and the readers decode at most decoded_size_limit bytes a member.
struct RecordTarget {
    void* context;
    void (*take)(void* context, int channel, const std::string& text);   // channel: records.h
    uint64_t decoded_size_limit;
};
// The archives of options; the exit status.
int run_archives_into(const RecordTarget& target);
