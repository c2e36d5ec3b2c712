/* Allocations that fail: the library must give VEV_E_NO_MEMORY (or what it gives
 * anyway), never end the process, and free all it took once the handle is closed.
 * malloc and its kin are replaced in this program, so that the n-th allocation (or
 * every one from it on) fails; the sanitizers' own allocators cannot be replaced,
 * so under them the test is skipped. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "api_check.h"
#include "walk_trace.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define SANITIZED 1
#endif
#endif

#define SKIPPED 77

#if defined(__GLIBC__) && !defined(SANITIZED)

extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* block, size_t size);
extern void* __libc_memalign(size_t alignment, size_t size);
extern void __libc_free(void* block);

static long countdown = -1; /* allocations before the one that fails; -1: none fails */
static int fail_on;         /* every allocation fails from then on */
static int injected;        /* a failure was given since arm() */
static long live;           /* blocks taken and not given back */

static int fail_now(void)
{
    if (countdown < 0)
        return 0;
    if (countdown > 0) {
        countdown--;
        return 0;
    }
    injected = 1;
    if (!fail_on)
        countdown = -1;
    errno = ENOMEM;
    return 1;
}

static void* counted(void* block)
{
    if (block != NULL)
        live++;
    return block;
}

void* malloc(size_t size)
{
    return fail_now() ? NULL : counted(__libc_malloc(size));
}

void* calloc(size_t count, size_t size)
{
    return fail_now() ? NULL : counted(__libc_calloc(count, size));
}

void* realloc(void* block, size_t size)
{
    void* moved;
    if (block == NULL)
        return malloc(size);
    if (size == 0) {
        free(block);
        return NULL;
    }
    if (fail_now())
        return NULL;
    moved = __libc_realloc(block, size);
    return moved;
}

void free(void* block)
{
    if (block != NULL)
        live--;
    __libc_free(block);
}

int posix_memalign(void** block, size_t alignment, size_t size)
{
    void* p = fail_now() ? NULL : counted(__libc_memalign(alignment, size));
    if (p == NULL)
        return ENOMEM;
    *block = p;
    return 0;
}

void* aligned_alloc(size_t alignment, size_t size)
{
    return fail_now() ? NULL : counted(__libc_memalign(alignment, size));
}

void* memalign(size_t alignment, size_t size)
{
    return fail_now() ? NULL : counted(__libc_memalign(alignment, size));
}

static void arm(long allowed, int on)
{
    countdown = allowed;
    fail_on = on;
    injected = 0;
}

static void disarm(void)
{
    countdown = -1;
}

static int no_memory_seen;

/* got is what a clean run gave, or VEV_E_NO_MEMORY. */
static void check_same_or_no_memory(const char* file, int line, const char* text, int got, int clean)
{
    if (got == VEV_E_NO_MEMORY && clean != VEV_E_NO_MEMORY) {
        no_memory_seen++;
        return;
    }
    check_status_at(file, line, text, got, clean);
}
#define CHECK_CLEAN(got, clean) check_same_or_no_memory(__FILE__, __LINE__, #got, (got), (clean))

static unsigned char* buffer;
static size_t buffer_size;

/* One walk over the bytes with reads of every member; 1 when a failure was given. */
static int plain_walk(const source* s, const walk_trace* clean, long allowed, int on)
{
    vev_archive* a = NULL;
    vev_member m;
    size_t i, written;
    int status;
    arm(allowed, on);
    status = vev_open_memory(s->bytes, s->size, &a);
    CHECK_CLEAN(status, VEV_OK);
    for (i = 0; status == VEV_OK && a != NULL; i++) {
        byte_count bytes;
        const member_result* r = &clean->members[i];
        status = vev_next_member(a, &m);
        CHECK_CLEAN(status, i < clean->count ? VEV_OK : clean->end_status);
        if (status != VEV_OK || i >= clean->count)
            break;
        CHECK_CLEAN(vev_test_member(a, &m), r->test_status);
        memset(&bytes, 0, sizeof bytes);
        CHECK_CLEAN(vev_read_member(a, &m, count_bytes, &bytes), r->read_status);
        CHECK_CLEAN(vev_read_member_to_buffer(a, &m, buffer, buffer_size, &written), r->buffer_status);
    }
    if (a == NULL)
        CHECK(status == VEV_E_NO_MEMORY);
    vev_close(a);
    disarm();
    return injected;
}

static int salvage_walk(const source* s, const salvage_trace* clean, long allowed, int on)
{
    vev_archive* a = NULL;
    vev_member m;
    vev_damage damage;
    size_t i;
    int status, step;
    arm(allowed, on);
    status = vev_salvage_open_memory(s->bytes, s->size, &a);
    CHECK_CLEAN(status, VEV_OK);
    for (i = 0; status == VEV_OK && a != NULL; i++) {
        status = vev_salvage_next(a, &step, &m, &damage);
        CHECK_CLEAN(status, i < clean->count ? VEV_OK : clean->end_status);
        if (status != VEV_OK || i >= clean->count)
            break;
        CHECK_EQUAL(step, clean->steps[i].step);
        if (step == VEV_SALVAGE_MEMBER)
            CHECK_CLEAN(vev_read_member(a, &m, NULL, NULL), clean->steps[i].read_status);
    }
    vev_close(a);
    disarm();
    return injected;
}

static source plain, damaged;
static walk_trace clean;
static salvage_trace clean_salvage;

static int plain_scenario(long allowed, int on)
{
    return plain_walk(&plain, &clean, allowed, on);
}

static int salvage_scenario(long allowed, int on)
{
    return salvage_walk(&damaged, &clean_salvage, allowed, on);
}

int main(void)
{
    static const struct {
        const char* what;
        int (*run)(long allowed, int on);
    } SCENARIOS[] = {{"bad_crc.vev", plain_scenario}, {"salvage of salvage.vev", salvage_scenario}};
    long n, before;
    size_t i;
    int on;
    if (!source_load(&plain, "bad_crc.vev") || !source_load(&damaged, "salvage.vev")) {
        fprintf(stderr, "cannot read the fixtures\n");
        return 1;
    }
    trace_walk(&plain, FROM_MEMORY, 0, &clean);
    trace_salvage(&damaged, 1, &clean_salvage);
    buffer_size = 1 << 20;
    buffer = (unsigned char*)malloc(buffer_size);
    for (i = 0; i < 2; i++) {
        /* Once as it is, so that anything the C and C++ runtimes take once is taken. */
        SCENARIOS[i].run(-1, 0);
        for (on = 0; on < 2; on++) {
            /* Until the walk needs no more allocations than n. */
            for (n = 0; n < 100000; n++) {
                int given;
                set_context("%s, allocation %ld%s failing", SCENARIOS[i].what, n, on ? " and all after it" : "");
                before = live;
                given = SCENARIOS[i].run(n, on);
                CHECK_EQUAL(live, before);
                if (!given)
                    break;
            }
        }
    }
    set_context("failing allocations");
    CHECK(no_memory_seen > 0);
    free(buffer);
    source_free(&plain);
    source_free(&damaged);
    if (check_failures > 0) {
        fprintf(stderr, "%d check(s) failed\n", check_failures);
        return 1;
    }
    return 0;
}

#else

int main(void)
{
    fprintf(stderr, "skipped: the allocator cannot be replaced in this build\n");
    return SKIPPED;
}

#endif
