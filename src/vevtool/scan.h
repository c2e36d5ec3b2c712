// vevtool scan: every archive in each file of the command line, the fragments of
// archives and the gaps between them, as a table or JSON records.
#pragma once

// The files of options; the exit status.
int run_scan();
