// The core as vevtool uses it: the reader of this process, its settings, and how
// the core's fatal errors are reported.
#pragma once
#include <cstdio>

#include "app/fatal.h"
#include "listing/reader.h"

// The reader of this process: one archive at a time, in every process of a run.
extern Reader* core;

// How a fatal error of the core is reported: prefix, the message and "\n" on
// stream (null: stderr), then the process ends with exit_status.
struct FatalReporting {
    FILE* stream;
    const char* prefix;
    int exit_status;
};
extern FatalReporting fatal_reporting;
void report_fatal_error(const FatalError& error);
[[noreturn]] void exit_on_fatal(const FatalError& error);

// The core's settings for a front end of its own, made in every process of a run.
void configure_core();
