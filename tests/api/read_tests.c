/* Reads that cannot finish: buffers too small, a write callback that refuses, read
 * callbacks that fail. Each must leave the handle as good as before. */
#include <stdlib.h>
#include <string.h>

#include "api_check.h"
#include "api_tests.h"
#include "walk_trace.h"

/* The handle's walk brought to member index; 0 when it could not be. */
static int walk_to(vev_archive* a, int64_t index, vev_member* m)
{
    int64_t i;
    for (i = 0; i <= index; i++)
        if (vev_next_member(a, m) != VEV_OK)
            return 0;
    return m->index == index;
}

static int all_bytes_are(const unsigned char* p, size_t n, unsigned char value)
{
    size_t i;
    for (i = 0; i < n; i++)
        if (p[i] != value)
            return 0;
    return 1;
}

void test_buffers(void)
{
    /* Capacities beside the member's size: by how much more (or less) it holds. */
    static const long SLACK[] = {-100000000L, -1, 0, 1, 4096};
    static const char* const FILES[] = {"methods.vev", "bad_crc.vev"};
    const size_t guard = 4096;
    size_t f, k;
    for (f = 0; f < 2; f++) {
        source s;
        walk_trace* t = (walk_trace*)calloc(1, sizeof *t);
        if (t == NULL || !source_load(&s, FILES[f])) {
            free(t);
            CHECK(!"the fixture can be read");
            continue;
        }
        trace_walk(&s, FROM_PATH, 0, t);
        for (k = 0; k < t->count; k++) {
            const member_result* r = &t->members[k];
            const size_t size = r->member.original_size;
            unsigned char* buffer = (unsigned char*)malloc(size + guard);
            vev_archive* a = NULL;
            vev_member m;
            size_t j;
            if (buffer == NULL || source_open(&s, FROM_MEMORY, NULL, &a) != VEV_OK || !walk_to(a, (int64_t)k, &m)) {
                CHECK(!"the member can be reached");
                free(buffer);
                vev_close(a);
                continue;
            }
            for (j = 0; j < sizeof SLACK / sizeof SLACK[0]; j++) {
                long capacity = (long)size + SLACK[j];
                size_t written = 12345;
                int status;
                if (capacity < 0)
                    capacity = 0;
                if (SLACK[j] < 0 && size == 0)
                    continue;
                set_context("%s member %zu, %ld bytes for %zu", s.name, k, capacity, size);
                memset(buffer, 0xA5, size + guard);
                status = vev_read_member_to_buffer(a, &m, buffer, (size_t)capacity, &written);
                if ((size_t)capacity < size) {
                    /* Nothing decoded, nothing touched. */
                    CHECK_STATUS(status, VEV_E_BUFFER_TOO_SMALL);
                    CHECK_EQUAL(written, 0);
                    CHECK(all_bytes_are(buffer, size + guard, 0xA5));
                } else {
                    CHECK_STATUS(status, r->read_status);
                    CHECK_EQUAL(written, size);
                    CHECK_EQUAL(crc32_update(0, buffer, size), r->read.crc);
                    CHECK(all_bytes_are(buffer + size, guard, 0xA5));
                }
            }
            /* The refusals left the walk where it was. */
            set_context("%s after member %zu", s.name, k);
            CHECK_STATUS(vev_next_member(a, &m), k + 1 < t->count ? VEV_OK : t->end_status);
            vev_close(a);
            free(buffer);
        }
        free(t);
        source_free(&s);
    }
}

/* How many calls a whole read of the member makes, and its status. */
static int clean_read(vev_archive* a, const vev_member* m, byte_count* bytes)
{
    memset(bytes, 0, sizeof *bytes);
    return vev_read_member(a, m, count_bytes, bytes);
}

#define LAST_CALL 0

void test_write_callback(void)
{
    static const struct {
        const char* file;
        int64_t index;
        uint64_t refuse_at; /* LAST_CALL: the one that would have ended the read */
    } CASES[] = {
        {"methods.vev", 0, 1},         {"methods.vev", 0, LAST_CALL}, {"methods.vev", 1, 1},
        {"methods.vev", 4, LAST_CALL}, {"methods.vev", 7, 1},         {"methods.vev", 7, 2},
        {"methods.vev", 7, LAST_CALL}, {"methods.vev", 8, 1},         {"methods.vev", 8, LAST_CALL},
        {"methods.vev", 9, 3},         {"bad_crc.vev", 1, 1},         {"bad_crc.vev", 2, LAST_CALL},
    };
    static const source_kind KINDS[] = {FROM_PATH, FROM_PATH_MAPPED, FROM_MEMORY};
    size_t i, k;
    for (i = 0; i < sizeof CASES / sizeof CASES[0]; i++) {
        source s;
        if (!source_load(&s, CASES[i].file)) {
            CHECK(!"the fixture can be read");
            continue;
        }
        for (k = 0; k < sizeof KINDS / sizeof KINDS[0]; k++) {
            vev_archive* a = NULL;
            vev_member m, next;
            byte_count clean, refused;
            int clean_status;
            set_context("%s member %lld from %s, refused at call %llu (0: the last)", s.name,
                        (long long)CASES[i].index, source_name(KINDS[k]), (unsigned long long)CASES[i].refuse_at);
            if (source_open(&s, KINDS[k], NULL, &a) != VEV_OK || !walk_to(a, CASES[i].index, &m)) {
                CHECK(!"the member can be reached");
                vev_close(a);
                continue;
            }
            clean_status = clean_read(a, &m, &clean);
            memset(&refused, 0, sizeof refused);
            refused.refuse_at_call = CASES[i].refuse_at == LAST_CALL ? clean.calls : CASES[i].refuse_at;
            if (refused.refuse_at_call <= clean.calls) {
                CHECK_STATUS(vev_read_member(a, &m, count_bytes, &refused), VEV_E_WRITE);
                /* Stopped at once: no call after the refusal. */
                CHECK_EQUAL(refused.calls, refused.refuse_at_call);
                CHECK(refused.count < m.original_size);
            }
            /* Read again in full, as if nothing had happened; and the walk goes on. */
            CHECK_STATUS(clean_read(a, &m, &refused), clean_status);
            CHECK_EQUAL(refused.count, clean.count);
            CHECK_EQUAL(refused.crc, clean.crc);
            CHECK_STATUS(vev_read_member(a, &m, NULL, NULL), clean_status);
            CHECK(vev_next_member(a, &next) != VEV_OK || next.index == m.index + 1);
            vev_close(a);
        }
        source_free(&s);
    }
}

typedef struct fault_tally {
    int at_open, in_walk, in_reads;
} fault_tally;

static int same_or_callback(int got, int clean, int* seen)
{
    if (got == VEV_E_CALLBACK && clean != VEV_E_CALLBACK)
        (*seen)++;
    return got == clean || got == VEV_E_CALLBACK;
}

/* One walk with the read callback failing at call fail_at (and after it, unless
 * once): every status is the clean one or VEV_E_CALLBACK. */
static void faulty_walk(const source* s, const walk_trace* clean, long fail_at, int once, fault_tally* tally)
{
    memory_reader reader;
    vev_archive* a = NULL;
    vev_member m;
    member_result r;
    size_t i;
    int status;
    memset(&reader, 0, sizeof reader);
    reader.bytes = s->bytes;
    reader.size = s->size;
    reader.fail_from = fail_at;
    reader.fail_once = once;
    set_context("%s, the read callback failing at call %ld%s", s->name, fail_at, once ? " only" : " on");
    status = vev_open_callbacks(memory_read_at, memory_size, &reader, &a);
    CHECK(same_or_callback(status, VEV_OK, &tally->at_open));
    if (status != VEV_OK) {
        CHECK(a == NULL);
        return;
    }
    for (i = 0; i <= clean->count; i++) {
        const int want = i < clean->count ? VEV_OK : clean->end_status;
        status = vev_next_member(a, &m);
        CHECK(same_or_callback(status, want, &tally->in_walk));
        if (status != VEV_OK)
            break;
        read_every_way(a, &m, &r);
        CHECK(same_or_callback(r.test_status, clean->members[i].test_status, &tally->in_reads));
        CHECK(same_or_callback(r.read_status, clean->members[i].read_status, &tally->in_reads));
        CHECK(same_or_callback(r.buffer_status, clean->members[i].buffer_status, &tally->in_reads));
        if (r.read_status == clean->members[i].read_status)
            CHECK_EQUAL(r.read.crc, clean->members[i].read.crc);
    }
    vev_close(a);
}

void test_read_callbacks(void)
{
    /* methods.vev is larger than any buffer a reader would keep: its later members
     * are read through the callback when they are read, not at the open. */
    static const char* const FILES[] = {"bad_crc.vev", "leading.vev", "truncated.vev", "methods.vev"};
    walk_trace* clean = (walk_trace*)calloc(1, sizeof *clean);
    fault_tally tally = {0, 0, 0};
    size_t f;
    if (clean == NULL)
        abort();
    for (f = 0; f < sizeof FILES / sizeof FILES[0]; f++) {
        memory_reader reader;
        vev_archive* a;
        source s;
        long calls, k, stride;
        int once;
        if (!source_load(&s, FILES[f])) {
            CHECK(!"the fixture can be read");
            continue;
        }
        /* Failing from the first call, and a size that cannot be known. */
        memset(&reader, 0, sizeof reader);
        reader.bytes = s.bytes;
        reader.size = s.size;
        reader.fail_from = 1;
        a = NULL;
        set_context("%s, every read failing", s.name);
        CHECK_STATUS(vev_open_callbacks(memory_read_at, memory_size, &reader, &a), VEV_E_CALLBACK);
        CHECK(a == NULL);
        reader.fail_from = 0;
        reader.size_fails = 1;
        set_context("%s, no size", s.name);
        CHECK_STATUS(vev_open_callbacks(memory_read_at, memory_size, &reader, &a), VEV_E_CALLBACK);
        CHECK(a == NULL);

        trace_walk(&s, FROM_CALLBACKS, 0, clean);
        set_context("%s, the clean walk", s.name);
        CHECK_STATUS(clean->open_status, VEV_OK);
        /* The calls of a clean walk, counted by doing it once more. */
        memset(&reader, 0, sizeof reader);
        reader.bytes = s.bytes;
        reader.size = s.size;
        if (vev_open_callbacks(memory_read_at, memory_size, &reader, &a) == VEV_OK) {
            vev_member m;
            member_result r;
            while (vev_next_member(a, &m) == VEV_OK)
                read_every_way(a, &m, &r);
            vev_close(a);
        }
        calls = reader.calls;
        CHECK(calls > 0 && calls < 1000000);
        /* Every call, or some 64 spread over them where a reader makes many. */
        stride = calls / 64 + 1;
        for (once = 0; once < 2; once++)
            for (k = 1; k <= calls; k += k < 8 ? 1 : stride)
                faulty_walk(&s, clean, k, once, &tally);
        source_free(&s);
    }
    /* Each phase met a failing callback at least once. */
    set_context("the failing read callbacks");
    CHECK(tally.at_open > 0);
    CHECK(tally.in_walk > 0);
    CHECK(tally.in_reads > 0);
    free(clean);
}
