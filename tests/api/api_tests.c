/* The C API's tests: api_tests [GROUP...], every group when none is named. */
#include "api_tests.h"

#include <limits.h>
#include <stdio.h>
#include <string.h>

#include "api_check.h"
#include "vev.h"

/* Run in this order whatever the order of the arguments; main matches the names exactly, so a new
   group needs its line here to be run at all. */
static const struct {
    const char* name;
    void (*run)(void);
} GROUPS[] = {
    {"status_texts", test_status_texts},
    {"arguments", test_arguments},
    {"fixtures", test_fixtures},
    {"stored_texts", test_stored_texts},
    {"sources", test_sources},
    {"end_and_rewind", test_end_and_rewind},
    {"foreign_members", test_foreign_members},
    {"buffers", test_buffers},
    {"write_callback", test_write_callback},
    {"read_callbacks", test_read_callbacks},
    {"open_failures", test_open_failures},
    {"extract_oracle", test_extract_oracle},
    {"salvage", test_salvage},
};
#define GROUP_COUNT (sizeof GROUPS / sizeof GROUPS[0])

/* The statuses whose texts must be non-empty and differ from each other; a status added to the
   header is tested only once it is listed here. */
static const int STATUSES[] = {
    VEV_OK, VEV_END, VEV_E_ARGUMENT, VEV_E_NO_MEMORY, VEV_E_OPEN, VEV_E_READ, VEV_E_NOT_ARCHIVE, VEV_E_BAD_HEADER,
    VEV_E_HEADER_CRC, VEV_E_UNSUPPORTED, VEV_E_BAD_DATA, VEV_E_CRC, VEV_E_WRITE, VEV_E_BUFFER_TOO_SMALL,
    VEV_E_CALLBACK, VEV_E_UNREADABLE,
};

void test_status_texts(void)
{
    const size_t count = sizeof STATUSES / sizeof STATUSES[0];
    /* Numbers that are no status, out to both ends of int. INT_MIN has no positive counterpart, so
       a lookup that negated its argument before checking the range would overflow on it. */
    const int others[] = {2, -15, 100, -100, INT_MAX, INT_MIN};
    size_t i, j;
    const char* version = vev_version();
    set_context("vev_version");
    /* Five characters are the shortest version of three parts, as in "1.0.0". */
    CHECK(version != NULL && strlen(version) >= 5);
    /* A library of another major version would break this header's promises. */
    CHECK(version != NULL && strncmp(version, "1.", 2) == 0);
    for (i = 0; i < count; i++) {
        const char* text = vev_strerror(STATUSES[i]);
        set_context("vev_strerror(%s)", status_name(STATUSES[i]));
        CHECK(text != NULL && text[0] != '\0');
        CHECK(text != NULL && strcmp(text, "unknown status") != 0);
        /* Comparing with the earlier texts only still covers each pair once: 16 statuses make 120
           comparisons. The NULL tests keep strcmp from a NULL text, which the checks above report. */
        for (j = 0; j < i; j++)
            CHECK(text == NULL || vev_strerror(STATUSES[j]) == NULL || strcmp(text, vev_strerror(STATUSES[j])) != 0);
    }
    for (i = 0; i < sizeof others / sizeof others[0]; i++) {
        const char* text = vev_strerror(others[i]);
        set_context("vev_strerror(%d)", others[i]);
        CHECK(text != NULL && strcmp(text, "unknown status") == 0);
    }
}

/* --- NULL handles and out-pointers --- */

static vev_archive* good;   /* methods.vev, its first member given */
/* Filled from good before the cases run, so that the read and test cases have a real member and
   only the argument under test is NULL. */
static vev_member member;
static vev_archive* opened; /* where the open cases put their handle */
static char path[PATH_SIZE];
static unsigned char bytes[64];
static size_t written;
static int step;
static vev_damage damage;

static int64_t no_read(void* context, uint64_t offset, void* buffer, size_t count)
{
    (void)context, (void)offset, (void)buffer, (void)count;
    /* Fills nothing, so an open that went on to read in spite of its NULL argument would find no
       archive here. */
    return -1;
}

static int64_t no_size(void* context)
{
    (void)context;
    return -1;
}

/* Each case is wrapped in a function without parameters so that CASES can hold them all in one
   table; what they pass lives mostly in the statics above. Those with an archive pointer to give
   use opened, where the caller can look afterwards. */
static int open_null_path(void) { return vev_open_path(NULL, 0, &opened); }
static int open_path_null_out(void) { return vev_open_path(path, 0, NULL); }
static int open_fd_null_out(void) { return vev_open_fd(0, 0, NULL); }
/* The size is 100 and not 0, so the NULL cannot pass for empty data. */
static int open_memory_null_data(void) { return vev_open_memory(NULL, 100, &opened); }
static int open_memory_null_out(void) { return vev_open_memory(bytes, sizeof bytes, NULL); }
static int open_callbacks_null_read(void) { return vev_open_callbacks(NULL, no_size, NULL, &opened); }
static int open_callbacks_null_out(void) { return vev_open_callbacks(no_read, no_size, NULL, NULL); }
static int salvage_null_path(void) { return vev_salvage_open_path(NULL, &opened); }
static int salvage_path_null_out(void) { return vev_salvage_open_path(path, NULL); }
static int salvage_memory_null_data(void) { return vev_salvage_open_memory(NULL, 100, &opened); }
static int salvage_memory_null_out(void) { return vev_salvage_open_memory(bytes, sizeof bytes, NULL); }
static int info_null_handle(void) { vev_archive_info i; return vev_archive_get_info(NULL, &i); }
static int info_null_out(void) { return vev_archive_get_info(good, NULL); }
static int next_null_handle(void) { vev_member m; return vev_next_member(NULL, &m); }
static int next_null_out(void) { return vev_next_member(good, NULL); }
static int rewind_null_handle(void) { return vev_rewind(NULL); }
static int read_null_handle(void) { return vev_read_member(NULL, &member, NULL, NULL); }
static int read_null_member(void) { return vev_read_member(good, NULL, NULL, NULL); }
static int buffer_null_handle(void) { return vev_read_member_to_buffer(NULL, &member, bytes, sizeof bytes, &written); }
static int buffer_null_member(void) { return vev_read_member_to_buffer(good, NULL, bytes, sizeof bytes, &written); }
/* As with the NULL data above, a capacity other than 0 makes the NULL buffer an error rather than
   an empty buffer. */
static int buffer_null_buffer(void) { return vev_read_member_to_buffer(good, &member, NULL, 4000, &written); }
static int buffer_null_written(void) { return vev_read_member_to_buffer(good, &member, bytes, sizeof bytes, NULL); }
static int test_null_handle(void) { return vev_test_member(NULL, &member); }
static int test_null_member(void) { return vev_test_member(good, NULL); }
static int salvage_next_null_handle(void) { vev_member m; return vev_salvage_next(NULL, &step, &m, &damage); }
static int salvage_next_null_step(void) { vev_member m; return vev_salvage_next(good, NULL, &m, &damage); }
static int salvage_next_null_member(void) { return vev_salvage_next(good, &step, NULL, &damage); }
static int salvage_next_null_damage(void) { vev_member m; return vev_salvage_next(good, &step, &m, NULL); }

void test_arguments(void)
{
    static const struct {
        const char* name;
        int (*call)(void);
        /* Set for the open calls that got a valid place for the handle but another argument NULL;
           with a NULL archive pointer, or in calls that open nothing, there is nothing to look at. */
        int leaves_null; /* *archive is NULL afterwards */
    } CASES[] = {
        {"vev_open_path(NULL, ...)", open_null_path, 1},
        {"vev_open_path(..., NULL)", open_path_null_out, 0},
        {"vev_open_fd(..., NULL)", open_fd_null_out, 0},
        {"vev_open_memory(NULL, 100, ...)", open_memory_null_data, 1},
        {"vev_open_memory(..., NULL)", open_memory_null_out, 0},
        {"vev_open_callbacks(NULL read, ...)", open_callbacks_null_read, 1},
        {"vev_open_callbacks(..., NULL)", open_callbacks_null_out, 0},
        {"vev_salvage_open_path(NULL, ...)", salvage_null_path, 1},
        {"vev_salvage_open_path(..., NULL)", salvage_path_null_out, 0},
        {"vev_salvage_open_memory(NULL, 100, ...)", salvage_memory_null_data, 1},
        {"vev_salvage_open_memory(..., NULL)", salvage_memory_null_out, 0},
        {"vev_archive_get_info(NULL, ...)", info_null_handle, 0},
        {"vev_archive_get_info(..., NULL)", info_null_out, 0},
        {"vev_next_member(NULL, ...)", next_null_handle, 0},
        {"vev_next_member(..., NULL)", next_null_out, 0},
        {"vev_rewind(NULL)", rewind_null_handle, 0},
        {"vev_read_member(NULL, ...)", read_null_handle, 0},
        {"vev_read_member(..., NULL member, ...)", read_null_member, 0},
        {"vev_read_member_to_buffer(NULL, ...)", buffer_null_handle, 0},
        {"vev_read_member_to_buffer(..., NULL member, ...)", buffer_null_member, 0},
        {"vev_read_member_to_buffer(..., NULL buffer, 4000, ...)", buffer_null_buffer, 0},
        {"vev_read_member_to_buffer(..., NULL written)", buffer_null_written, 0},
        {"vev_test_member(NULL, ...)", test_null_handle, 0},
        {"vev_test_member(..., NULL)", test_null_member, 0},
        {"vev_salvage_next(NULL, ...)", salvage_next_null_handle, 0},
        {"vev_salvage_next(..., NULL step, ...)", salvage_next_null_step, 0},
        {"vev_salvage_next(..., NULL member, ...)", salvage_next_null_member, 0},
        {"vev_salvage_next(..., NULL damage)", salvage_next_null_damage, 0},
    };
    /* Its address is neither NULL nor a handle: put into opened before a call, it shows whether
       the library itself wrote NULL there. The test only compares it. */
    static int sentinel;
    size_t i;
    int status;
    /* The path stays in the static afterwards for the cases with a NULL archive pointer. */
    fixture_path(path, "methods.vev");
    set_context("methods.vev");
    CHECK_STATUS(vev_open_path(path, 0, &good), VEV_OK);
    /* The cases below would pass a NULL handle where they mean a good one, so nothing more can be
       learned. */
    if (good == NULL)
        return;
    CHECK_STATUS(vev_next_member(good, &member), VEV_OK);
    for (i = 0; i < sizeof CASES / sizeof CASES[0]; i++) {
        set_context("%s", CASES[i].name);
        opened = (vev_archive*)(void*)&sentinel;
        CHECK_STATUS(CASES[i].call(), VEV_E_ARGUMENT);
        if (CASES[i].leaves_null)
            CHECK(opened == NULL);
    }
    /* None of them disturbed the walk or the member. */
    set_context("methods.vev after the NULL cases");
    CHECK_STATUS(vev_test_member(good, &member), VEV_OK);
    /* The first call gave member 0, so the next must be 1; a refused call that had moved the walk
       on would show as 2, one that had rewound it as 0. */
    CHECK_STATUS(vev_next_member(good, &member), VEV_OK);
    CHECK_EQUAL(member.index, 1);
    vev_close(good);
    vev_close(NULL);   /* ignored, as promised */

    /* A descriptor that is none is refused without a handle, whatever the code. */
    set_context("vev_open_fd(-1)");
    opened = (vev_archive*)(void*)&sentinel;
    status = vev_open_fd(-1, 0, &opened);
    CHECK(status < 0);
    CHECK(opened == NULL);
}

int main(int argc, char** argv)
{
    size_t i;
    int j, ran = 0;
    for (i = 0; i < GROUP_COUNT; i++) {
        int wanted = argc < 2;
        /* Every argument is compared; with none given, wanted starts at 1 and the loop has nothing
           to do. */
        for (j = 1; j < argc; j++)
            wanted |= strcmp(argv[j], GROUPS[i].name) == 0;
        if (!wanted)
            continue;
        /* Failures before a group sets a context of its own are reported under the group's name. */
        set_context("%s", GROUPS[i].name);
        GROUPS[i].run();
        ran++;
    }
    /* Each argument should have started one group. With "buffers bufers" ran is 1 and argc - 1 is
       2, so the misspelt name ends in status 2, after the known group has run. */
    if (ran == 0 || ran < argc - 1) {
        fprintf(stderr, "api_tests: unknown group among the arguments\n");
        return 2;
    }
    if (check_failures > 0) {
        fprintf(stderr, "%d check(s) failed\n", check_failures);
        return 1;
    }
    return 0;
}
