/*
 * Makes new fuzz inputs out of archives. mutate_archive parses the input into an ArchiveModel,
 * lets mutate_model change it once, writes it back and copies it over the input; what does not
 * parse, or comes out larger than max_size, goes to the plain byte hook. mutate_model picks a
 * header and one kind of change, and the helpers edit the model in place. The random generator is
 * passed down by reference, so adding or dropping a draw changes what a seed leads to from there
 * on. cross_archives joins two parsed archives without changing any header.
 */
#include "archive_mutator.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <random>
#include <string>

#include "archive/vev_format.h"
#include "archive_mutator.h"

namespace fuzzing {

namespace {

using Rng = std::minstd_rand;

constexpr size_t MAX_TEXT_GROWTH = 700;   // a name may grow past the 511 the program keeps
constexpr size_t MAX_DATA_GROWTH = 4096;
constexpr uint32_t DECODE_FOR_CRC_LIMIT = 1u << 18;   // larger members keep their CRC

size_t pick(Rng& rng, size_t n)
{
    // With n of 0 there is nothing to choose: 0 comes back without a draw, and without a division
    // by zero.
    return n == 0 ? 0 : rng() % n;
}

bool one_in(Rng& rng, size_t n)
{
    return pick(rng, n) == 0;
}

Bytes text_bytes(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// Names the extraction treats specially: paths out of the folder, deep, empty,
// over-long, with parity bits, the archive's own name.
Bytes interesting_name(Rng& rng)
{
    static const char* const NAMES[] = {
        "", "a", "A", "../a", "/a", "a/../b", "..", ".", "a/", "/", "a//b", "a/./b", "dir/file", "DIR/FILE",
        "a/b/c/d/e/f", "A.vev", "../A.vev", "X.vev", "out", "../outside/keep", "part", "f.txt", "a\\b",
    };
    constexpr size_t COUNT = sizeof NAMES / sizeof NAMES[0];
    // The last four choices stand for the long names: with 23 entries in NAMES, 23 to 26 become 0
    // to 3 in LONG_SIZES.
    size_t choice = pick(rng, COUNT + 4);
    if (choice < COUNT)
        return text_bytes(NAMES[choice]);
    static const size_t LONG_SIZES[] = {510, 511, 512, 600};
    size_t length = LONG_SIZES[choice - COUNT];
    Bytes name(length, 'n');
    // Slashes at 8, 17, 26 and so on split the name into parts of at most eight letters.
    for (size_t i = 8; i < length; i += 9)
        name[i] = '/';
    if (one_in(rng, 2))
        name[pick(rng, length)] = 0xE9;
    return name;
}

Bytes interesting_comment(Rng& rng)
{
    static const size_t SIZES[] = {0, 1, 2046, 2047, 2048, 2200};
    Bytes comment(SIZES[pick(rng, 6)], 'c');
    // An empty comment has no byte to replace.
    if (!comment.empty() && one_in(rng, 2))
        comment[pick(rng, comment.size())] = 0xC1;
    return comment;
}

ArchiveHeader& pick_header(ArchiveModel& archive, Rng& rng)
{
    // The main header gets one pick in eight, or every pick when there are no members. A reference
    // into archive.members may dangle once that vector grows or loses an entry.
    if (archive.members.empty() || one_in(rng, 8))
        return archive.main;
    return archive.members[pick(rng, archive.members.size())];
}

// Keeps a grown body inside the limit the program accepts.
void cap_body(Bytes& body)
{
    // The cut takes the end of the body, which can include the zero that closes the comment or the
    // name.
    if (body.size() > MAX_HEADER_SIZE)
        body.resize(MAX_HEADER_SIZE);
}

uint32_t field_max(HeaderField field)
{
    // Width 4 is handled apart because shifting a 32-bit value by 32 is undefined. Width 2 gives
    // 65536 - 1 = 65535.
    return field.width == 4 ? 0xFFFFFFFFu : (1u << (8 * field.width)) - 1;
}

// A value at an edge of the field's range or of what the header around it holds.
uint32_t edge_value(const ArchiveHeader& header, HeaderField field, Rng& rng)
{
    const uint32_t max = field_max(field);
    const uint32_t current = get_field(header.body, field);
    const uint32_t data_size = static_cast<uint32_t>(header.data.size());
    const BodyTexts texts = body_texts(header.body);
    // add does not check the bound: the nine general values and at most six for one field make 15,
    // within the 24.
    uint32_t values[24];
    size_t count = 0;
    auto add = [&](std::initializer_list<uint32_t> more) {
        for (uint32_t v : more)
            values[count++] = v;
    };
    // Unsigned arithmetic wraps: a current of 0 makes current - 1 the largest value, cut to the
    // field's width at the end.
    add({0, 1, max, max - 1, max / 2, max / 2 + 1, current + 1, current - 1, static_cast<uint32_t>(rng())});
    // The offset is enough to tell the fields apart, as no two of them share one.
    if (field.offset == FIELD_PACKED_SIZE.offset)
        add({data_size, data_size + 1, data_size - 1, data_size + 1000});
    if (field.offset == FIELD_ORIGINAL_SIZE.offset) {
        // Claims of megabytes make every descendant input decode that much, and the
        // corpus slow; they come only now and then.
        static const uint32_t LARGE[] = {0xFFFFFFFFu, 0xFFFFFFFEu, 1u << 31, (1u << 31) - 1,
                                         FUZZ_DECODED_SIZE_LIMIT, FUZZ_DECODED_SIZE_LIMIT + 1};
        if (one_in(rng, 8))
            return LARGE[pick(rng, sizeof LARGE / sizeof LARGE[0])];
        // Drops the general values, of which max and max / 2 would claim gigabytes.
        count = 0;
        add({0, 1, current + 1, current - 1, current * 2, current / 2, data_size, data_size * 8,
             static_cast<uint32_t>(rng() % 65536)});
    }
    // Values around the two ends of the numeric fields, 30 and 34, and around the body's own end,
    // where no room is left for a name.
    if (field.offset == FIELD_FIXED_PART_SIZE.offset)
        add({29, 30, 33, 34, static_cast<uint32_t>(header.body.size()),
                                     static_cast<uint32_t>(header.body.size() - 1)});
    if (field.offset == FIELD_METHOD.offset)
        add({2, 3, 4, 5});
    if (field.offset == FIELD_FILE_TYPE.offset)
        add({2, 3, 4});
    if (field.offset == FIELD_MIN_EXTRACT_VERSION.offset)
        add({3, 4});
    if (field.offset == FIELD_ORIGIN_SYSTEM.offset)
        add({2, 3});
    if (field.offset == FIELD_FLAGS.offset)
        add({current ^ (1u << pick(rng, 8)), 0x04, 0x10, 0x20});
    if (field.offset == FIELD_ENTRY_NAME_POS.offset) {
        const uint32_t length = static_cast<uint32_t>(texts.name.size());
        // For "dir/file" these are 8, 9 and 7: at the end of the name, past it, and on its last
        // letter. An empty name makes length - 1 wrap to 65535 in this field.
        add({length, length + 1, length - 1, 511, 512});
    }
    if (field.offset == FIELD_MODE.offset)
        add({0x01, 0x10, 0x20, 0x21});
    if (field.offset == FIELD_MODIFIED_TIME.offset)   // month 0, month 13, day 0, second 60
        add({0x2A0320A3, 0x2BA320A3, 0x2A4020A3, 0x2A43201E, 0x00210000});
    if (field.offset == FIELD_CONTINUATION_OFFSET.offset)
        add({data_size, 0x80000000u, 0x7FFFFFFFu});
    // The mask keeps the value inside the field: 255 + 1 in a one-byte field becomes 0.
    return values[pick(rng, count)] & max;
}

void mutate_field(ArchiveHeader& header, Rng& rng)
{
    static const HeaderField FIELDS[] = {
        FIELD_FIXED_PART_SIZE, FIELD_ARCHIVER_VERSION, FIELD_MIN_EXTRACT_VERSION, FIELD_ORIGIN_SYSTEM,
        FIELD_FLAGS,           FIELD_METHOD,           FIELD_FILE_TYPE,           FIELD_MODIFIED_TIME,
        FIELD_PACKED_SIZE,     FIELD_ORIGINAL_SIZE,    FIELD_MEMBER_CRC,          FIELD_ENTRY_NAME_POS,
        FIELD_MODE,            FIELD_CONTINUATION_OFFSET,
    };
    HeaderField field = FIELDS[pick(rng, sizeof FIELDS / sizeof FIELDS[0])];
    // The continuation offset is set whether or not the flag is: in a body whose fixed part is 30
    // bytes it overwrites the first bytes of the name. A body too short for the chosen field grows
    // to hold it.
    set_field(header.body, field, edge_value(header, field, rng));
}

// The offset field of a continued header, put in front of the name (which moves back).
void insert_continuation_field(Bytes& body, uint32_t offset)
{
    uint8_t field[CONTINUATION_FIELD_SIZE];
    for (size_t i = 0; i < CONTINUATION_FIELD_SIZE; i++)
        field[i] = static_cast<uint8_t>(offset >> (8 * i));
    // The body must hold at least 30 bytes here, or the insert position lies past its end.
    // toggle_continued checks this, and stored_member builds its body that long.
    body.insert(body.begin() + NUMERIC_FIELDS_END, field, field + CONTINUATION_FIELD_SIZE);
    // The name starts where the first byte says, so that byte moves along, from 30 to 34. It holds
    // no more than 255, where a start of 252 or more ends up.
    body[0] = static_cast<uint8_t>(std::min<size_t>(body[0] + CONTINUATION_FIELD_SIZE, 255));
    cap_body(body);
}

// Sets or clears the continued flag and moves the name to make room for the offset
// field, as a writer would, so that the name stays readable.
void toggle_continued(ArchiveModel& archive, ArchiveHeader& header, Rng& rng)
{
    Bytes& body = header.body;
    // set_field grows a shorter body as far as the flags, so body[0] can be read below even if the
    // body was empty.
    set_field(body, FIELD_FLAGS, get_field(body, FIELD_FLAGS) ^ FLAG_CONTINUED);
    const bool now_continued = (get_field(body, FIELD_FLAGS) & FLAG_CONTINUED) != 0;
    // Both the stated and the real length must cover the numeric fields; otherwise only the flag
    // changes.
    if (now_continued && body[0] >= NUMERIC_FIELDS_END && body.size() >= NUMERIC_FIELDS_END) {
        // The offset the file must have: the size of an earlier member, often the same name.
        uint32_t offset = static_cast<uint32_t>(header.data.size());
        if (!archive.members.empty()) {
            const ArchiveHeader& other = archive.members[pick(rng, archive.members.size())];
            offset = get_field(other.body, FIELD_ORIGINAL_SIZE);
        }
        insert_continuation_field(body, offset);
    } else if (!now_continued && body[0] >= NUMERIC_FIELDS_END + CONTINUATION_FIELD_SIZE &&
               body.size() >= NUMERIC_FIELDS_END + CONTINUATION_FIELD_SIZE) {
        // Bytes 30 to 33 go, and a name that started at 34 starts at 30 again.
        const auto at = body.begin() + NUMERIC_FIELDS_END;
        body.erase(at, at + CONTINUATION_FIELD_SIZE);
        body[0] = static_cast<uint8_t>(body[0] - CONTINUATION_FIELD_SIZE);
    }
    cap_body(body);
}

void mutate_text(Bytes& text, const MutatorHooks& hooks)
{
    const size_t old_size = text.size();
    // The hook writes in place and may grow the text, so it needs the spare room up front; the
    // next line cuts the text to the size it returns.
    text.resize(old_size + MAX_TEXT_GROWTH);
    text.resize(hooks.mutate_bytes(text.data(), old_size, text.size()));
    // A zero inside would end the text early and turn the remainder into the text after it.
    text.erase(std::remove(text.begin(), text.end(), 0), text.end());
}

void set_entry_after_last_separator(Bytes& body, const Bytes& name)
{
    auto slash = std::find(name.rbegin(), name.rend(), '/');
    // The distance from the last slash to rend is the index just after it: 4 for "dir/file", 0 for
    // a name with no slash, and the full length for "a/".
    set_field(body, FIELD_ENTRY_NAME_POS, static_cast<uint32_t>(name.rend() - slash));
}

void mutate_name(ArchiveModel& archive, ArchiveHeader& header, Rng& rng, const MutatorHooks& hooks)
{
    if (one_in(rng, 12)) {   // a name without its zero up to the largest body
        const size_t fixed = header.body.empty() ? 0 : header.body[0];
        // First the old texts are cut off, then the rest is filled with letters, so no zero is
        // left behind the fixed part. The min covers a first byte larger than the limit.
        header.body.resize(std::min<size_t>(fixed, MAX_HEADER_SIZE));
        header.body.resize(MAX_HEADER_SIZE, 'n');
        return;
    }
    BodyTexts texts = body_texts(header.body);
    switch (pick(rng, 5)) {
    case 0:
    case 1:
        texts.name = interesting_name(rng);
        break;
    case 2:   // the name of another member, for continued parts and overwrites
        if (!archive.members.empty())
            texts.name = body_texts(archive.members[pick(rng, archive.members.size())].body).name;
        break;
    case 3: {   // one more directory level in front
        // With "../a" drawn, "f" becomes "../a/f"; with the empty name drawn it becomes "/f".
        Bytes dir = interesting_name(rng);
        dir.push_back('/');
        texts.name.insert(texts.name.begin(), dir.begin(), dir.end());
        break;
    }
    default:
        mutate_text(texts.name, hooks);
        break;
    }
    texts.name.erase(std::remove(texts.name.begin(), texts.name.end(), 0), texts.name.end());
    set_body_texts(header.body, texts);
    // One time in four the old position stays and may point anywhere in the new name or past it.
    if (!one_in(rng, 4))
        set_entry_after_last_separator(header.body, texts.name);
    cap_body(header.body);
}

void mutate_comment(ArchiveHeader& header, Rng& rng, const MutatorHooks& hooks)
{
    BodyTexts texts = body_texts(header.body);
    if (one_in(rng, 2))
        texts.comment = interesting_comment(rng);
    else
        mutate_text(texts.comment, hooks);
    set_body_texts(header.body, texts);
    cap_body(header.body);
}

// Sizes and CRC made to match the data again, so that the member ends "CRC OK".
void fix_member(ArchiveHeader& member, const MutatorHooks& hooks)
{
    // Set before the decoding hook below is called, so that the hook gets a member whose packed
    // size agrees with its data.
    set_field(member.body, FIELD_PACKED_SIZE, static_cast<uint32_t>(member.data.size()));
    // Method 0 means the data is the file itself, so size and CRC follow from it directly. For
    // other methods the original size stays as claimed.
    if (get_field(member.body, FIELD_METHOD) == 0) {
        set_field(member.body, FIELD_ORIGINAL_SIZE, static_cast<uint32_t>(member.data.size()));
        set_field(member.body, FIELD_MEMBER_CRC, crc32_of(member.data));
        return;
    }
    uint32_t crc = 0;
    // The order of the tests matters: no call through a null hook, and no decoding of a member
    // that claims more than 256 KiB. When the hook fails, the stored CRC stays.
    if (hooks.decoded_crc != nullptr && get_field(member.body, FIELD_ORIGINAL_SIZE) <= DECODE_FOR_CRC_LIMIT &&
        hooks.decoded_crc(member, crc))
        set_field(member.body, FIELD_MEMBER_CRC, crc);
}

void mutate_data(ArchiveHeader& member, Rng& rng, const MutatorHooks& hooks)
{
    const size_t old_size = member.data.size();
    member.data.resize(old_size + MAX_DATA_GROWTH);
    member.data.resize(hooks.mutate_bytes(member.data.data(), old_size, member.data.size()));
    // Half of the calls repair the member in full, a quarter only its packed size, and a quarter
    // nothing.
    switch (pick(rng, 4)) {
    case 0:   // the header keeps its sizes: the next header is looked for in the wrong place
        break;
    case 1:
        set_field(member.body, FIELD_PACKED_SIZE, static_cast<uint32_t>(member.data.size()));
        break;
    default:
        fix_member(member, hooks);
        break;
    }
}

// A small stored member of this system with the given name.
ArchiveHeader stored_member(const Bytes& name, Rng& rng)
{
    ArchiveHeader member;
    // The zeros also set the method to 0, which fix_member relies on at the end.
    member.body.assign(NUMERIC_FIELDS_END, 0);
    member.body[0] = NUMERIC_FIELDS_END;
    set_field(member.body, FIELD_ARCHIVER_VERSION, 6);
    set_field(member.body, FIELD_MIN_EXTRACT_VERSION, 1);
    set_field(member.body, FIELD_ORIGIN_SYSTEM, NATIVE_SYSTEM);
    set_field(member.body, FIELD_FILE_TYPE, static_cast<uint32_t>(pick(rng, 2)));
    set_field(member.body, FIELD_MODIFIED_TIME, 0x2A4320A3);
    set_field(member.body, FIELD_MODE, 0x20);
    member.data.resize(pick(rng, 64));
    for (uint8_t& b : member.data)
        b = static_cast<uint8_t>('a' + pick(rng, 26));
    BodyTexts texts;
    texts.name = name;
    // Needs the first byte set above, since the texts are placed where it points.
    set_body_texts(member.body, texts);
    set_entry_after_last_separator(member.body, name);
    cap_body(member.body);
    // Comes after the data is filled in, as sizes and CRC are taken from it. With method 0 neither
    // hook is called, so both may be null.
    fix_member(member, MutatorHooks{nullptr, nullptr});
    return member;
}

void insert_member(ArchiveModel& archive, Rng& rng)
{
    auto& members = archive.members;
    // One more than the member count, so that the new member can also go at the end.
    const size_t at = pick(rng, members.size() + 1);
    // With members present, a fresh member, a repeat and a continued part each come about one time
    // in three.
    if (members.empty() || one_in(rng, 3)) {
        members.insert(members.begin() + static_cast<std::ptrdiff_t>(at), stored_member(interesting_name(rng), rng));
        return;
    }
    // A copy, not a reference: the inserts below may move the members in memory.
    const ArchiveHeader source = members[pick(rng, members.size())];
    if (one_in(rng, 2)) {   // a repeat: the same name written twice
        members.insert(members.begin() + static_cast<std::ptrdiff_t>(at), source);
        return;
    }
    // A continued part of the source's file, placed after it.
    ArchiveHeader part = stored_member(body_texts(source.body).name, rng);
    Bytes& body = part.body;
    set_field(body, FIELD_FLAGS, FLAG_CONTINUED);
    // A part that continues a file of 100 bytes gets the offset 100; one time in four it is one
    // off, 101 or 99.
    uint32_t offset = get_field(source.body, FIELD_ORIGINAL_SIZE);
    if (one_in(rng, 4))
        offset += one_in(rng, 2) ? 1 : -1;
    insert_continuation_field(body, offset);
    // Looks for the source by its body, since only a copy is at hand. Among members with equal
    // bodies the first one counts.
    size_t source_at = 0;
    while (source_at < members.size() && members[source_at].body != source.body)
        source_at++;
    members.insert(members.begin() + static_cast<std::ptrdiff_t>(std::min(source_at + 1, members.size())), part);
}

void mutate_extended(ArchiveHeader& header, Rng& rng, const MutatorHooks& hooks)
{
    auto& extended = header.extended;
    const size_t at = pick(rng, extended.size() + 1);
    // An empty list can only gain an entry; the other cases pick from existing ones.
    switch (extended.empty() ? 0 : pick(rng, 4)) {
    case 0: {
        // No size is 0, because a size of 0 ends the list when the archive is read. 65535 is the
        // most its two-byte size can say.
        static const size_t SIZES[] = {1, 4, 5, 64, 2600, 65535};
        Bytes added(SIZES[pick(rng, 6)], static_cast<uint8_t>(rng()));
        extended.insert(extended.begin() + static_cast<std::ptrdiff_t>(at), added);
        break;
    }
    case 1:
        extended.erase(extended.begin() + static_cast<std::ptrdiff_t>(pick(rng, extended.size())));
        break;
    case 2:
        // The inserted value lives in the same vector; std::vector's insert copes with that, even
        // when it reallocates.
        extended.insert(extended.begin() + static_cast<std::ptrdiff_t>(at), extended[pick(rng, extended.size())]);
        break;
    default: {
        Bytes& one = extended[pick(rng, extended.size())];
        const size_t old_size = one.size();
        one.resize(old_size + 64);
        // At least one byte stays, or the entry would read as the end of the list.
        one.resize(std::max<size_t>(1, hooks.mutate_bytes(one.data(), old_size, one.size())));
        break;
    }
    }
}

// Data before the archive: junk, and false signatures the locator must pass over.
void mutate_leading(ArchiveModel& archive, Rng& rng)
{
    // Apart from the clearing case, each call adds to what is there. Once the real header lies
    // beyond HEADER_SCAN_LIMIT, parse_archive no longer finds it.
    Bytes& leading = archive.leading;
    switch (pick(rng, 4)) {
    case 0:
        leading.clear();
        break;
    case 1: {   // a signature with a size over the limit
        const uint8_t false_start[] = {0x60, 0xEA, 0x29, 0x0A};
        leading.insert(leading.end(), false_start, false_start + 4);
        break;
    }
    case 2: {   // a copy of the main header with a wrong CRC
        Bytes copy = header_bytes(archive.main);
        // The CRC follows the four bytes of signature and size and the body; flipping one bit of
        // its first byte is sure to make it wrong.
        copy[4 + archive.main.body.size()] ^= 1;
        leading.insert(leading.end(), copy.begin(), copy.end());
        break;
    }
    default:
        // One to 32 copies of a single random byte.
        leading.insert(leading.end(), pick(rng, 32) + 1, static_cast<uint8_t>(rng()));
        break;
    }
}

void mutate_ending(ArchiveModel& archive, Rng& rng)
{
    switch (pick(rng, 3)) {
    case 0:
        archive.end_marker = !archive.end_marker;
        break;
    case 1:
        archive.trailing.clear();
        break;
    default:
        // The first three bytes of an end marker, one short of the four that parse_archive asks
        // for.
        archive.trailing.insert(archive.trailing.end(), {0x60, 0xEA, 0x00});
        break;
    }
}

}  // namespace

void mutate_model(ArchiveModel& archive, unsigned seed, const MutatorHooks& hooks)
{
    Rng rng(seed);
    // The cases that insert or erase members must not use header afterwards, as it may refer to an
    // entry of that vector.
    ArchiveHeader& header = pick_header(archive, rng);
    // Compared by address: the main header has no member data, so the cases that work on data do
    // something else for it.
    const bool is_member = &header != &archive.main;
    // The number of labels is the weight: a field change has 4 of 16, a name change 2, a comment
    // change 1.
    switch (pick(rng, 16)) {
    case 0:
    case 1:
    case 2:
    case 3:
        mutate_field(header, rng);
        break;
    case 4:
        toggle_continued(archive, header, rng);
        break;
    case 5:
    case 6:
        mutate_name(archive, header, rng, hooks);
        break;
    case 7:
        mutate_comment(header, rng, hooks);
        break;
    case 8:
    case 9:
        if (is_member)
            mutate_data(header, rng, hooks);
        else
            mutate_field(header, rng);
        break;
    case 10:
        if (is_member)
            fix_member(header, hooks);
        else
            mutate_leading(archive, rng);
        break;
    case 11:
        insert_member(archive, rng);
        break;
    case 12:
        if (!archive.members.empty()) {
            // Erasing needs a member to pick; an archive without any gets a new one instead.
            archive.members.erase(archive.members.begin() + static_cast<std::ptrdiff_t>(pick(rng, archive.members.size())));
        } else {
            insert_member(archive, rng);
        }
        break;
    case 13:
        mutate_extended(header, rng, hooks);
        break;
    case 14:
        mutate_leading(archive, rng);
        break;
    default:
        mutate_ending(archive, rng);
        break;
    }
}

size_t mutate_archive(uint8_t* data, size_t size, size_t max_size, unsigned seed, const MutatorHooks& hooks)
{
    Rng rng(seed);
    ArchiveModel archive;
    // One call in five skips the parser, so that well-formed archives get plain byte changes too.
    if (one_in(rng, 5) || !parse_archive(data, size, archive))
        return hooks.mutate_bytes(data, size, max_size);
    // A fresh draw as the seed, so that mutate_model does not start by repeating the draws made
    // here.
    mutate_model(archive, static_cast<unsigned>(rng()), hooks);
    Bytes out = write_archive(archive);
    // The new size is at least one byte shorter than the archive and may be 0.
    if (one_in(rng, 16))   // cut short anywhere: in a header, its CRC or the data
        out.resize(pick(rng, out.size()));
    // data still holds the input as it came, since nothing is copied before this test, so the byte
    // hook can start from it.
    if (out.size() > max_size)
        return hooks.mutate_bytes(data, size, max_size);
    std::copy(out.begin(), out.end(), data);
    return out.size();
}

size_t cross_archives(const uint8_t* data1, size_t size1, const uint8_t* data2, size_t size2, uint8_t* out,
                      size_t max_size, unsigned seed)
{
    Rng rng(seed);
    ArchiveModel first, second;
    Bytes result;
    // The result keeps the leading bytes, main header, end marker and trailing bytes of the first
    // archive; the second gives members only.
    if (parse_archive(data1, size1, first) && parse_archive(data2, size2, second)) {
        // The extra choice lets all members stay: of three, 0 to 3 are kept. The same holds for
        // the second archive, which may give none.
        first.members.resize(pick(rng, first.members.size() + 1));
        const size_t from = pick(rng, second.members.size() + 1);
        first.members.insert(first.members.end(), second.members.begin() + static_cast<std::ptrdiff_t>(from),
                             second.members.end());
        result = write_archive(first);
    } else {
        // If either input does not parse, the start of one and the end of the other are joined as
        // plain bytes.
        result.assign(data1, data1 + pick(rng, size1 + 1));
        result.insert(result.end(), data2 + pick(rng, size2 + 1), data2 + size2);
    }
    // The cut may fall in the middle of a header or of member data.
    result.resize(std::min(result.size(), max_size));
    std::copy(result.begin(), result.end(), out);
    return result.size();
}

}  // namespace fuzzing
