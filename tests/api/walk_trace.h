/* An archive's walk through the API, recorded: every status, every member record
 * and the CRC-32 of the bytes each read gave, so that walks over other sources,
 * in other orders or in other threads can be compared with one another. */
#ifndef WALK_TRACE_H
#define WALK_TRACE_H

#include <stddef.h>
#include <stdint.h>

#include "api_check.h"
#include "vev.h"

typedef enum source_kind {
    FROM_PATH,
    FROM_PATH_MAPPED,
    FROM_FD,
    FROM_FD_MAPPED,
    FROM_MEMORY,
    FROM_CALLBACKS,
    SOURCE_KINDS
} source_kind;

const char* source_name(source_kind kind);

/* One fixture, ready to be opened every way. */
typedef struct source {
    char name[64];
    char path[PATH_SIZE];
    unsigned char* bytes;
    size_t size;
    int fd; /* shared by every FROM_FD open: pread never moves it */
} source;

/* 0 when the fixture cannot be read. */
int source_load(source* s, const char* fixture);
void source_free(source* s);

/* read_at over bytes; fails (-1) from call number fail_from on (0: never), or
 * only at that call. */
typedef struct memory_reader {
    const unsigned char* bytes;
    size_t size;
    long calls;
    long fail_from;
    int fail_once;
    int size_fails;
} memory_reader;

int64_t memory_read_at(void* context, uint64_t offset, void* buffer, size_t count);
int64_t memory_size(void* context);

/* reader: the callbacks' context for FROM_CALLBACKS, which must live until vev_close. */
int source_open(const source* s, source_kind kind, memory_reader* reader, vev_archive** archive);

/* What the write callback got. */
typedef struct byte_count {
    uint64_t count;
    uint32_t crc;
    uint64_t calls;
    uint64_t refuse_at_call; /* 0: never refuses */
} byte_count;

int count_bytes(void* context, const void* bytes, size_t count);

typedef struct member_result {
    vev_member member;
    int test_status;
    int read_status;
    byte_count read;
    int buffer_status;
    size_t buffer_written;
    uint32_t buffer_crc;
} member_result;

typedef struct walk_trace {
    int open_status;
    vev_archive_info info;   /* at the open; the texts copied below */
    char archive_name[600];
    char archive_comment[2100];
    int64_t end_offset_after; /* once the walk is over */
    size_t count;
    member_result members[MAX_MEMBERS];
    int end_status;          /* what ended the walk */
    int after_end[3];        /* the next three calls after it */
} walk_trace;

/* Walks and reads every member: right after it is given, or (late) once the walk
 * is over, last member first. */
void trace_walk(const source* s, source_kind kind, int late, walk_trace* trace);
/* Reads one member every way into result. */
void read_every_way(vev_archive* archive, const vev_member* member, member_result* result);

/* 1 when equal; else 0 with the first difference in why. */
int traces_equal(const walk_trace* a, const walk_trace* b, char* why, size_t why_size);
int members_equal(const vev_member* a, const vev_member* b, char* why, size_t why_size);

/* A salvage walk, step by step. */
typedef struct salvage_step_record {
    int step;
    vev_member member;  /* VEV_SALVAGE_MEMBER */
    int64_t offset;     /* VEV_SALVAGE_DAMAGE */
    int64_t length;
    int kind;
    char kind_name[16];
    char message[128];
    int read_status;    /* of the member; its bytes' CRC below */
    uint32_t crc;
} salvage_step_record;

#define MAX_SALVAGE_STEPS 32

typedef struct salvage_trace {
    int open_status;
    uint64_t start_offset;
    size_t count;
    salvage_step_record steps[MAX_SALVAGE_STEPS];
    int end_status;
    int after_end;
} salvage_trace;

/* From the path, or (memory) from the bytes. */
void trace_salvage(const source* s, int memory, salvage_trace* trace);
int salvage_traces_equal(const salvage_trace* a, const salvage_trace* b, char* why, size_t why_size);

#endif
