/* The library against the programs over the same reader: the bytes that deded x
 * writes, and the steps that vevtool list --salvage --json reports. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "api_check.h"
#include "api_tests.h"
#include "walk_trace.h"

/* Runs "PROGRAM ARGUMENTS" in folder (NULL: here); its exit status, or -1. */
static int run_program(const char* folder, const char* program, const char* arguments)
{
    char command[4 * PATH_SIZE];
    int status;
    /* With a folder the shell gets: cd 'FOLDER' && PREFIX 'PROGRAM' ARGUMENTS. Folder and program
       are quoted so that spaces in them survive; arguments go in as they are, so callers can add
       redirections and must quote their own paths. After the cd, a relative program path would be
       looked up in the folder. */
    snprintf(command, sizeof command, "%s%s%s %s '%s' %s", folder ? "cd '" : "", folder ? folder : "",
             folder ? "' && " : "", DEDED_RUN_PREFIX, program, arguments);
    status = system(command);
    if (status == -1 || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

static int make_temporary_folder(char* folder)
{
    const char* base = getenv("TMPDIR");
    /* An empty TMPDIR counts as unset, or the folder would land in the root. mkdtemp replaces the
       six X in place, so folder holds the real name afterwards; the buffer must have PATH_SIZE
       bytes. */
    snprintf(folder, PATH_SIZE, "%s/vev-api-XXXXXX", base != NULL && base[0] != '\0' ? base : "/tmp");
    return mkdtemp(folder) != NULL;
}

static void remove_folder(const char* folder)
{
    char command[PATH_SIZE + 16];
    snprintf(command, sizeof command, "rm -rf '%s'", folder);
    /* A folder left behind is only mentioned, not counted as a failed check. */
    if (system(command) != 0)
        fprintf(stderr, "could not remove %s\n", folder);
}

void test_extract_oracle(void)
{
    static const struct {
        const char* file;
        /* 1 for bad_crc.vev, whose members with a wrong CRC are extracted all the same and
           compared below. */
        int exit_status;
    } CASES[] = {
        {"methods.vev", 0}, {"leading.vev", 0}, {"near_leading.vev", 0}, {"bad_crc.vev", 1},
    };
    size_t i;
    for (i = 0; i < sizeof CASES / sizeof CASES[0]; i++) {
        char folder[PATH_SIZE], arguments[PATH_SIZE + 16], file[2 * PATH_SIZE];
        vev_archive* a = NULL;
        vev_member m;
        source s;
        set_context("deded x %s", CASES[i].file);
        if (!source_load(&s, CASES[i].file) || !make_temporary_folder(folder)) {
            /* A string literal is never NULL, so its negation always fails the check and the text
               becomes the message. */
            CHECK(!"the fixture and a folder are there");
            continue;
        }
        snprintf(arguments, sizeof arguments, "x '%s' > /dev/null", s.path);
        CHECK_EQUAL(run_program(folder, DEDED_BINARY, arguments), CASES[i].exit_status);
        CHECK_STATUS(vev_open_path(s.path, VEV_OPEN_MAPPED, &a), VEV_OK);
        while (a != NULL && vev_next_member(a, &m) == VEV_OK) {
            size_t extracted_size = 0, written = 0;
            unsigned char* extracted;
            /* One byte more, so that a member of size 0 does not ask malloc for 0 bytes, which may
               give NULL and look like a lack of memory. */
            unsigned char* buffer = (unsigned char*)malloc(m.original_size + 1);
            snprintf(file, sizeof file, "%s/%s", folder, m.name);
            extracted = read_whole_file(file, &extracted_size);
            set_context("deded x %s: %s", CASES[i].file, m.name);
            CHECK(extracted != NULL);
            CHECK(buffer != NULL);
            if (extracted != NULL && buffer != NULL) {
                /* The capacity is exactly the member's size, so the library must need no byte
                   beyond it. */
                const int status = vev_read_member_to_buffer(a, &m, buffer, m.original_size, &written);
                /* The bytes are there with VEV_E_CRC too, and must equal what deded wrote. */
                CHECK(status == VEV_OK || status == VEV_E_CRC);
                CHECK_EQUAL(written, extracted_size);
                /* The sizes are compared first, as memcmp over written bytes would run past a
                   shorter file. */
                CHECK(written == extracted_size && memcmp(buffer, extracted, written) == 0);
            }
            free(extracted);
            free(buffer);
        }
        vev_close(a);
        remove_folder(folder);
        source_free(&s);
    }
}

/* --- vevtool's JSON records, read just far enough --- */

typedef struct json_record {
    /* Keys that a line lacks end up as -1 or as an empty string, so one type serves both the
       member and the damage records. */
    char type[16];
    long long index, header_offset, data_offset, offset, length;
    char name[600];
    char kind[16];
    char message[128];
} json_record;

static long long json_number(const char* line, const char* key)
{
    char pattern[64];
    const char* at;
    /* The opening quote keeps the key offset from matching within header_offset or data_offset. In
       a line with "length":24 the key length gives 24. */
    snprintf(pattern, sizeof pattern, "\"%s\":", key);
    at = strstr(line, pattern);
    return at == NULL ? -1 : strtoll(at + strlen(pattern), NULL, 10);
}

/* Plain strings only: the fixtures' names and vevtool's messages have no escapes. */
static void json_string(const char* line, const char* key, char* out, size_t capacity)
{
    char pattern[64];
    const char* at;
    size_t n = 0;
    /* No space may stand between the colon and the quote, or the key counts as missing. */
    snprintf(pattern, sizeof pattern, "\"%s\":\"", key);
    at = strstr(line, pattern);
    if (at != NULL)
        for (at += strlen(pattern); *at != '\0' && *at != '"' && n + 1 < capacity; at++)
            out[n++] = *at;
    /* Reached with n at 0 when the key is missing, so out is terminated in either case; a longer
       value is cut to capacity - 1 characters. */
    out[n] = '\0';
}

/* The damage and member records of vevtool list --salvage --json on the fixture. */
static size_t vevtool_salvage(const source* s, json_record* records, size_t capacity, int* ended)
{
    char folder[PATH_SIZE], output[PATH_SIZE + 16], arguments[3 * PATH_SIZE], line[8192];
    size_t count = 0;
    FILE* file;
    *ended = 0;
    /* With *ended still 0 the caller's check fails, so a missing folder does not pass for an empty
       list. */
    if (!make_temporary_folder(folder))
        return 0;
    snprintf(output, sizeof output, "%s/out.json", folder);
    snprintf(arguments, sizeof arguments, "list --salvage --json '%s' > '%s' 2> /dev/null", s->path, output);
    /* The exit status is not looked at; the end record in the output shows that the list came
       through. */
    run_program(NULL, VEVTOOL_BINARY, arguments);
    file = fopen(output, "r");
    while (file != NULL && fgets(line, sizeof line, file) != NULL && count < capacity) {
        /* A slot is kept only when count goes up: a line of another type writes its type here and
           the next line overwrites it. */
        json_record* r = &records[count];
        json_string(line, "type", r->type, sizeof r->type);
        if (strcmp(r->type, "end") == 0)
            *ended = 1;
        if (strcmp(r->type, "member") != 0 && strcmp(r->type, "damage") != 0)
            continue;
        r->index = json_number(line, "index");
        r->header_offset = json_number(line, "header_offset");
        r->data_offset = json_number(line, "data_offset");
        r->offset = json_number(line, "offset");
        r->length = json_number(line, "length");
        json_string(line, "name", r->name, sizeof r->name);
        json_string(line, "kind", r->kind, sizeof r->kind);
        json_string(line, "message", r->message, sizeof r->message);
        count++;
    }
    if (file != NULL)
        fclose(file);
    remove_folder(folder);
    return count;
}

static void compare_with_vevtool(const source* s, const salvage_trace* t)
{
    json_record records[MAX_SALVAGE_STEPS];
    int ended;
    size_t i;
    const size_t count = vevtool_salvage(s, records, MAX_SALVAGE_STEPS, &ended);
    set_context("%s: the salvage walk against vevtool", s->name);
    CHECK(ended);
    /* A difference here does not stop the comparison; the steps both have are still compared and
       show where the two part. */
    CHECK_EQUAL(t->count, count);
    for (i = 0; i < count && i < t->count; i++) {
        const json_record* r = &records[i];
        const salvage_step_record* step = &t->steps[i];
        set_context("%s: salvage step %zu against vevtool", s->name, i);
        if (strcmp(r->type, "damage") == 0) {
            CHECK_EQUAL(step->step, VEV_SALVAGE_DAMAGE);
            CHECK_EQUAL(step->offset, r->offset);
            CHECK_EQUAL(step->length, r->length);
            CHECK(strcmp(step->kind_name, r->kind) == 0);
            CHECK(strcmp(step->message, r->message) == 0);
            /* Data cut short: the member before it holds only what the file has. */
            if (i > 0 && t->steps[i - 1].step == VEV_SALVAGE_MEMBER &&
                (int64_t)t->steps[i - 1].member.data_offset == step->offset)
                CHECK_EQUAL(t->steps[i - 1].member.packed_size, step->length);
        } else {
            CHECK_EQUAL(step->step, VEV_SALVAGE_MEMBER);
            CHECK_EQUAL(step->member.index, r->index);
            CHECK_EQUAL(step->member.header_offset, r->header_offset);
            CHECK_EQUAL(step->member.data_offset, r->data_offset);
            CHECK(strcmp(step->member.name, r->name) == 0);
        }
    }
}

static const char* kind_name_of(int kind)
{
    switch (kind) {
    case VEV_DAMAGE_HEADER: return "header";
    case VEV_DAMAGE_DATA: return "data";
    case VEV_DAMAGE_TRUNCATED: return "truncated";
    case VEV_DAMAGE_GARBAGE: return "garbage";
    default: return "";
    }
}

/* salvage.vev step by step: the lost main header, the members, the garbage. */
static void check_salvage_fixture(const salvage_trace* t)
{
    expected_archive e;
    const expected_member* m = e.members;
    size_t i;
    set_context("salvage.vev");
    if (!load_expected("salvage.vev", &e) || e.count != 4) {
        CHECK(!"the fixture's .expect file is there");
        return;
    }
    CHECK_STATUS(t->open_status, VEV_OK);
    CHECK_EQUAL(t->start_offset, m[0].header_offset);
    CHECK_EQUAL(t->count, 6);
    CHECK_STATUS(t->end_status, VEV_END);
    CHECK_STATUS(t->after_end, VEV_END);
    /* The steps below are addressed by fixed numbers, so they need all six. */
    if (t->count != 6)
        return;
    CHECK_EQUAL(t->steps[0].step, VEV_SALVAGE_DAMAGE);
    CHECK_EQUAL(t->steps[0].offset, 0);
    CHECK_EQUAL(t->steps[0].length, m[0].header_offset);
    CHECK_EQUAL(t->steps[0].kind, VEV_DAMAGE_HEADER);
    CHECK_EQUAL(t->steps[3].step, VEV_SALVAGE_DAMAGE);
    /* The garbage starts where the packed data of member 1 stops and reaches to the next header:
       with data at 200, 50 bytes packed and a header at 270, it is 20 bytes from 250. */
    CHECK_EQUAL(t->steps[3].offset, m[1].data_offset + m[1].packed_size);
    CHECK_EQUAL(t->steps[3].length, m[2].header_offset - (m[1].data_offset + m[1].packed_size));
    CHECK_EQUAL(t->steps[3].kind, VEV_DAMAGE_GARBAGE);
    for (i = 0; i < 4; i++) {
        /* Steps 0 and 3 are damage, so members 0, 1, 2 and 3 are steps 1, 2, 4 and 5. */
        const salvage_step_record* step = &t->steps[i < 2 ? i + 1 : i + 2];
        set_context("salvage.vev member %zu", i);
        CHECK_EQUAL(step->step, VEV_SALVAGE_MEMBER);
        CHECK_EQUAL(step->member.index, (int64_t)i);
        CHECK_EQUAL(step->member.header_offset, m[i].header_offset);
        CHECK_EQUAL(step->member.packed_size, m[i].packed_size);
        CHECK(strcmp(step->member.name, m[i].name) == 0);
        CHECK_STATUS(step->read_status, VEV_OK);
        CHECK_EQUAL(step->crc, m[i].content_crc);
    }
}

void test_salvage(void)
{
    static const char* const FILES[] = {
        "salvage.vev",  "truncated.vev",  "truncated_stored.vev", "no_end.vev", "bad_header_crc.vev",
        "bad_signature.vev", "bad_size.vev", "bad_data.vev", "methods.vev", "leading.vev", "far_leading.vev",
    };
    salvage_trace* from_path = (salvage_trace*)calloc(1, sizeof *from_path);
    salvage_trace* from_memory = (salvage_trace*)calloc(1, sizeof *from_memory);
    char why[256];
    size_t i, k;
    if (from_path == NULL || from_memory == NULL)
        abort();
    for (i = 0; i < sizeof FILES / sizeof FILES[0]; i++) {
        source s;
        if (!source_load(&s, FILES[i])) {
            CHECK(!"the fixture can be read");
            continue;
        }
        set_context("%s: salvage from a path and from memory", s.name);
        trace_salvage(&s, 0, from_path);
        trace_salvage(&s, 1, from_memory);
        CHECK_STATUS(from_path->open_status, VEV_OK);
        /* check_failed is called directly so that the report carries the difference written to why
           rather than the text of an expression. */
        if (!salvage_traces_equal(from_path, from_memory, why, sizeof why))
            check_failed(__FILE__, __LINE__, why);
        /* VEV_END also for files whose plain walk ends in an error, such as truncated.vev with
           VEV_E_READ, and for far_leading.vev, which a plain open refuses: a salvage reports
           damage as steps and goes on. */
        CHECK_STATUS(from_path->end_status, VEV_END);
        CHECK_STATUS(from_path->after_end, VEV_END);
        for (k = 0; k < from_path->count; k++)
            if (from_path->steps[k].step == VEV_SALVAGE_DAMAGE)
                CHECK(strcmp(from_path->steps[k].kind_name, kind_name_of(from_path->steps[k].kind)) == 0);
        /* The trace from memory needs no run of its own against vevtool, as it was compared with
           this one above. */
        compare_with_vevtool(&s, from_path);
        if (strcmp(FILES[i], "salvage.vev") == 0)
            check_salvage_fixture(from_path);
        source_free(&s);
    }
    free(from_path);
    free(from_memory);
}
