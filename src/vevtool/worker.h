// The work of a worker process, in whatever process the system gave it: the
// core set for a front end, the two channels, the walk of its archive.
#pragma once
#include <cstdio>

#include "vevtool/core.h"
#include "vevtool/worker_share.h"
// The walk of archive with its data and messages on the two channels, and the
// core's fatal errors on fatal_stream, which the system lets the parent read in
// share->fatal_message. The worker's exit status.
int run_worker(const ArchiveJob& archive, WorkerShare* share, FILE* data, FILE* messages, FILE* fatal_stream);
// The channels and fatal errors of run_worker set up alone, for a helper that
// goes on with the worker's walk in a process of its own.
void use_worker_channels(WorkerShare* share, FILE* data, FILE* messages, FILE* fatal_stream);
