/* Handles in several threads at once: api_thread_tests MODE THREADS, MODE one of
 *   different    every thread on another archive at each moment (each walks all)
 *   same_file    every thread its own handle on the same files (path, mapped, a shared fd)
 *   same_memory  every thread its own handle on the same bytes (memory, callbacks)
 * Each thread walks, tests and reads every member; its traces must be those of
 * the single-threaded run before. */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "api_check.h"
#include "walk_trace.h"

// Takes a trace of each walk in one thread, then repeats the walks in up to MAX_THREADS threads
// and compares. main fills the global arrays through load_sources while it is still alone; the
// workers assign nothing in them and write only to their own worker record and heap traces, so the
// code takes no lock. A barrier holds the workers until they have all started, and main reads
// their counts only after joining them. The exit status is 0 when the traces agree, 1 on a
// difference or failed setup, 2 on bad arguments.
#define MAX_THREADS 8
#define ROUNDS 2

// The three arrays share one index. An entry of salvage_references stays NULL where no salvage is
// to be compared, and the workers test for that.
static source sources[MAX_MEMBERS * 2];
static walk_trace* references[MAX_MEMBERS * 2];
static salvage_trace* salvage_references[MAX_MEMBERS * 2];
static size_t source_count;
static pthread_barrier_t start_line;

typedef enum mode { DIFFERENT, SAME_FILE, SAME_MEMORY } mode;

typedef struct worker {
    pthread_t thread;
    int number;
    mode how;
    int traces;
    int mismatches;
    char first_mismatch[400];   // what (128) and why (256) with ": "
} worker;

// why is read only when equal is 0, so it need not be filled for a match. Later mismatches are
// counted, but only the first keeps its text.
static void note(worker* w, int equal, const char* what, const char* why)
{
    w->traces++;
    if (equal)
        return;
    if (w->mismatches++ == 0)
        snprintf(w->first_mismatch, sizeof w->first_mismatch, "%s: %s", what, why);
}

static void walk_and_compare(worker* w, size_t i, source_kind kind, int late, walk_trace* trace)
{
    char why[256], what[128];
    trace_walk(&sources[i], kind, late, trace);
    snprintf(what, sizeof what, "%s from %s", sources[i].name, source_name(kind));
    note(w, traces_equal(trace, references[i], why, sizeof why), what, why);
}

// The references were taken with memory 0, so a call with memory 1 also compares the two ways of
// salvaging.
static void salvage_and_compare(worker* w, size_t i, int memory, salvage_trace* trace)
{
    char why[256], what[128];
    trace_salvage(&sources[i], memory, trace);
    snprintf(what, sizeof what, "salvage of %s", sources[i].name);
    note(w, salvage_traces_equal(trace, salvage_references[i], why, sizeof why), what, why);
}

/* The fixtures every thread of the same_* modes shares. */
static int shared_fixture(size_t i)
{
    return strcmp(sources[i].name, "methods.vev") == 0 || strcmp(sources[i].name, "bad_crc.vev") == 0 ||
           strcmp(sources[i].name, "salvage.vev") == 0;
}

static void* work(void* argument)
{
    worker* w = (worker*)argument;
    walk_trace* trace = (walk_trace*)calloc(1, sizeof *trace);
    salvage_trace* salvage = (salvage_trace*)calloc(1, sizeof *salvage);
    int round;
    size_t step, i;
    // Even without traces the thread must wait at the barrier: it is set for the full number of
    // threads, and the others would block for good if one stayed away. The mismatch makes main
    // report the thread.
    if (trace == NULL || salvage == NULL) {
        w->mismatches++;
        snprintf(w->first_mismatch, sizeof w->first_mismatch, "no memory for the traces");
        pthread_barrier_wait(&start_line);
        free(trace);
        free(salvage);
        return NULL;
    }
    pthread_barrier_wait(&start_line);
    for (round = 0; round < ROUNDS; round++) {
        for (step = 0; step < source_count; step++) {
            // Neighbouring threads differ in late, and each thread swaps in its second round:
            // thread 0 takes 0 then 1, thread 1 takes 1 then 0.
            const int late = (w->number + round) % 2;
            if (w->how == DIFFERENT) {
                /* Each thread starts at another archive, a step ahead of the last. */
                i = (step + (size_t)w->number) % source_count;
                // The kind moves on with the round, so an archive is not walked the same way twice
                // by one thread. Thread 1 at step 2 takes archive 3 (given more than three) as
                // kind 3 in round 0 and kind 4 in round 1, both modulo SOURCE_KINDS.
                walk_and_compare(w, i, (source_kind)((w->number + round + (int)step) % SOURCE_KINDS), late, trace);
                if (salvage_references[i] != NULL)
                    salvage_and_compare(w, i, (w->number + round) % 2, salvage);
                continue;
            }
            // Here step itself is the index, so all threads go through the shared fixtures in the
            // same order and tend to meet on the same one.
            if (!shared_fixture(step))
                continue;
            if (w->how == SAME_FILE) {
                // Thread 0 takes FROM_PATH, then FROM_PATH_MAPPED; thread 3 takes FROM_FD_MAPPED,
                // then wraps round to FROM_PATH.
                static const source_kind FILE_KINDS[] = {FROM_PATH, FROM_PATH_MAPPED, FROM_FD, FROM_FD_MAPPED};
                walk_and_compare(w, step, FILE_KINDS[(w->number + round) % 4], late, trace);
            } else {
                walk_and_compare(w, step, (w->number + round) % 2 ? FROM_MEMORY : FROM_CALLBACKS, late, trace);
            }
            if (salvage_references[step] != NULL)
                salvage_and_compare(w, step, w->how == SAME_MEMORY, salvage);
        }
    }
    free(trace);
    free(salvage);
    return NULL;
}

static int load_sources(void)
{
    size_t i;
    for (i = 0; i < FIXTURE_CASE_COUNT && source_count < MAX_MEMBERS * 2; i++) {
        source* s = &sources[source_count];
        if (FIXTURE_CASES[i].open_status != VEV_OK)
            continue;
        if (!source_load(s, FIXTURE_CASES[i].file)) {
            fprintf(stderr, "cannot read the fixture %s\n", FIXTURE_CASES[i].file);
            return 0;
        }
        references[source_count] = (walk_trace*)calloc(1, sizeof(walk_trace));
        if (references[source_count] == NULL)
            return 0;
        trace_walk(s, FROM_PATH, 0, references[source_count]);
        source_count++;
    }
    if (source_count < MAX_MEMBERS * 2 && source_load(&sources[source_count], "salvage.vev")) {
        /* Not an archive to the plain open: its walk is that of a failed open. */
        references[source_count] = (walk_trace*)calloc(1, sizeof(walk_trace));
        if (references[source_count] == NULL)
            return 0;
        trace_walk(&sources[source_count], FROM_PATH, 0, references[source_count]);
        source_count++;
    }
    // The other entries stay NULL. truncated.vev is not a shared fixture, so its salvage is
    // compared only in the different mode.
    for (i = 0; i < source_count; i++) {
        if (strcmp(sources[i].name, "salvage.vev") != 0 && strcmp(sources[i].name, "truncated.vev") != 0)
            continue;
        salvage_references[i] = (salvage_trace*)calloc(1, sizeof(salvage_trace));
        if (salvage_references[i] == NULL)
            return 0;
        trace_salvage(&sources[i], 0, salvage_references[i]);
    }
    return 1;
}

int main(int argc, char** argv)
{
    static worker workers[MAX_THREADS];
    const char* const MODES[] = {"different", "same_file", "same_memory"};
    int threads, how, t, failed = 0;
    size_t i;
    // The index found is later cast to mode, so MODES must keep the order of the enum. With a
    // wrong argc the loop stops at once and argv[1] is not read; threads is then 0, which the
    // range test refuses, as it does a THREADS that is no number.
    for (how = 0; argc == 3 && how < 3 && strcmp(argv[1], MODES[how]) != 0; how++)
        ;
    threads = argc == 3 ? atoi(argv[2]) : 0;
    if (how == 3 || threads < 1 || threads > MAX_THREADS) {
        fprintf(stderr, "usage: api_thread_tests different|same_file|same_memory THREADS (1 to %d)\n", MAX_THREADS);
        return 2;
    }
    if (!load_sources())
        return 1;
    pthread_barrier_init(&start_line, NULL, (unsigned)threads);
    for (t = 0; t < threads; t++) {
        workers[t].number = t;
        workers[t].how = (mode)how;
        // The threads already started cannot be joined, as the barrier will never fill; returning
        // from main ends the process and them with it.
        if (pthread_create(&workers[t].thread, NULL, work, &workers[t]) != 0) {
            fprintf(stderr, "cannot start thread %d\n", t);
            return 1;
        }
    }
    for (t = 0; t < threads; t++) {
        pthread_join(workers[t].thread, NULL);
        // A thread that compared nothing counts as failed too.
        if (workers[t].traces == 0 || workers[t].mismatches > 0) {
            fprintf(stderr, "thread %d: %d of %d traces differ from the single-threaded run; first: %s\n", t,
                    workers[t].mismatches, workers[t].traces, workers[t].first_mismatch);
            failed = 1;
        }
    }
    pthread_barrier_destroy(&start_line);
    for (i = 0; i < source_count; i++) {
        source_free(&sources[i]);
        free(references[i]);
        free(salvage_references[i]);
    }
    return failed;
}
