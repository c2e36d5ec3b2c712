/*
 * Opens a fixture loaded by source_load in one of six ways, runs the vev calls over it and
 * flattens the outcome into plain structs that can be compared after the archive is closed.
 * trace_walk and trace_salvage zero their trace, stop early when the open fails, and otherwise
 * copy out what they see before vev_close. Member data passes through count_bytes, which keeps a
 * running CRC instead of the bytes. The comparers return at the first mismatch and check the
 * counts before the entries, so one index serves both arrays.
 */
#include "walk_trace.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* The table follows the order of source_kind, so a new kind needs its text at the same position
   here. */
const char* source_name(source_kind kind)
{
    static const char* const names[SOURCE_KINDS] = {"path", "mapped path", "fd", "mapped fd", "memory", "callbacks"};
    return kind < SOURCE_KINDS ? names[kind] : "?";
}

/* Needs both the bytes and the descriptor, since source_open may be asked for either. A failed
   load has already released whatever it got. */
int source_load(source* s, const char* fixture)
{
    memset(s, 0, sizeof *s);
    snprintf(s->name, sizeof s->name, "%s", fixture);
    fixture_path(s->path, fixture);
    s->bytes = read_whole_file(s->path, &s->size);
    /* Assigned before the check even when the read failed: the memset left fd at 0, a valid
       descriptor number, which source_free would close if it ran any earlier. */
    s->fd = open(s->path, O_RDONLY);
    if (s->bytes == NULL || s->fd < 0) {
        source_free(s);
        return 0;
    }
    return 1;
}

/* Leaves bytes NULL and fd -1, so a second call does nothing. */
void source_free(source* s)
{
    free(s->bytes);
    s->bytes = NULL;
    if (s->fd >= 0)
        close(s->fd);
    s->fd = -1;
}

/* Acts as a positioned read: short near the end, 0 at or past it, -1 for an injected failure. With
   size 10, offset 8 and count 5 it copies two bytes and returns 2. */
int64_t memory_read_at(void* context, uint64_t offset, void* buffer, size_t count)
{
    memory_reader* r = (memory_reader*)context;
    r->calls++;
    /* The counter was raised just above, so the first call is number 1. With fail_from 3, calls 1
       and 2 pass; then fail_once fails call 3 alone, while without it call 3 and every later one
       fail. */
    if (r->fail_from > 0 && (r->fail_once ? r->calls == r->fail_from : r->calls >= r->fail_from))
        return -1;
    if (offset >= r->size)
        return 0;
    /* Subtracting avoids the wrap that offset + count could have; the check above makes the
       difference at least 1. */
    if (count > r->size - offset)
        count = (size_t)(r->size - offset);
    memcpy(buffer, r->bytes + offset, count);
    return (int64_t)count;
}

/* Separate from fail_from: asking for the size is not counted as a call and cannot trip a read
   failure. */
int64_t memory_size(void* context)
{
    const memory_reader* r = (const memory_reader*)context;
    return r->size_fails ? -1 : (int64_t)r->size;
}

int source_open(const source* s, source_kind kind, memory_reader* reader, vev_archive** archive)
{
    switch (kind) {
    case FROM_PATH: return vev_open_path(s->path, 0, archive);
    case FROM_PATH_MAPPED: return vev_open_path(s->path, VEV_OPEN_MAPPED, archive);
    case FROM_FD: return vev_open_fd(s->fd, 0, archive);
    case FROM_FD_MAPPED: return vev_open_fd(s->fd, VEV_OPEN_MAPPED, archive);
    case FROM_MEMORY: return vev_open_memory(s->bytes, s->size, archive);
    default:
        /* This clears the failure settings too, so an open made here starts with none injected,
           whatever the caller had put in reader. */
        memset(reader, 0, sizeof *reader);
        reader->bytes = s->bytes;
        reader->size = s->size;
        return vev_open_callbacks(memory_read_at, memory_size, reader, archive);
    }
}

/* A nonzero return refuses the block. The counter rises before the test, so refuse_at_call 1
   refuses the very first block; a refused block adds to calls but not to count or crc. */
int count_bytes(void* context, const void* bytes, size_t count)
{
    byte_count* c = (byte_count*)context;
    c->calls++;
    if (c->refuse_at_call != 0 && c->calls >= c->refuse_at_call)
        return 1;
    c->count += count;
    /* Carries on from the previous block's CRC; a zeroed byte_count thus starts from the same 0
       that read_every_way gives for the whole buffer. */
    c->crc = crc32_update(c->crc, bytes, count);
    return 0;
}

/* Each of the three calls has its own status, so a failure in one does not keep the others from
   running. Sets every field of result except member, which trace_walk fills first and passes in as
   the member to read. */
void read_every_way(vev_archive* archive, const vev_member* member, member_result* result)
{
    /* Asks for at least one byte because malloc(0) may return NULL, which would pass for a lack of
       memory on an empty member. */
    unsigned char* buffer = (unsigned char*)malloc(member->original_size > 0 ? member->original_size : 1);
    result->test_status = vev_test_member(archive, member);
    memset(&result->read, 0, sizeof result->read);
    result->read_status = vev_read_member(archive, member, count_bytes, &result->read);
    result->buffer_written = 0;
    result->buffer_crc = 0;
    if (buffer == NULL) {
        result->buffer_status = VEV_E_NO_MEMORY;   /* the test's own lack, shown as a difference */
        return;
    }
    result->buffer_status =
        vev_read_member_to_buffer(archive, member, buffer, member->original_size, &result->buffer_written);
    /* A reported length above the buffer's size leaves the CRC at 0 instead of reading past the
       allocation. */
    if (result->buffer_written <= member->original_size)
        result->buffer_crc = crc32_update(0, buffer, result->buffer_written);
    free(buffer);
}

/* A text that does not fit with its terminator becomes empty, not cut: with capacity 600, 599
   bytes are kept whole and 600 give "". */
static void copy_text(char* to, size_t capacity, const char* text, size_t size)
{
    if (text == NULL || size >= capacity)
        size = 0;
    if (size > 0)
        memcpy(to, text, size);
    to[size] = '\0';
}

void trace_walk(const source* s, source_kind kind, int late, walk_trace* trace)
{
    /* Local, yet it lives long enough for the callbacks, as vev_close runs before the return. */
    memory_reader reader;
    vev_archive* archive = NULL;
    vev_member member;
    vev_archive_info info;
    size_t i;
    int status;
    memset(trace, 0, sizeof *trace);
    trace->open_status = source_open(s, kind, &reader, &archive);
    if (trace->open_status != VEV_OK)
        return;
    vev_archive_get_info(archive, &trace->info);
    copy_text(trace->archive_name, sizeof trace->archive_name, trace->info.name, trace->info.name_size);
    copy_text(trace->archive_comment, sizeof trace->archive_comment, trace->info.comment, trace->info.comment_size);
    /* The trace outlives the archive, so it keeps only its own copies of the texts. */
    trace->info.name = NULL;
    trace->info.comment = NULL;
    /* The member is fetched before the room is checked: with a full trace one more is taken and
       dropped, and end_status is then VEV_OK. */
    while ((status = vev_next_member(archive, &member)) == VEV_OK && trace->count < MAX_MEMBERS) {
        member_result* r = &trace->members[trace->count++];
        r->member = member;
        if (!late)
            read_every_way(archive, &r->member, r);
    }
    trace->end_status = status;
    for (i = 0; i < 3; i++)
        trace->after_end[i] = vev_next_member(archive, &member);
    /* The test lowers i after comparing it, so a count of 3 visits 2, 1, 0. Without late the loop
       ends at once. */
    for (i = trace->count; late && i-- > 0;)
        read_every_way(archive, &trace->members[i].member, &trace->members[i]);
    /* Asked into a second record so that trace->info keeps the values from the open; -2 marks a
       failed query. */
    trace->end_offset_after = vev_archive_get_info(archive, &info) == VEV_OK ? info.end_offset : -2;
    vev_close(archive);
}

int members_equal(const vev_member* a, const vev_member* b, char* why, size_t why_size)
{
/* Returns from the enclosing function on a mismatch. The casts serve only the printing; the
   comparison uses the fields' own types. */
#define SAME(field)                                                                                       \
    if (a->field != b->field) {                                                                           \
        snprintf(why, why_size, "member %lld: " #field " %lld against %lld", (long long)a->index,         \
                 (long long)a->field, (long long)b->field);                                               \
        return 0;                                                                                         \
    }
    SAME(index)
    SAME(header_offset)
    SAME(data_offset)
    SAME(packed_size)
    SAME(original_size)
    SAME(crc32)
    SAME(method)
    SAME(file_type)
    SAME(text)
    SAME(dos_time)
    SAME(attributes)
    SAME(origin_system)
    SAME(flags)
    SAME(continued)
    SAME(continuation_offset)
    SAME(entry_name_pos)
    SAME(archiver_version)
    SAME(min_extract_version)
    SAME(supported)
    SAME(name_size)
    SAME(comment_size)
#undef SAME
    if (a->name_size >= sizeof a->name || memcmp(a->name, b->name, a->name_size + 1) != 0 ||
        a->comment_size >= sizeof a->comment || memcmp(a->comment, b->comment, a->comment_size + 1) != 0) {
        /* The sizes are already known to be equal, so those of a serve both. The + 1 takes in the
           terminator, and a size that fills its array counts as a difference even when both sides
           agree. */
        snprintf(why, why_size, "member %lld: name or comment", (long long)a->index);
        return 0;
    }
    return 1;
}

int traces_equal(const walk_trace* a, const walk_trace* b, char* why, size_t why_size)
{
    size_t i;
/* Takes expressions and a label, unlike the macro above, and stays defined for
   salvage_traces_equal. */
#define SAME(what, x, y)                                                                            \
    if ((x) != (y)) {                                                                               \
        snprintf(why, why_size, "%s: %lld against %lld", what, (long long)(x), (long long)(y));     \
        return 0;                                                                                   \
    }
    SAME("open status", a->open_status, b->open_status)
    SAME("start offset", a->info.start_offset, b->info.start_offset)
    SAME("end offset at the open", a->info.end_offset, b->info.end_offset)
    SAME("file size", a->info.file_size, b->info.file_size)
    SAME("archive time", a->info.dos_time, b->info.dos_time)
    SAME("archive system", a->info.origin_system, b->info.origin_system)
    SAME("archive flags", a->info.flags, b->info.flags)
    SAME("archiver version", a->info.archiver_version, b->info.archiver_version)
    SAME("extract version", a->info.min_extract_version, b->info.min_extract_version)
    SAME("end offset after the walk", a->end_offset_after, b->end_offset_after)
    SAME("members", a->count, b->count)
    SAME("end status", a->end_status, b->end_status)
    for (i = 0; i < 3; i++)
        SAME("status after the end", a->after_end[i], b->after_end[i])
    if (strcmp(a->archive_name, b->archive_name) != 0 || strcmp(a->archive_comment, b->archive_comment) != 0) {
        snprintf(why, why_size, "archive name or comment");
        return 0;
    }
    for (i = 0; i < a->count; i++) {
        /* The number of write callbacks in read.calls is not compared, so sources may deliver the
           same bytes in different blocks. */
        const member_result *x = &a->members[i], *y = &b->members[i];
        if (!members_equal(&x->member, &y->member, why, why_size))
            return 0;
        SAME("test status", x->test_status, y->test_status)
        SAME("read status", x->read_status, y->read_status)
        SAME("bytes read", x->read.count, y->read.count)
        SAME("CRC-32 of the bytes read", x->read.crc, y->read.crc)
        SAME("buffer status", x->buffer_status, y->buffer_status)
        SAME("bytes in the buffer", x->buffer_written, y->buffer_written)
        SAME("CRC-32 of the buffer", x->buffer_crc, y->buffer_crc)
    }
    return 1;
}

void trace_salvage(const source* s, int memory, salvage_trace* trace)
{
    vev_archive* archive = NULL;
    vev_archive_info info;
    salvage_step_record record;
    vev_damage damage;
    int status;
    memset(trace, 0, sizeof *trace);
    trace->open_status =
        memory ? vev_salvage_open_memory(s->bytes, s->size, &archive) : vev_salvage_open_path(s->path, &archive);
    if (trace->open_status != VEV_OK)
        return;
    if (vev_archive_get_info(archive, &info) == VEV_OK)
        trace->start_offset = info.start_offset;
    for (;;) {
        byte_count bytes;
        memset(&record, 0, sizeof record);
        status = vev_salvage_next(archive, &record.step, &record.member, &damage);
        /* As in trace_walk, a step fetched when the array is full is dropped and leaves end_status
           at VEV_OK. */
        if (status != VEV_OK || trace->count == MAX_SALVAGE_STEPS)
            break;
        if (record.step == VEV_SALVAGE_MEMBER) {
            /* The zeros also set refuse_at_call to 0, so the read is never refused. */
            memset(&bytes, 0, sizeof bytes);
            record.read_status = vev_read_member(archive, &record.member, count_bytes, &bytes);
            record.crc = bytes.crc;
        } else {
            /* Drops whatever the call left in member, so a damage record carries only damage
               fields. The texts are cut to 15 and 127 characters by their arrays. */
            memset(&record.member, 0, sizeof record.member);
            record.offset = damage.offset;
            record.length = damage.length;
            record.kind = damage.kind;
            snprintf(record.kind_name, sizeof record.kind_name, "%s", damage.kind_name ? damage.kind_name : "(null)");
            snprintf(record.message, sizeof record.message, "%s", damage.message ? damage.message : "(null)");
        }
        trace->steps[trace->count++] = record;
    }
    trace->end_status = status;
    trace->after_end = vev_salvage_next(archive, &record.step, &record.member, &damage);
    vev_close(archive);
}

int salvage_traces_equal(const salvage_trace* a, const salvage_trace* b, char* why, size_t why_size)
{
    size_t i;
    SAME("open status", a->open_status, b->open_status)
    SAME("start offset", a->start_offset, b->start_offset)
    SAME("steps", a->count, b->count)
    SAME("end status", a->end_status, b->end_status)
    SAME("status after the end", a->after_end, b->after_end)
    for (i = 0; i < a->count; i++) {
        const salvage_step_record *x = &a->steps[i], *y = &b->steps[i];
        /* Once the steps are known to be equal, the one in x decides for both which fields have a
           meaning. */
        SAME("step", x->step, y->step)
        if (x->step == VEV_SALVAGE_MEMBER) {
            if (!members_equal(&x->member, &y->member, why, why_size))
                return 0;
            SAME("read status", x->read_status, y->read_status)
            SAME("CRC-32 of the bytes", x->crc, y->crc)
        } else {
            SAME("damage offset", x->offset, y->offset)
            SAME("damage length", x->length, y->length)
            SAME("damage kind", x->kind, y->kind)
            if (strcmp(x->kind_name, y->kind_name) != 0 || strcmp(x->message, y->message) != 0) {
                snprintf(why, why_size, "damage %zu: \"%s\" \"%s\" against \"%s\" \"%s\"", i, x->kind_name,
                         x->message, y->kind_name, y->message);
                return 0;
            }
        }
    }
#undef SAME
    return 1;
}
