// The parent side: one worker process per archive, at most --jobs at a time,
// their output relayed in the order of the command line.
#pragma once

// The whole run of a command line: its options, its archives and the check of
// standard output at the end; the exit status.
int run_command_line(int argc, char** argv);
// Runs every archive of options; the exit status, the highest of them all.
int run_archives();
