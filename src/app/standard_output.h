// A listing or report that never reached its file must not end in status 0.
#pragma once

// Registers, once at start-up, the check made at every exit (fatal errors
// included): flush and close stdout; on failure one line on stderr and status 1.
// Not for in-process runs such as the fuzz targets: it ends the process.
void watch_standard_output();
