// libvev for the JavaScript package: flat calls that take and give numbers, so the
// worker needs no struct layouts. Offsets cross as doubles, exact up to 2^53, which
// keeps archives over 4 GiB readable without 64-bit integers in JavaScript.
#include <emscripten.h>

#include <cstdint>
#include <cstring>

#include "vev.h"

// The worker's reads: bytes at offset copied into buffer, -1 on failure.
EM_JS(double, vj_read_at, (int source, double offset, void* buffer, double count), {
    return Module.readAt(source, offset, buffer, count);
});
EM_JS(double, vj_size, (int source), {
    return Module.size(source);
});
// A member's bytes as they are decoded; nonzero stops the read.
EM_JS(int, vj_write, (int sink, const void* bytes, double count), {
    return Module.write(sink, bytes, count);
});

namespace {

// The source's number stands in for the context pointer: nothing to free.
int source_id(void* context)
{
    return static_cast<int>(reinterpret_cast<intptr_t>(context));
}

int64_t read_at(void* context, uint64_t offset, void* buffer, size_t count)
{
    return static_cast<int64_t>(
        vj_read_at(source_id(context), static_cast<double>(offset), buffer, static_cast<double>(count)));
}

int64_t source_size(void* context)
{
    return static_cast<int64_t>(vj_size(source_id(context)));
}

int write_bytes(void* context, const void* bytes, size_t count)
{
    return vj_write(static_cast<int>(reinterpret_cast<intptr_t>(context)), bytes, static_cast<double>(count));
}

// The one record a walk step fills; the worker copies it out before the next step.
vev_member current;

// A record's fields in the order the worker reads them.
void put_member(const vev_member& m, double* out)
{
    out[0] = static_cast<double>(m.index);
    out[1] = static_cast<double>(m.header_offset);
    out[2] = static_cast<double>(m.data_offset);
    out[3] = static_cast<double>(m.packed_size);
    out[4] = static_cast<double>(m.original_size);
    out[5] = static_cast<double>(m.crc32);
    out[6] = static_cast<double>(m.method);
    out[7] = static_cast<double>(m.file_type);
    out[8] = static_cast<double>(m.text);
    out[9] = static_cast<double>(m.dos_time);
    out[10] = static_cast<double>(m.attributes);
    out[11] = static_cast<double>(m.origin_system);
    out[12] = static_cast<double>(m.flags);
    out[13] = static_cast<double>(m.continued);
    out[14] = static_cast<double>(m.continuation_offset);
    out[15] = static_cast<double>(m.entry_name_pos);
    out[16] = static_cast<double>(m.archiver_version);
    out[17] = static_cast<double>(m.min_extract_version);
    out[18] = static_cast<double>(m.supported);
    out[19] = static_cast<double>(reinterpret_cast<uintptr_t>(m.name));
    out[20] = static_cast<double>(m.name_size);
    out[21] = static_cast<double>(reinterpret_cast<uintptr_t>(m.comment));
    out[22] = static_cast<double>(m.comment_size);
}

}  // namespace

extern "C" {

// A handle over the worker's source; *status gets the open's status.
EMSCRIPTEN_KEEPALIVE vev_archive* vj_open(int source, int* status)
{
    vev_archive* archive = nullptr;
    *status = vev_open_callbacks(read_at, source_size, reinterpret_cast<void*>(static_cast<intptr_t>(source)), &archive);
    return archive;
}

// The C API salvages from memory only: the bytes stay the worker's until close.
EMSCRIPTEN_KEEPALIVE vev_archive* vj_salvage_open(const void* data, double size, int* status)
{
    vev_archive* archive = nullptr;
    *status = vev_salvage_open_memory(data, static_cast<size_t>(size), &archive);
    return archive;
}

EMSCRIPTEN_KEEPALIVE int vj_info(vev_archive* archive, double* out)
{
    vev_archive_info info;
    const int status = vev_archive_get_info(archive, &info);
    if (status != VEV_OK)
        return status;
    out[0] = static_cast<double>(info.start_offset);
    out[1] = static_cast<double>(info.end_offset);
    out[2] = static_cast<double>(info.file_size);
    out[3] = static_cast<double>(reinterpret_cast<uintptr_t>(info.name));
    out[4] = static_cast<double>(info.name_size);
    out[5] = static_cast<double>(reinterpret_cast<uintptr_t>(info.comment));
    out[6] = static_cast<double>(info.comment_size);
    out[7] = static_cast<double>(info.dos_time);
    out[8] = static_cast<double>(info.origin_system);
    out[9] = static_cast<double>(info.flags);
    out[10] = static_cast<double>(info.archiver_version);
    out[11] = static_cast<double>(info.min_extract_version);
    return VEV_OK;
}

EMSCRIPTEN_KEEPALIVE int vj_next(vev_archive* archive, double* out)
{
    const int status = vev_next_member(archive, &current);
    if (status == VEV_OK)
        put_member(current, out);
    return status;
}

// out[0] is the step; a member's fields follow it, or a damage's offset, length,
// kind and the addresses of its two static texts.
EMSCRIPTEN_KEEPALIVE int vj_salvage_next(vev_archive* archive, double* out)
{
    int step = 0;
    vev_damage damage;
    const int status = vev_salvage_next(archive, &step, &current, &damage);
    if (status != VEV_OK)
        return status;
    out[0] = step;
    if (step == VEV_SALVAGE_MEMBER) {
        put_member(current, out + 1);
    } else {
        out[1] = static_cast<double>(damage.offset);
        out[2] = static_cast<double>(damage.length);
        out[3] = static_cast<double>(damage.kind);
        out[4] = static_cast<double>(reinterpret_cast<uintptr_t>(damage.kind_name));
        out[5] = static_cast<double>(reinterpret_cast<uintptr_t>(damage.message));
    }
    return VEV_OK;
}

// Reads (sink > 0: every byte to the worker's sink) or tests (sink 0) a member that
// the worker kept: index, header offset, data offset, packed and original size,
// CRC-32, method and DOS time, with its stored name. The C API checks them against
// the header it reads again, so a wrong record is refused, never misread.
EMSCRIPTEN_KEEPALIVE int vj_read(vev_archive* archive, const double* in, const char* name, double name_size,
                                 int sink)
{
    vev_member m = {};
    if (name_size >= sizeof m.name)
        return VEV_E_ARGUMENT;
    m.index = static_cast<int64_t>(in[0]);
    m.header_offset = static_cast<uint64_t>(in[1]);
    m.data_offset = static_cast<uint64_t>(in[2]);
    m.packed_size = static_cast<uint32_t>(in[3]);
    m.original_size = static_cast<uint32_t>(in[4]);
    m.crc32 = static_cast<uint32_t>(in[5]);
    m.method = static_cast<uint16_t>(in[6]);
    m.dos_time = static_cast<uint32_t>(in[7]);
    m.name_size = static_cast<size_t>(name_size);
    std::memcpy(m.name, name, m.name_size);
    if (sink == 0)
        return vev_test_member(archive, &m);
    return vev_read_member(archive, &m, write_bytes, reinterpret_cast<void*>(static_cast<intptr_t>(sink)));
}

}  // extern "C"
