/*
 * Builds sound archives, damages them and works out which members survive, so that salvage results
 * can be checked against known answers. Layouts become bytes through build_archive, and
 * archive_extents walks the same layout to find where each piece landed. The random path draws a
 * layout, then one damage, from a single generator passed by reference, so the order of draws
 * decides the case. A Damage holds all that is needed to repeat it, so applying it twice gives
 * equal bytes. The hand-made path starts from one fixed archive and damages it at offsets taken
 * from its extents.
 */
#include "archive_damage.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace vevkit {

// Adds up piece sizes in the order build_archive writes them: leading bytes, main header, members,
// end marker, trailing bytes. A change to that order or to the marker's size must be made in both
// places.
ArchiveExtents archive_extents(const ArchiveLayout& archive)
{
    ArchiveExtents e;
    size_t at = archive.leading.size();
    const size_t main_size = header_bytes(archive.main_header).size();
    e.main = {at, at + main_size, at + main_size};
    at += main_size;
    for (const MemberLayout& m : archive.members) {
        const size_t header_size = header_bytes(m.header).size();
        e.members.push_back({at, at + header_size, at + header_size + m.data.size()});
        at += header_size + m.data.size();
    }
    // The marker takes 4 bytes. With no marker, end_marker becomes the full size, past any
    // trailing bytes.
    e.size = at + (archive.end_marker ? 4 : 0) + archive.trailing.size();
    e.end_marker = archive.end_marker ? at : e.size;
    return e;
}

namespace {

Bytes random_content(std::mt19937& rng)
{
    const size_t size = std::uniform_int_distribution<size_t>(0, 3000)(rng);
    Bytes out;
    switch (rng() % 3) {
    case 0: {   // words, which the encoders shorten
        static const char* const WORDS[] = {"salvage ", "member ", "archive ", "the ", "of ", "\r\n", "bytes "};
        // Whole words may overshoot the target, so the resize below cuts the last one short; a
        // size of 0 draws no words at all.
        while (out.size() < size) {
            const std::string word = WORDS[rng() % 7];
            out.insert(out.end(), word.begin(), word.end());
        }
        out.resize(size);
        break;
    }
    case 1:   // runs
        while (out.size() < size) {
            // The run length is drawn in a statement of its own, so it comes before the draw for
            // the byte value.
            const size_t run = 1 + rng() % 40;
            out.insert(out.end(), run, static_cast<uint8_t>(rng()));
        }
        out.resize(size);
        break;
    default:
        out = random_bytes(size, rng());
    }
    return out;
}

}  // namespace

// The index in each name keeps names unique even when only some get the directory prefix.
// max_members must be at least 1, since it is used as a modulus.
ArchiveLayout random_archive(std::mt19937& rng, size_t max_members, std::vector<Bytes>* contents)
{
    std::vector<MemberLayout> members;
    const size_t count = 1 + rng() % max_members;
    for (size_t i = 0; i < count; i++) {
        const std::string name = (rng() % 3 == 0 ? "dir/" : "") + std::string("m") + std::to_string(i) + ".bin";
        const Bytes content = random_content(rng);   // in this order under every compiler
        if (contents != nullptr)
            contents->push_back(content);
        MemberLayout m = packed_member(name, content, static_cast<int>(rng() % 5));
        if (rng() % 6 == 0)
            m.header.comment = "comment " + std::to_string(i);
        if (rng() % 10 == 0) {
            // At least 1 byte, because a size word of 0 ends the list of extended headers. It is
            // drawn separately because the order in which function arguments are evaluated is not
            // fixed.
            const size_t size = 1 + rng() % 30;
            m.header.extended_headers.push_back(random_bytes(size, rng()));
        }
        m.header.file_type = static_cast<uint8_t>(rng() % 2);
        members.push_back(std::move(m));
    }
    return simple_archive(std::move(members));
}

const char* damage_kind_name(DamageKind kind)
{
    switch (kind) {
    case DamageKind::FLIP: return "flip";
    case DamageKind::ZERO_SECTOR: return "zeroed sector";
    case DamageKind::DELETE: return "deletion";
    case DamageKind::INSERT: return "insertion";
    case DamageKind::CUT: return "cut";
    }
    return "?";
}

Damage random_damage(size_t archive_size, std::mt19937& rng)
{
    // A braced list is evaluated left to right, so the kind is drawn before the offset. The offset
    // stays below archive_size, which leaves at least one byte to damage.
    Damage d{static_cast<DamageKind>(rng() % 5), rng() % archive_size, 1, 0, 0};
    switch (d.kind) {
    case DamageKind::FLIP:
        // The mask runs from 1 to 255, never 0, so a flip does change its byte.
        d.flip_mask = static_cast<uint8_t>(1 + rng() % 255);
        break;
    case DamageKind::ZERO_SECTOR:
        // Rounds down to the sector start and stops at the end of the archive: offset 1300 in 1400
        // bytes becomes 1024, with length 376.
        d.offset -= d.offset % SECTOR_SIZE;
        d.length = std::min(SECTOR_SIZE, archive_size - d.offset);
        break;
    case DamageKind::DELETE:
        d.length = std::min<size_t>(1 + rng() % 1500, archive_size - d.offset);
        break;
    case DamageKind::INSERT:
        // Drawn again with one more possible value, so that garbage can also land after the last
        // byte.
        d.offset = rng() % (archive_size + 1);
        d.length = 1 + rng() % 1500;
        d.insert_seed = rng();
        break;
    case DamageKind::CUT:
        d.length = archive_size - d.offset;
        break;
    }
    return d;
}

Bytes apply_damage(const Bytes& archive, const Damage& d)
{
    Bytes out = archive;
    // For an insertion the offset may equal the size, which makes this the end iterator. Each case
    // uses it before or in the one call that changes the vector's size, since that call can
    // invalidate it.
    const auto at = out.begin() + static_cast<std::ptrdiff_t>(d.offset);
    switch (d.kind) {
    case DamageKind::FLIP:
        out[d.offset] ^= d.flip_mask;
        break;
    case DamageKind::ZERO_SECTOR:
        std::fill(at, at + static_cast<std::ptrdiff_t>(d.length), 0);
        break;
    case DamageKind::DELETE:
        out.erase(at, at + static_cast<std::ptrdiff_t>(d.length));
        break;
    case DamageKind::INSERT: {
        const Bytes garbage = random_bytes(d.length, d.insert_seed);
        out.insert(at, garbage.begin(), garbage.end());
        break;
    }
    case DamageKind::CUT:
        out.erase(at, out.end());
        break;
    }
    return out;
}

// Expects the undamaged archive and the extents of that same archive. The result has one entry per
// member, in archive order.
std::vector<bool> untouched_members(const Bytes& archive, const ArchiveExtents& extents, const Damage& d)
{
    const Bytes after = apply_damage(archive, d);
    std::vector<bool> untouched;
    for (const PieceExtent& m : extents.members) {
        bool whole = false;
        switch (d.kind) {
        case DamageKind::FLIP:
        case DamageKind::ZERO_SECTOR:
            // These kinds move nothing, so equal positions can be compared. Zeroing bytes that
            // were already zero leaves a member whole, which a test by position would miss.
            whole = std::equal(archive.begin() + static_cast<std::ptrdiff_t>(m.header_begin),
                               archive.begin() + static_cast<std::ptrdiff_t>(m.data_end),
                               after.begin() + static_cast<std::ptrdiff_t>(m.header_begin));
            break;
        case DamageKind::DELETE:
            // Ranges are half-open: when 50 bytes go at 100, a member ending at 100 and one
            // starting at 150 are both whole.
            whole = m.data_end <= d.offset || m.header_begin >= d.offset + d.length;
            break;
        case DamageKind::INSERT:
            whole = m.data_end <= d.offset || m.header_begin >= d.offset;
            break;
        case DamageKind::CUT:
            whole = m.data_end <= d.offset;
            break;
        }
        untouched.push_back(whole);
    }
    return untouched;
}

// With 100 bytes deleted at 300, offset 400 becomes 300. With 100 inserted at 300, offset 300
// itself becomes 400. The other kinds shift nothing.
size_t offset_after(const Damage& d, size_t offset)
{
    if (d.kind == DamageKind::DELETE && offset >= d.offset + d.length)
        return offset - d.length;
    if (d.kind == DamageKind::INSERT && offset >= d.offset)
        return offset + d.length;
    return offset;
}

// The steps depend on each other: the damage needs the built size, and the untouched list needs
// the extents and the damage.
DamagedArchive random_damaged_archive(std::mt19937& rng)
{
    DamagedArchive a;
    a.layout = random_archive(rng, 12, &a.contents);
    a.sound = build_archive(a.layout);
    a.extents = archive_extents(a.layout);
    a.damage = random_damage(a.sound.size(), rng);
    a.damaged = apply_damage(a.sound, a.damage);
    a.untouched = untouched_members(a.sound, a.extents, a.damage);
    return a;
}

std::string describe(const DamagedArchive& a)
{
    return std::string(damage_kind_name(a.damage.kind)) + " at " + std::to_string(a.damage.offset) + " +" +
           std::to_string(a.damage.length) + " in " + std::to_string(a.sound.size());
}

// Fixed seeds make the fixture the same on every run, so hand_damaged can rely on where its pieces
// lie.
SalvageFixture salvage_fixture()
{
    std::string text;
    for (int i = 0; i < 120; i++)
        text += "line " + std::to_string(i) + " of a text member\r\n";
    // The noise hardly shrinks when packed, which keeps member two long enough for the 512 zeros
    // of EARLY_END_MARKER.
    Bytes noisy_text = to_bytes(text);
    const Bytes noise = random_bytes(700, 2);
    noisy_text.insert(noisy_text.end(), noise.begin(), noise.end());
    Bytes first = random_bytes(1000, 1);
    // The size word 0x0020 is 32, just what a fixed part of 30 and two empty, zero-terminated
    // strings would take. What follows is still noise.
    const Bytes false_signature = {0x60, 0xEA, 0x20, 0x00, 30, 1, 1, 2};
    std::copy(false_signature.begin(), false_signature.end(), first.begin() + 400);
    SalvageFixture f{simple_archive({stored_member("one", first), packed_member("two", noisy_text, 1),
                                     packed_member("three", to_bytes(text), 4),
                                     stored_member("four", random_bytes(600, 4))}),
                     {first, noisy_text, to_bytes(text), random_bytes(600, 4)},
                     {},
                     {},
                     {"one", "two", "three", "four"}};
    // Both come from the finished layout, so the offsets match the bytes.
    f.sound = build_archive(f.layout);
    f.extents = archive_extents(f.layout);
    return f;
}

namespace {

Bytes with_inserted(const Bytes& a, size_t at, const Bytes& inserted)
{
    Bytes out(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(at));
    out.insert(out.end(), inserted.begin(), inserted.end());
    out.insert(out.end(), a.begin() + static_cast<std::ptrdiff_t>(at), a.end());
    return out;
}

Bytes without(const Bytes& a, size_t from, size_t to)
{
    Bytes out = a;
    out.erase(out.begin() + static_cast<std::ptrdiff_t>(from), out.begin() + static_cast<std::ptrdiff_t>(to));
    return out;
}

}  // namespace

Bytes hand_damaged(const SalvageFixture& f, HandDamage damage)
{
    const PieceExtent &one = f.extents.members[0], &two = f.extents.members[1], &three = f.extents.members[2];
    Bytes out = f.sound;
    switch (damage) {
    case HandDamage::NONE:
        break;
    case HandDamage::LEADING_STUB:
        // The stray signature's size word takes its high byte from the archive's own first byte,
        // 0x60, giving 0x6010, or 24592.
        out = with_inserted(out, 0, to_bytes("a stub before the archive \x60\xEA\x10"));
        break;
    case HandDamage::FLIPPED_HEADER_BYTE:
        // Signature, size and eight single-byte fields take 12 bytes, so this is the low byte of
        // the time: 0xA3 becomes 0xB3 and the stored header CRC no longer matches.
        out[two.header_begin + 12] ^= 0x10;
        break;
    case HandDamage::ZEROED_SECTOR: {
        // Member two starts at 53 + 45 + 1000 = 1098, so the sector starts at 1024 and takes the
        // last 74 bytes of one. The check below stops the test if a changed fixture loses this
        // overlap.
        const size_t sector = two.header_begin / SECTOR_SIZE * SECTOR_SIZE;
        if (sector + 16 >= two.header_begin || sector + SECTOR_SIZE <= two.header_begin + 4)
            throw std::logic_error("the sector does not hold both members");
        std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(sector), SECTOR_SIZE, 0);
        break;
    }
    case HandDamage::DELETED_IN_DATA:
        // The header of one still declares 1000 bytes, so its data now seems to run 100 bytes into
        // two.
        out = without(out, one.data_begin + 200, one.data_begin + 300);
        break;
    case HandDamage::INSERTED_GARBAGE: {
        Bytes garbage = random_bytes(500, 9);
        // The temporary vector lives until the end of the full expression, so its iterator is
        // valid throughout the copy.
        std::copy_n(Bytes{0x60, 0xEA, 0, 0}.begin(), 4, garbage.begin() + 100);
        out = with_inserted(out, three.header_begin, garbage);
        break;
    }
    case HandDamage::CUT_IN_MEMBER:
        out.resize(three.data_begin + 50);
        break;
    case HandDamage::CUT_AT_END_MARKER:
        out.resize(f.extents.end_marker);
        break;
    case HandDamage::MAIN_HEADER_FLIPPED:
        // Offset 10 is the file type byte, as the fixture has no leading bytes.
        out[10] ^= 0x01;
        break;
    case HandDamage::MAIN_SIGNATURE_GONE:
        out[0] = 0;
        break;
    case HandDamage::EARLY_END_MARKER:
        if (three.header_begin <= two.header_begin + 514)
            throw std::logic_error("the zeros reach the third header");
        // The signature stays and the size word after it becomes 0, which together form an end
        // marker.
        std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(two.header_begin + 2), 512, 0);
        break;
    case HandDamage::EXTENDED_OFF:
        // One zero byte of the main header's final word is left and pairs with the 30 that opens
        // the body of one: the extended size reads 0x1E00, or 7680.
        out = without(out, one.header_begin - 1, one.header_begin + 4);
        break;
    case HandDamage::DATA_BROKEN:
        // The header is left intact, so the member is still found and only its data is bad.
        std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(two.data_begin), 4, 0xFF);
        break;
    }
    return out;
}

}  // namespace vevkit
