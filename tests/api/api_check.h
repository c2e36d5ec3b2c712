/* The C API tests' own checks, CRC-32, fixture files and their expectations. */
#ifndef API_CHECK_H
#define API_CHECK_H

#include <stddef.h>
#include <stdint.h>

#include "vev.h"

/* A failed check is reported with the context and counted; the test goes on, so
 * that one run shows every failure. Not for use from several threads at once. */
extern int check_failures;
void set_context(const char* format, ...);
void check_failed(const char* file, int line, const char* text);
void check_status_at(const char* file, int line, const char* text, int got, int want);
void check_equal_at(const char* file, int line, const char* text, long long got, long long want);

#define CHECK(condition) ((condition) ? (void)0 : check_failed(__FILE__, __LINE__, #condition))
#define CHECK_STATUS(got, want) check_status_at(__FILE__, __LINE__, #got, (got), (want))
#define CHECK_EQUAL(got, want) check_equal_at(__FILE__, __LINE__, #got, (long long)(got), (long long)(want))

/* "VEV_E_CRC" for -10; the test's own names, independent of vev_strerror. */
const char* status_name(int status);

uint32_t crc32_update(uint32_t crc, const void* bytes, size_t count);

#define PATH_SIZE 1024
/* The path of a file that make_api_fixtures wrote. */
void fixture_path(char* path, const char* name);
/* The whole file, malloc'd (never NULL, also when empty); NULL when it cannot be read. */
unsigned char* read_whole_file(const char* path, size_t* size);

#define MAX_MEMBERS 16

typedef struct expected_member {
    int64_t index;
    uint64_t header_offset;
    uint64_t data_offset;
    uint32_t packed_size;
    uint32_t original_size;
    int method;
    int file_type;
    uint32_t header_crc;
    uint32_t content_crc;
    char name[600];
} expected_member;

/* What a fixture's headers were written with: its NAME.expect file. */
typedef struct expected_archive {
    int64_t start_offset;
    int64_t end_offset; /* -1: the archive has no end marker */
    int64_t file_size;
    size_t count;
    expected_member members[MAX_MEMBERS];
} expected_archive;

/* 1 when the fixture has an expectation file and it was read. */
int load_expected(const char* fixture, expected_archive* expected);

/* What the API gives for each fixture that a plain open reads. */
#define READS_END 100
typedef struct fixture_case {
    const char* file;
    int open_status;            /* of every kind of open */
    int end_status;             /* what ends the walk */
    int reads[MAX_MEMBERS + 1]; /* of each member the walk gives, then READS_END */
} fixture_case;

extern const fixture_case FIXTURE_CASES[];
extern const size_t FIXTURE_CASE_COUNT;
size_t fixture_member_count(const fixture_case* c);

#endif
