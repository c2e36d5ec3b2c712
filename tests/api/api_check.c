/*
 * Counts and prints failed checks for the C API tests, and gives them a CRC-32, whole-file reading
 * and the parsed .expect files. A test sets the context text first; a check that then fails raises
 * check_failures and prints the place and that context to stderr without stopping the run, so a
 * test program turns the count into its exit status at the end. The context and the count are
 * plain globals without a lock, while the CRC keeps no state between calls.
 */
#include "api_check.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int check_failures = 0;
static char context[512];

/* One fault can fail a check thousands of times in a sweep: the first hundred say enough. */
#define MAX_REPORTED 100

static int reported(void)
{
    /* The count goes up even when nothing is printed: failure 100 still gets a line, failure 101
       only adds to check_failures, so the exit status stays right. */
    return ++check_failures <= MAX_REPORTED;
}

void set_context(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    /* Formatted at once into the static buffer, so the caller's arguments may change afterwards;
       text beyond 511 characters is cut. */
    vsnprintf(context, sizeof context, format, args);
    va_end(args);
}

void check_failed(const char* file, int line, const char* text)
{
    if (reported())
        fprintf(stderr, "%s:%d: [%s] failed: %s\n", file, line, context, text);
}

void check_status_at(const char* file, int line, const char* text, int got, int want)
{
    /* The order matters: reported() counts a failure, so it must run only after got and want are
       found to differ. */
    if (got == want || !reported())
        return;
    fprintf(stderr, "%s:%d: [%s] %s gave %s (%d), want %s (%d)\n", file, line, context, text, status_name(got), got,
            status_name(want), want);
}

void check_equal_at(const char* file, int line, const char* text, long long got, long long want)
{
    if (got == want || !reported())
        return;
    fprintf(stderr, "%s:%d: [%s] %s is %lld, want %lld\n", file, line, context, text, got, want);
}

const char* status_name(int status)
{
    switch (status) {
    case VEV_OK: return "VEV_OK";
    case VEV_END: return "VEV_END";
    case VEV_E_ARGUMENT: return "VEV_E_ARGUMENT";
    case VEV_E_NO_MEMORY: return "VEV_E_NO_MEMORY";
    case VEV_E_OPEN: return "VEV_E_OPEN";
    case VEV_E_READ: return "VEV_E_READ";
    case VEV_E_NOT_ARCHIVE: return "VEV_E_NOT_ARCHIVE";
    case VEV_E_BAD_HEADER: return "VEV_E_BAD_HEADER";
    case VEV_E_HEADER_CRC: return "VEV_E_HEADER_CRC";
    case VEV_E_UNSUPPORTED: return "VEV_E_UNSUPPORTED";
    case VEV_E_BAD_DATA: return "VEV_E_BAD_DATA";
    case VEV_E_CRC: return "VEV_E_CRC";
    case VEV_E_WRITE: return "VEV_E_WRITE";
    case VEV_E_BUFFER_TOO_SMALL: return "VEV_E_BUFFER_TOO_SMALL";
    case VEV_E_CALLBACK: return "VEV_E_CALLBACK";
    case VEV_E_UNREADABLE: return "VEV_E_UNREADABLE";
    default: return "no status of the header";
    }
}

/* Bit by bit: no table to build, so the threads may share it freely. */
uint32_t crc32_update(uint32_t crc, const void* bytes, size_t count)
{
    const unsigned char* p = (const unsigned char*)bytes;
    size_t i;
    int bit;
    /* The inversion here undoes the one at the return, so a sum can be carried on over pieces:
       start with 0 and pass each result in with the next bytes. The nine bytes "123456789" from 0
       give 0xCBF43926. */
    crc = ~crc;
    for (i = 0; i < count; i++) {
        crc ^= p[i];
        for (bit = 0; bit < 8; bit++)
            crc = (crc & 1u) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

void fixture_path(char* path, const char* name)
{
    snprintf(path, PATH_SIZE, "%s/%s", API_FIXTURE_DIR, name);
}

unsigned char* read_whole_file(const char* path, size_t* size)
{
    FILE* file = fopen(path, "rb");
    unsigned char* bytes = NULL;
    size_t have = 0, capacity = 0;
    if (file == NULL)
        return NULL;
    for (;;) {
        size_t got;
        /* Also true on the first pass, with both 0, so even an empty file gets a block. A file of
           100000 bytes takes 65536, grows to 131072, then reads 34464 more and at last 0. */
        if (have == capacity) {
            unsigned char* larger;
            capacity = capacity == 0 ? 65536 : capacity * 2;
            larger = (unsigned char*)realloc(bytes, capacity);
            if (larger == NULL) {
                free(bytes);
                fclose(file);
                return NULL;
            }
            bytes = larger;
        }
        got = fread(bytes + have, 1, capacity - have, file);
        have += got;
        if (got == 0)
            break;
    }
    fclose(file);
    *size = have;
    return bytes;
}

int load_expected(const char* fixture, expected_archive* expected)
{
    /* Room for the longest path that fixture_path writes plus the seven characters of ".expect". */
    char path[PATH_SIZE + 8];
    char line[4096];
    FILE* file;
    fixture_path(path, fixture);
    strcat(path, ".expect");
    file = fopen(path, "r");
    if (file == NULL)
        return 0;
    memset(expected, 0, sizeof *expected);
    while (fgets(line, sizeof line, file) != NULL) {
        expected_member* m = &expected->members[expected->count];
        long long index;
        unsigned long long header_offset, data_offset;
        unsigned long packed, original, header_crc, content_crc;
        int method, file_type;
        int name_at = 0;
        line[strcspn(line, "\n")] = '\0';
        if (strncmp(line, "archive ", 8) == 0) {
            long long start, end, size;
            if (sscanf(line + 8, "%lld %lld %lld", &start, &end, &size) != 3)
                break;
            expected->start_offset = start;
            expected->end_offset = end;
            expected->file_size = size;
        } else if (expected->count < MAX_MEMBERS &&
                   sscanf(line, "member %lld %llu %llu %lu %lu %d %d %lx %lx %n", &index, &header_offset,
                          &data_offset, &packed, &original, &method, &file_type, &header_crc, &content_crc,
                          &name_at) == 9 &&
                   name_at > 0) {
            /* All nine numbers were read and %n, which sscanf does not count, was reached; the
               name is the rest of the line from there, spaces included. Members past MAX_MEMBERS
               are passed over. */
            m->index = index;
            m->header_offset = header_offset;
            m->data_offset = data_offset;
            m->packed_size = (uint32_t)packed;
            m->original_size = (uint32_t)original;
            m->method = method;
            m->file_type = file_type;
            m->header_crc = (uint32_t)header_crc;
            m->content_crc = (uint32_t)content_crc;
            snprintf(m->name, sizeof m->name, "%s", line + name_at);
            expected->count++;
        }
    }
    fclose(file);
    return 1;
}
