// The parent side: one worker process per archive, at most --jobs at a time,
// their output relayed in the order of the command line.
#pragma once

// Runs every archive of options; the exit status, the highest of them all.
int run_archives();
