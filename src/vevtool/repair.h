// vevtool repair: a repaired copy of one damaged archive, and a record of each change.
#pragma once

// The repair of options.archives[0] into options.repair_output; the exit status.
int run_repair();
