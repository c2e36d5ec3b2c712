/* Walks over every fixture: the members, their statuses and bytes, the archive's
 * info, the end of a walk, rewinding, and the sources giving the same. */
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "api_check.h"
#include "api_tests.h"
#include "walk_trace.h"

/* Checks what a handle gives during a walk, in two ways. The tests of fixtures, stored texts and
   sources have trace_walk record a whole walk, then compare the trace with the fixture table, the
   .expect files, fixed values or the trace of another source. The tests of rewinding, foreign
   members and failed opens call the library directly, because there the order of the calls is what
   matters. A failed check does not leave the function, so the code returns or skips by itself
   where it cannot go on. set_context comes before the checks it describes. */
static walk_trace* new_trace(void)
{
    walk_trace* t = (walk_trace*)calloc(1, sizeof *t);
    if (t == NULL)
        abort();
    return t;
}

/* Gives the position just after the last slash, or 0 without one: "a/b.txt" has its slash at 1 and
   gives 2. */
static uint16_t bare_name_at(const char* name)
{
    const char* slash = strrchr(name, '/');
    return (uint16_t)(slash == NULL ? 0 : slash - name + 1);
}

/* want is the one status that testing, reading through the callback and reading into a buffer must
   all give. For a status other than VEV_OK, VEV_E_CRC and VEV_E_UNSUPPORTED nothing is asked of
   the bytes. */
static void check_member(const member_result* r, const expected_member* e, int want)
{
    const vev_member* m = &r->member;
    CHECK_EQUAL(m->index, e->index);
    CHECK_EQUAL(m->header_offset, e->header_offset);
    CHECK_EQUAL(m->data_offset, e->data_offset);
    CHECK_EQUAL(m->packed_size, e->packed_size);
    CHECK_EQUAL(m->original_size, e->original_size);
    CHECK_EQUAL(m->method, e->method);
    CHECK_EQUAL(m->file_type, e->file_type);
    /* The header's CRC and the CRC of the decoded bytes are expected separately, since for a
       member with VEV_E_CRC they do not agree. */
    CHECK_EQUAL(m->crc32, e->header_crc);
    CHECK_EQUAL(m->name_size, strlen(e->name));
    /* The size is tested first, so that it is a valid index when the terminating zero is looked
       up. */
    CHECK(m->name_size < sizeof m->name && m->name[m->name_size] == '\0' && strcmp(m->name, e->name) == 0);
    CHECK(m->comment_size < sizeof m->comment && m->comment[m->comment_size] == '\0');
    CHECK_EQUAL(m->entry_name_pos, bare_name_at(e->name));
    CHECK_EQUAL(m->text, m->file_type == 1);
    CHECK_EQUAL(m->continued, 0);
    CHECK_EQUAL(m->continuation_offset, 0);
    CHECK_EQUAL(m->supported != 0, want != VEV_E_UNSUPPORTED);
    CHECK_STATUS(r->test_status, want);
    CHECK_STATUS(r->read_status, want);
    CHECK_STATUS(r->buffer_status, want);
    if (want == VEV_OK || want == VEV_E_CRC) {
        /* A CRC error still gives every byte, and they are the member's. */
        CHECK_EQUAL(r->read.count, e->original_size);
        CHECK_EQUAL(r->read.crc, e->content_crc);
        CHECK_EQUAL(r->buffer_written, e->original_size);
        CHECK_EQUAL(r->buffer_crc, e->content_crc);
    }
    /* An unsupported member is refused before any output: the write callback is not called even
       once. */
    if (want == VEV_E_UNSUPPORTED) {
        CHECK_EQUAL(r->read.calls, 0);
        CHECK_EQUAL(r->buffer_written, 0);
    }
}

static void check_fixture(const fixture_case* c, const walk_trace* t)
{
    expected_archive e;
    size_t i, given = fixture_member_count(c);
    CHECK_STATUS(t->open_status, c->open_status);
    /* Without an open archive on both sides there is nothing more to compare; a difference between
       the two was reported by the check above. */
    if (t->open_status != VEV_OK || c->open_status != VEV_OK)
        return;
    if (!load_expected(c->file, &e)) {
        CHECK(!"the fixture's .expect file is there");
        return;
    }
    CHECK_EQUAL(t->info.start_offset, e.start_offset);
    CHECK_EQUAL(t->info.file_size, e.file_size);
    /* This info dates from before the end of the walk, when the end offset is still unknown and
       given as -1. end_offset_after, checked last, holds the later value. */
    CHECK_EQUAL(t->info.end_offset, -1);
    CHECK(strcmp(t->archive_name, c->file) == 0);
    CHECK_EQUAL(t->info.name_size, strlen(c->file));
    CHECK_EQUAL(t->info.dos_time, strcmp(c->file, "methods.vev") == 0 ? 0x5996A2C0 : 0x2A4320A3);
    CHECK_EQUAL(t->info.origin_system, 2);
    CHECK_EQUAL(t->count, given);
    /* The counts may differ even after the check above, so the loop stops at the smallest of the
       three and reads no entry that one side lacks. */
    for (i = 0; i < t->count && i < given && i < e.count; i++) {
        set_context("%s member %zu", c->file, i);
        check_member(&t->members[i], &e.members[i], c->reads[i]);
    }
    set_context("%s at the end", c->file);
    CHECK_STATUS(t->end_status, c->end_status);
    /* A walk that ended properly goes on answering VEV_END. One that broke off gave its own error
       once, in end_status, and answers VEV_E_UNREADABLE from then on. */
    for (i = 0; i < 3; i++)
        CHECK_STATUS(t->after_end[i], c->end_status == VEV_END ? VEV_END : VEV_E_UNREADABLE);
    /* Only a walk that reached the end knows where the end is; after an error the offset stays -1. */
    CHECK_EQUAL(t->end_offset_after, c->end_status == VEV_END ? e.end_offset : -1);
}

void test_fixtures(void)
{
    size_t i;
    walk_trace* t = new_trace();
    for (i = 0; i < FIXTURE_CASE_COUNT; i++) {
        source s;
        set_context("%s", FIXTURE_CASES[i].file);
        if (!source_load(&s, FIXTURE_CASES[i].file)) {
            CHECK(!"the fixture can be read");
            continue;
        }
        trace_walk(&s, FROM_PATH, 0, t);
        check_fixture(&FIXTURE_CASES[i], t);
        source_free(&s);
    }
    free(t);
}

void test_stored_texts(void)
{
    /* The slash is at position 300 of the long name, which is why entry_name_pos must be 301
       below. Five bytes are compared, without the terminating zero, because the name goes on after
       them. */
    static const char long_name_folder[] = "/nnnn";
    char comment[2048];
    walk_trace* t = new_trace();
    source s;
    set_context("methods.vev");
    if (source_load(&s, "methods.vev")) {
        trace_walk(&s, FROM_MEMORY, 0, t);
        CHECK(strcmp(t->archive_comment, "every method") == 0);
        CHECK_EQUAL(t->count, 10);
        CHECK(strcmp(t->members[1].member.comment, "a comment") == 0);
        CHECK_EQUAL(t->members[1].member.comment_size, 9);
        CHECK_EQUAL(t->members[0].member.attributes, 0x20);
        CHECK_EQUAL(t->members[3].member.attributes, 0x21);
        CHECK_EQUAL(t->members[3].member.dos_time, 0x59969000);
        CHECK_EQUAL(t->members[0].member.dos_time, 0x2A4320A3);
        CHECK_EQUAL(t->members[0].member.archiver_version, 6);
        CHECK_EQUAL(t->members[0].member.min_extract_version, 1);
        source_free(&s);
    }
    /* As stored: bit 7 of a foreign system's name kept, the longest texts whole. */
    set_context("names.vev");
    if (source_load(&s, "names.vev")) {
        trace_walk(&s, FROM_PATH, 0, t);
        CHECK_EQUAL(t->count, 3);
        CHECK_EQUAL(t->members[0].member.origin_system, 0);
        /* The length takes in the terminating zero: eight bytes of name and one more, so a longer
           name would not pass. The comment below is compared likewise, three bytes and the zero. */
        CHECK(memcmp(t->members[0].member.name, "caf\x82.txt", 9) == 0);
        CHECK(memcmp(t->members[0].member.comment, "\xe9t\xe9", 4) == 0);
        CHECK_EQUAL(t->members[1].member.name_size, 511);
        CHECK_EQUAL(t->members[1].member.entry_name_pos, 301);
        CHECK(memcmp(t->members[1].member.name + 300, long_name_folder, 5) == 0);
        /* 2047 letters and the zero make the 2048 bytes compared below. */
        memset(comment, 'c', 2047);
        comment[2047] = '\0';
        CHECK_EQUAL(t->members[2].member.comment_size, 2047);
        CHECK(memcmp(t->members[2].member.comment, comment, 2048) == 0);
        source_free(&s);
    }
    free(t);
}

/* Every source, walked in order and backwards, gives what the path gives. */
void test_sources(void)
{
    size_t i;
    int kind, late;
    char why[256];
    walk_trace *reference = new_trace(), *t = new_trace();
    for (i = 0; i < FIXTURE_CASE_COUNT; i++) {
        source s;
        /* A fixture that cannot be read is passed over here; test_fixtures goes through the same
           table and fails for it. */
        if (!source_load(&s, FIXTURE_CASES[i].file))
            continue;
        /* The reference is read in order from the path. The loops below come to that same
           combination again, which shows that a walk repeats itself. Fixtures that do not open are
           kept in, so their failure must be the same from every source. */
        trace_walk(&s, FROM_PATH, 0, reference);
        for (kind = 0; kind < SOURCE_KINDS; kind++) {
            for (late = 0; late < 2; late++) {
                set_context("%s from %s%s", s.name, source_name((source_kind)kind), late ? ", read late" : "");
                trace_walk(&s, (source_kind)kind, late, t);
                if (!traces_equal(t, reference, why, sizeof why))
                    check_failed(__FILE__, __LINE__, why);
                /* Handles on one descriptor share its file offset. Were a handle to move it,
                   another one reading at the same time would lose its place, so it must still be 0
                   after the walk. */
                if (kind == FROM_FD || kind == FROM_FD_MAPPED)
                    CHECK(lseek(s.fd, 0, SEEK_CUR) == 0); /* pread only */
            }
        }
        source_free(&s);
    }
    free(reference);
    free(t);
}

void test_end_and_rewind(void)
{
    char path[PATH_SIZE];
    vev_archive* a = NULL;
    vev_archive_info info;
    vev_member m, first;
    expected_archive e;
    int i;
    set_context("methods.vev");
    fixture_path(path, "methods.vev");
    CHECK(load_expected("methods.vev", &e));
    CHECK_STATUS(vev_open_path(path, 0, &a), VEV_OK);
    if (a == NULL)
        return;
    CHECK_STATUS(vev_next_member(a, &first), VEV_OK);
    CHECK_STATUS(vev_archive_get_info(a, &info), VEV_OK);
    CHECK_EQUAL(info.end_offset, -1);
    /* Mid-walk, and at once again. */
    CHECK_STATUS(vev_next_member(a, &m), VEV_OK);
    /* The second rewind finds the walk already at its start and must change nothing. */
    CHECK_STATUS(vev_rewind(a), VEV_OK);
    CHECK_STATUS(vev_rewind(a), VEV_OK);
    CHECK_STATUS(vev_next_member(a, &m), VEV_OK);
    CHECK_EQUAL(m.index, 0);
    CHECK_EQUAL(m.header_offset, first.header_offset);
    /* Index 0 has just been given, so counting starts at 1. The tenth member has index 9 and
       leaves i at 10; the call that ends the loop is already the first to answer VEV_END. */
    for (i = 1; vev_next_member(a, &m) == VEV_OK; i++)
        CHECK_EQUAL(m.index, i);
    CHECK_EQUAL(i, 10);
    for (i = 0; i < 3; i++)
        CHECK_STATUS(vev_next_member(a, &m), VEV_END);
    /* The same query gave -1 in mid-walk; having reached the end, the handle knows the offset. */
    CHECK_STATUS(vev_archive_get_info(a, &info), VEV_OK);
    CHECK_EQUAL(info.end_offset, e.end_offset);
    /* After the end, the walk starts over, and the members given before still read. */
    CHECK_STATUS(vev_rewind(a), VEV_OK);
    CHECK_STATUS(vev_next_member(a, &m), VEV_OK);
    CHECK_EQUAL(m.index, 0);
    CHECK_STATUS(vev_test_member(a, &first), VEV_OK);
    vev_close(a);

    /* After a bad header: VEV_E_UNREADABLE until a rewind, which gives the walk back. */
    set_context("bad_header_crc.vev");
    fixture_path(path, "bad_header_crc.vev");
    /* a still holds the closed handle at this point. The NULL test below works because a failed
       open sets the pointer to NULL, which test_open_failures checks. */
    CHECK_STATUS(vev_open_path(path, 0, &a), VEV_OK);
    if (a == NULL)
        return;
    CHECK_STATUS(vev_next_member(a, &first), VEV_OK);
    CHECK_STATUS(vev_next_member(a, &m), VEV_E_HEADER_CRC);
    for (i = 0; i < 3; i++)
        CHECK_STATUS(vev_next_member(a, &m), VEV_E_UNREADABLE);
    /* The broken walk does not affect a member given before it broke. */
    CHECK_STATUS(vev_test_member(a, &first), VEV_OK);
    CHECK_STATUS(vev_archive_get_info(a, &info), VEV_OK);
    CHECK_EQUAL(info.end_offset, -1);
    CHECK_STATUS(vev_rewind(a), VEV_OK);
    CHECK_STATUS(vev_next_member(a, &m), VEV_OK);
    CHECK_EQUAL(m.header_offset, first.header_offset);
    /* The rewind clears the lasting VEV_E_UNREADABLE, not its cause: the second header gives its
       own error again. */
    CHECK_STATUS(vev_next_member(a, &m), VEV_E_HEADER_CRC);
    vev_close(a);
}

/* A record the handle's walk did not give is refused; use after vev_close cannot be
 * tested safely (the handle is freed), so vev_close(NULL) stands for it elsewhere. */
void test_foreign_members(void)
{
    char path[PATH_SIZE];
    vev_archive *methods = NULL, *other = NULL, *fresh = NULL;
    vev_member m, given, forged;
    int i;
    set_context("members of another handle");
    fixture_path(path, "methods.vev");
    CHECK_STATUS(vev_open_path(path, 0, &methods), VEV_OK);
    fixture_path(path, "bad_crc.vev");
    CHECK_STATUS(vev_open_path(path, 0, &other), VEV_OK);
    /* path still names bad_crc.vev, so this is a second handle on the file of other. Its walk is
       never started. */
    CHECK_STATUS(vev_open_path(path, 0, &fresh), VEV_OK);
    if (methods == NULL || other == NULL || fresh == NULL) {
        vev_close(methods), vev_close(other), vev_close(fresh);
        return;
    }
    /* Six calls, so m ends as the record with index 5. */
    for (i = 0; i <= 5; i++)
        CHECK_STATUS(vev_next_member(methods, &m), VEV_OK);
    CHECK_STATUS(vev_next_member(other, &given), VEV_OK);
    /* Index 5 is beyond what the other handle gave; index 0 it gave, elsewhere. */
    CHECK_STATUS(vev_test_member(other, &m), VEV_E_ARGUMENT);
    CHECK_STATUS(vev_read_member(other, &m, NULL, NULL), VEV_E_ARGUMENT);
    /* After the rewind m becomes the record with index 0. The other handle has given an index 0
       too, so a test of the index alone would let it through; the record's place must be compared
       as well. */
    CHECK_STATUS(vev_rewind(methods), VEV_OK);
    CHECK_STATUS(vev_next_member(methods, &m), VEV_OK);
    CHECK_STATUS(vev_test_member(other, &m), VEV_E_ARGUMENT);
    CHECK_STATUS(vev_test_member(methods, &given), VEV_E_ARGUMENT);
    /* A handle of another archive that has given nothing yet. */
    CHECK_STATUS(vev_test_member(fresh, &m), VEV_E_ARGUMENT);
    /* Its own record, forged. */
    forged = given;
    /* The index stays valid and only the offset is off by one. forged is a copy, so given is
       intact for the last check. */
    forged.header_offset += 1;
    CHECK_STATUS(vev_test_member(other, &forged), VEV_E_ARGUMENT);
    forged = given;
    /* A negative index would pass a test against the number of members given, so it needs refusing
       in its own right. */
    forged.index = -1;
    CHECK_STATUS(vev_test_member(other, &forged), VEV_E_ARGUMENT);
    /* The real one still reads. */
    CHECK_STATUS(vev_test_member(other, &given), VEV_OK);
    vev_close(methods);
    vev_close(other);
    vev_close(fresh);
}

void test_open_failures(void)
{
    /* The salvage walk looks beyond the locator's limit: it finds what lies there. */
    static const struct {
        const char* what;
        const char* path;
        int status;
        int salvage_status;
    } CASES[] = {
        {"a missing file", "no such file.vev", VEV_E_OPEN, VEV_E_OPEN},
        {"a folder", ".", VEV_E_OPEN, VEV_E_OPEN},
        {"no archive", "not_archive.vev", VEV_E_NOT_ARCHIVE, VEV_E_NOT_ARCHIVE},
        {"an empty file", "empty.vev", VEV_E_NOT_ARCHIVE, VEV_E_NOT_ARCHIVE},
        {"the main header beyond the locator", "far_leading.vev", VEV_E_NOT_ARCHIVE, VEV_OK},
    };
    /* Its address serves as a pointer that is not NULL. Finding a NULL after a failed open then
       proves that the call wrote it, rather than left the variable alone. */
    static int sentinel;
    size_t i;
    char path[PATH_SIZE];
    for (i = 0; i < sizeof CASES / sizeof CASES[0]; i++) {
        vev_archive* a = (vev_archive*)(void*)&sentinel;
        unsigned flags;
        set_context("%s", CASES[i].what);
        fixture_path(path, CASES[i].path);
        /* flags takes the values 0 and VEV_OPEN_MAPPED; the next step, twice that, ends the loop. */
        for (flags = 0; flags <= VEV_OPEN_MAPPED; flags += VEV_OPEN_MAPPED) {
            CHECK_STATUS(vev_open_path(path, flags, &a), CASES[i].status);
            CHECK(a == NULL);
        }
        /* The rows with VEV_E_OPEN are left out: a missing file and a folder have no bytes to hand
           to another source. */
        if (CASES[i].status == VEV_E_NOT_ARCHIVE) {
            /* The same from every other source. */
            source s;
            memory_reader reader;
            int kind;
            if (source_load(&s, CASES[i].path)) {
                for (kind = 0; kind < SOURCE_KINDS; kind++) {
                    set_context("%s from %s", CASES[i].what, source_name((source_kind)kind));
                    a = (vev_archive*)(void*)&sentinel;
                    CHECK_STATUS(source_open(&s, (source_kind)kind, &reader, &a), VEV_E_NOT_ARCHIVE);
                    CHECK(a == NULL);
                }
                source_free(&s);
            }
            /* The loop over the sources changed the context, and the salvage checks below belong
               to the path again. */
            set_context("%s", CASES[i].what);
        }
        a = (vev_archive*)(void*)&sentinel;
        CHECK_STATUS(vev_salvage_open_path(path, &a), CASES[i].salvage_status);
        /* The pointer must be NULL exactly when the open is expected to fail. Only far_leading.vev
           expects a handle here, and vev_close takes that one as it does a plain one. */
        CHECK((a == NULL) == (CASES[i].salvage_status != VEV_OK));
        if (CASES[i].salvage_status == VEV_OK)
            vev_close(a);
    }
    /* A folder's descriptor reads nothing. */
    {
        vev_archive* a = (vev_archive*)(void*)&sentinel;
        struct stat st;
        int fd;
        fixture_path(path, ".");
        fd = open(path, O_RDONLY);
        set_context("the descriptor of a folder");
        /* Opening a folder read-only succeeds, so the failure must come from the library when it
           tries to use the descriptor. This makes sure that the case is really set up. */
        CHECK(fd >= 0 && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode));
        if (fd >= 0) {
            /* Any error will do here; the test does not tie the library to one status. */
            CHECK(vev_open_fd(fd, 0, &a) < 0);
            CHECK(a == NULL);
            /* The descriptor was opened by the test, which closes it after the refused open. */
            close(fd);
        }
    }
}
