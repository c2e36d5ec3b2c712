// The C API over the input as an archive in memory: the walk, each member read into
// a buffer of its size and one byte short, tested, and read through a callback that
// refuses the bytes at a point the input chooses; then the salvage walk over the
// same bytes, reading its members too. Statuses must be the header's; the reads of
// one member must agree, whatever was decoded before them; VEV_OK means exactly
// original_size bytes, and no callback may see more.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "vev.h"

namespace {

// Headers may claim gigabytes; the target bounds its own work.
constexpr uint32_t MAX_DECODED = 1u << 20;
constexpr int MAX_MEMBERS = 64;
constexpr int MAX_SALVAGE_STEPS = 256;

bool known_status(int status)
{
    return status >= VEV_E_UNREADABLE && status <= VEV_END;
}

// Says which check failed: a fuzzer's stack trace does not always.
[[noreturn]] void failed(int line)
{
    std::fprintf(stderr, "fuzz_api.cpp:%d: check failed\n", line);
    std::abort();
}
#define REQUIRE(condition) ((condition) ? (void)0 : failed(__LINE__))

struct Refusing {
    uint64_t given = 0;
    uint64_t calls = 0;
    uint64_t refuse_at = 0;   // 0: never
    uint32_t limit = 0;       // the member's original size
    bool refused = false;
};

int refusing_write(void* context, const void* bytes, size_t count)
{
    Refusing* r = static_cast<Refusing*>(context);
    REQUIRE(bytes != nullptr || count == 0);
    r->calls++;
    r->given += count;
    REQUIRE(r->given <= r->limit);
    if (r->refuse_at != 0 && r->calls >= r->refuse_at) {
        r->refused = true;
        return 1;
    }
    return 0;
}

// Every way to read one member, each against the others. A salvage walk's member
// may be cut short: then a CRC error need not come with every byte.
void read_member(vev_archive* archive, const vev_member& m, bool whole, uint64_t refuse_at,
                 std::vector<uint8_t>& buffer)
{
    if (m.original_size > MAX_DECODED)
        return;
    const int tested = vev_test_member(archive, &m);
    REQUIRE(known_status(tested) && tested != VEV_END);
    REQUIRE(m.supported || tested == VEV_E_UNSUPPORTED);

    buffer.assign(static_cast<size_t>(m.original_size) + 1, 0);
    size_t written = 0;
    const int into_buffer = vev_read_member_to_buffer(archive, &m, buffer.data(), m.original_size, &written);
    REQUIRE(into_buffer == tested);
    REQUIRE(written <= m.original_size);
    if (tested == VEV_OK || (whole && tested == VEV_E_CRC))
        REQUIRE(written == m.original_size);
    if (m.supported && m.original_size > 0) {
        written = 1;
        REQUIRE(vev_read_member_to_buffer(archive, &m, buffer.data(), m.original_size - 1, &written) ==
                    VEV_E_BUFFER_TOO_SMALL &&
                written == 0);
    }

    Refusing r;
    r.refuse_at = refuse_at;
    r.limit = m.original_size;
    const int through_callback = vev_read_member(archive, &m, refusing_write, &r);
    REQUIRE(r.refused ? through_callback == VEV_E_WRITE : through_callback == tested);
}

// The call at which write callbacks refuse (0: none), from the input's last byte, so
// that mutation reaches it without a format of its own.
uint64_t refusal_point(const uint8_t* data, size_t size)
{
    return size > 0 ? data[size - 1] % 5 : 0;
}

// vev_open_memory or vev_salvage_open_memory: the handle, held to the status; null
// after a failure.
vev_archive* open_checked(int (*open)(const void*, size_t, vev_archive**), const uint8_t* data, size_t size)
{
    vev_archive* archive = nullptr;
    const int status = open(data, size, &archive);
    REQUIRE(known_status(status) && (status == VEV_OK) == (archive != nullptr));
    return archive;
}

void plain_walk(const uint8_t* data, size_t size, std::vector<uint8_t>& buffer)
{
    vev_archive* archive = open_checked(vev_open_memory, data, size);
    if (archive == nullptr)
        return;
    vev_archive_info info;
    REQUIRE(vev_archive_get_info(archive, &info) == VEV_OK);
    REQUIRE(info.file_size == static_cast<int64_t>(size) && info.start_offset < size && info.end_offset == -1);
    REQUIRE(info.name != nullptr && info.name[info.name_size] == '\0');

    vev_member m;
    int status = VEV_OK;
    int64_t last_header = -1;
    for (int i = 0; i < MAX_MEMBERS && (status = vev_next_member(archive, &m)) == VEV_OK; i++) {
        REQUIRE(m.index == i && static_cast<int64_t>(m.header_offset) > last_header);
        REQUIRE(m.name_size < sizeof m.name && m.name[m.name_size] == '\0');
        REQUIRE(m.comment_size < sizeof m.comment && m.comment[m.comment_size] == '\0');
        last_header = static_cast<int64_t>(m.header_offset);
        read_member(archive, m, true, refusal_point(data, size), buffer);
    }
    REQUIRE(known_status(status));
    if (status == VEV_END) {
        REQUIRE(vev_next_member(archive, &m) == VEV_END);
        REQUIRE(vev_archive_get_info(archive, &info) == VEV_OK && info.end_offset > 0 &&
                info.end_offset <= static_cast<int64_t>(size));
    } else if (status < 0) {
        REQUIRE(vev_next_member(archive, &m) == VEV_E_UNREADABLE);
    }
    REQUIRE(vev_rewind(archive) == VEV_OK);
    const int again = vev_next_member(archive, &m);
    REQUIRE(known_status(again));
    vev_close(archive);
}

void salvage_walk(const uint8_t* data, size_t size, std::vector<uint8_t>& buffer)
{
    vev_archive* archive = open_checked(vev_salvage_open_memory, data, size);
    if (archive == nullptr)
        return;
    int step = 0, status = VEV_OK, members = 0;
    vev_member m;
    vev_damage d;
    int64_t last_header = -1;
    for (int i = 0; i < MAX_SALVAGE_STEPS && (status = vev_salvage_next(archive, &step, &m, &d)) == VEV_OK; i++) {
        if (step == VEV_SALVAGE_DAMAGE) {
            REQUIRE(d.kind >= VEV_DAMAGE_HEADER && d.kind <= VEV_DAMAGE_GARBAGE);
            REQUIRE(d.kind_name != nullptr && d.message != nullptr);
            REQUIRE(d.offset >= 0 && d.length >= 0 && d.offset + d.length <= static_cast<int64_t>(size));
            continue;
        }
        REQUIRE(step == VEV_SALVAGE_MEMBER);
        REQUIRE(static_cast<int64_t>(m.header_offset) > last_header && m.data_offset <= size &&
                m.data_offset + m.packed_size <= size);
        last_header = static_cast<int64_t>(m.header_offset);
        if (members++ < MAX_MEMBERS)
            read_member(archive, m, false, refusal_point(data, size), buffer);
    }
    REQUIRE(known_status(status));
    vev_close(archive);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // vev_open_memory wants bytes even when there are none.
    static const uint8_t nothing = 0;
    if (size == 0)
        data = &nothing;
    std::vector<uint8_t> buffer;
    plain_walk(data, size, buffer);
    salvage_walk(data, size, buffer);
    return 0;
}
