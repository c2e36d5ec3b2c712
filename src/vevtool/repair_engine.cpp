// One pass over the damaged bytes, header by header: each header is rebuilt
// first (its CRC the judge), so its packed size says how many bytes the member's
// data must come to; the data is then rebuilt up to a place where a good header
// follows, and each choice of line ends in it is judged by the member's CRC.
#include "vevtool/repair_engine.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <tuple>

#include "app/fatal.h"
#include "archive/crc32.h"
#include "archive/header_record.h"
#include "archive/vev_format.h"
#include "listing/reader.h"

namespace {

constexpr uint8_t CR = 0x0D;
constexpr uint8_t LF = 0x0A;
constexpr uint64_t HEADER_SEARCH_STEPS = 1 << 22;

uint16_t u16_at(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t u32_at(const uint8_t* p)
{
    return static_cast<uint32_t>(u16_at(p)) | (static_cast<uint32_t>(u16_at(p + 2)) << 16);
}

uint32_t crc_of(const uint8_t* bytes, size_t count)
{
    return crc32_fold(CRC32_PRESET, bytes, count) ^ CRC32_PRESET;
}

// A zero byte through the bare CRC register: how a bit's syndrome moves one byte
// further from the end of the message.
uint32_t advance_byte(uint32_t syndrome)
{
    return (syndrome >> 8) ^ crc32_table[syndrome & 0xFF];
}

// The syndrome (CRC difference) of each single-bit error in a message of length
// bytes followed by its 4-byte CRC: bit 8 * i + b of the message, then the CRC's
// own 32 bits as 8 * length + t. Sorted by syndrome.
struct SyndromeTable {
    std::vector<std::pair<uint32_t, uint32_t>> entries;   // syndrome, bit

    explicit SyndromeTable(size_t length)
    {
        entries.reserve(length * 8 + 32);
        for (int b = 0; b < 8; b++) {
            uint32_t s = crc32_table[1u << b];
            for (size_t i = length; i-- > 0;) {
                entries.emplace_back(s, static_cast<uint32_t>(i * 8 + b));
                s = advance_byte(s);
            }
        }
        for (uint32_t t = 0; t < 32; t++)
            entries.emplace_back(1u << t, static_cast<uint32_t>(length * 8 + t));
        std::sort(entries.begin(), entries.end());
    }

    // The bits whose syndrome is s.
    template <typename Visit>
    void each_bit(uint32_t s, Visit visit) const
    {
        auto it = std::lower_bound(entries.begin(), entries.end(), std::make_pair(s, 0u));
        for (; it != entries.end() && it->first == s; ++it)
            visit(it->second);
    }
};

// The one- or two-bit errors whose syndrome is s, at most 2 bits in all; false
// when there is none, or more than one answer (then nothing is trusted).
bool solve_syndrome(const SyndromeTable& table, uint32_t s, int bits_left, std::vector<uint32_t>& bits)
{
    bits.clear();
    if (s == 0)
        return true;
    if (bits_left >= 1) {
        int found = 0;
        table.each_bit(s, [&](uint32_t bit) {
            found++;
            bits.assign(1, bit);
        });
        if (found == 1)
            return true;
        if (found > 1)
            return false;
    }
    if (bits_left < 2)
        return false;
    int pairs = 0;
    for (const auto& entry : table.entries)
        table.each_bit(s ^ entry.first, [&](uint32_t other) {
            if (other > entry.second) {
                pairs++;
                bits = {entry.second, other};
            }
        });
    return pairs == 1;
}

// Decodes a member's data from memory and judges it by the member's CRC.
class MemberJudge {
public:
    explicit MemberJudge(uint64_t decoded_size_limit) : reader_(new Reader)
    {
        reader_->spinner_shown = false;
        reader_->strip_foreign_names = false;
        reader_->strip_foreign_text = false;
        reader_->write_failure_ends_run = false;
        reader_->verify_only = 1;
        reader_->decoded_size_limit = decoded_size_limit;
        ArchiveSource source{this, &MemberJudge::read_at, &MemberJudge::size_of};
        stream_ = open_archive_source(source);
        if (stream_ == nullptr)
            throw std::bad_alloc();
        stream_->refill_size = 64 << 10;
        reader_->archive_stream = stream_;
    }
    ~MemberJudge() { close_archive_stream(stream_); }
    MemberJudge(const MemberJudge&) = delete;
    MemberJudge& operator=(const MemberJudge&) = delete;

    // Whether the member that body describes can be judged at all.
    bool supported(const uint8_t* body, uint16_t size)
    {
        take_header(body, size);
        return reader_->member_refusal() == Refusal::NONE;
    }

    // Whether the data decodes to the CRC of the member that body describes.
    bool matches(const uint8_t* body, uint16_t size, const uint8_t* data, size_t count)
    {
        take_header(body, size);
        if (reader_->member_refusal() != Refusal::NONE)
            return false;
        const MemberHeader& h = reader_->member_header;
        if (h.method == 0)
            return count == h.packed_remaining && crc_of(data, count) == h.member_crc;
        data_ = data;
        count_ = count;
        stream_->base = 0;
        stream_->next = stream_->end = stream_->buffer;
        reader_->running_crc = CRC32_PRESET;
        reader_->clear_code_tables();
        try {
            reader_->produce_member_bytes();
        } catch (const FatalError&) {
            return false;
        }
        return reader_->member_crc_matches();
    }

private:
    void take_header(const uint8_t* body, uint16_t size)
    {
        reader_->decode_header_body(body, size);
    }

    static int64_t read_at(void* context, uint64_t offset, void* buffer, size_t count)
    {
        const MemberJudge* self = static_cast<const MemberJudge*>(context);
        if (offset >= self->count_)
            return 0;
        const size_t n = std::min<uint64_t>(count, self->count_ - offset);
        std::memcpy(buffer, self->data_ + offset, n);
        return static_cast<int64_t>(n);
    }
    static int64_t size_of(void* context)
    {
        return static_cast<int64_t>(static_cast<const MemberJudge*>(context)->count_);
    }

    std::unique_ptr<Reader> reader_;
    ArchiveStream* stream_ = nullptr;
    const uint8_t* data_ = nullptr;
    size_t count_ = 0;
};

// A header as rebuilt: its original bytes and how many damaged bytes they took.
struct RebuiltHeader {
    std::vector<uint8_t> bytes;      // signature to the extended headers' final zero
    size_t taken = 0;                // damaged bytes used
    std::vector<int64_t> sites;      // damaged offsets of the line ends changed
    std::vector<uint32_t> flipped;   // bit_flipped: bits of bytes, 8 * offset + b, from the header's start
    bool rebuilt = false;            // signature or size put back
    bool end_marker = false;

    uint16_t body_size() const { return u16_at(bytes.data() + 2); }
    const uint8_t* body() const { return bytes.data() + 4; }
};

class Repair {
public:
    Repair(const uint8_t* in, size_t size, const RepairLimits& limits, RepairResult& result)
        : d_(in), n_(size), limits_(limits), result_(result), judge_(limits.decoded_size_limit),
          started_(std::chrono::steady_clock::now())
    {
    }

    void run(Transfer mode);

private:
    bool out_of_time()
    {
        if (!timed_out_ && (std::chrono::steady_clock::now() - started_ > limits_.time ||
                            (limits_.stop_asked != nullptr && limits_.stop_asked()))) {
            timed_out_ = true;
            result_.notes.push_back("the time budget ran out; the rest is copied as it was");
        }
        return timed_out_;
    }

    // Sites where a line end may be changed, in the damaged bytes.
    bool is_site(size_t at) const
    {
        if (mode_ == Transfer::CR_ADDED)
            return d_[at] == CR && at + 1 < n_ && d_[at + 1] == LF;
        return mode_ == Transfer::CR_LOST && d_[at] == LF;
    }

    // Original bytes from the damaged ones: at a site, change (true) or keep.
    // Appends to out and moves at.
    void take_byte(size_t& at, bool change, std::vector<uint8_t>& out) const
    {
        if (mode_ == Transfer::CR_ADDED && change) {
            out.push_back(LF);
            at += 2;
        } else if (mode_ == Transfer::CR_LOST && change) {
            out.push_back(CR);
            out.push_back(LF);
            at += 1;
        } else {
            out.push_back(d_[at]);
            at += 1;
        }
    }

    bool header_search(size_t at, RebuiltHeader& h, uint64_t& nodes);
    bool header_complete(RebuiltHeader& h, size_t at);
    // h.taken: bytes of the header read so far, from start; moved past the extended headers.
    bool take_extended_headers(RebuiltHeader& h, size_t start);
    bool rebuild_header(size_t at, RebuiltHeader& h);
    bool fix_header_bits(size_t at, RebuiltHeader& h);
    bool header_at(size_t at, RebuiltHeader& h)
    {
        if (at + 4 > n_)
            return false;
        if (mode_ == Transfer::NONE) {
            const int verdict = check_basic_header(d_ + at, n_ - at);
            if (verdict == HEADER_END_MARKER) {
                h = RebuiltHeader();
                h.bytes.assign(d_ + at, d_ + at + 4);
                h.taken = 4;
                h.end_marker = true;
                return true;
            }
            if (verdict != HEADER_READ || check_header_layout(d_ + at + 4, u16_at(d_ + at + 2)) != HEADER_READ)
                return false;
            h = RebuiltHeader();
            h.bytes.assign(d_ + at, d_ + at + BASIC_HEADER_OVERHEAD + u16_at(d_ + at + 2));
            h.taken = h.bytes.size();
            return take_extended_headers(h, at);
        }
        return rebuild_header(at, h);
    }
    size_t next_header_after(size_t from, RebuiltHeader& h);

    void member_data(size_t& at, const RebuiltHeader& header);
    bool plain_data(size_t at, const RebuiltHeader& header, std::vector<uint8_t>& data);
    bool text_data(size_t& at, const RebuiltHeader& header, std::vector<uint8_t>& data);
    bool flip_stored_bits(const RebuiltHeader& header, std::vector<uint8_t>& data, std::vector<uint32_t>& bits);
    bool flip_compressed_bit(const RebuiltHeader& header, std::vector<uint8_t>& data, uint32_t& bit);

    void emit_header(size_t at, const RebuiltHeader& h);
    void emit_sites(const std::vector<int64_t>& sites, int64_t out_start, const char* confirmed_by,
                    const std::string& member);
    void leave(size_t at, size_t length, const std::string& reason)
    {
        result_.left.push_back(RepairLeft{static_cast<int64_t>(at), static_cast<int64_t>(length), reason});
    }
    std::string name_of(const RebuiltHeader& h) const
    {
        const uint16_t size = h.body_size();
        const uint8_t* body = h.body();
        if (size == 0 || body[0] >= size)
            return std::string();
        const char* name = reinterpret_cast<const char*>(body + body[0]);
        return std::string(name, strnlen(name, size - body[0]));
    }

    const uint8_t* d_;
    size_t n_;
    const RepairLimits& limits_;
    RepairResult& result_;
    MemberJudge judge_;
    std::chrono::steady_clock::time_point started_;
    bool timed_out_ = false;
    Transfer mode_ = Transfer::NONE;
    std::vector<size_t> all_sites_;   // of the whole file, in order
    size_t search_start_ = 0;         // of the header being rebuilt
    uint64_t header_candidates_ = 0;  // of that search
    bool header_budget_said_ = false;
};

// Depth first over the choices at each site, the likelier first; the header CRC
// judges each complete candidate. nodes counts the steps against the budget.
bool Repair::header_search(size_t at, RebuiltHeader& h, uint64_t& nodes)
{
    const size_t entry = h.bytes.size();
    // Bytes that are no site are taken in this loop; only sites recurse, so the
    // depth is the number of sites, not of bytes.
    while (true) {
        // Steps are cheap, CRCs are not: the budget counts complete candidates,
        // and the steps have a bound of their own for a search that rarely
        // completes one.
        if (++nodes > HEADER_SEARCH_STEPS || header_candidates_ > limits_.candidates) {
            if (!header_budget_said_) {
                header_budget_said_ = true;
                result_.notes.push_back("a header at offset " + std::to_string(search_start_) +
                                        ": the search ran out of its budget (--max-candidates)");
            }
            break;
        }
        const size_t produced = h.bytes.size();
        if (produced >= 2 && (h.bytes[0] != HEADER_SIGNATURE_FIRST || h.bytes[1] != HEADER_SIGNATURE_SECOND))
            break;
        if (produced >= 4) {
            const uint16_t size = u16_at(h.bytes.data() + 2);
            if (size == 0) {
                if (produced != 4)
                    break;
                h.taken = at - search_start_;
                h.end_marker = true;
                return true;
            }
            const size_t target = BASIC_HEADER_OVERHEAD + size;
            if (size > MAX_HEADER_SIZE || produced > target)
                break;
            if (produced == target) {
                result_.candidates++;
                header_candidates_++;
                if (header_complete(h, at))
                    return true;
                break;
            }
        }
        if (at >= n_)
            break;
        if (!is_site(at)) {
            take_byte(at, false, h.bytes);
            continue;
        }
        const size_t sites = h.sites.size();
        // A CR added: most CR LF pairs were LFs. A CR lost: few LFs were CR LF pairs.
        const bool first = mode_ == Transfer::CR_ADDED;
        for (bool change : {first, !first}) {
            size_t next = at;
            take_byte(next, change, h.bytes);
            if (change)
                h.sites.push_back(static_cast<int64_t>(at));
            if (header_search(next, h, nodes))
                return true;
            h.bytes.resize(produced);
            h.sites.resize(sites);
        }
        break;
    }
    h.bytes.resize(entry);
    return false;
}

bool Repair::header_complete(RebuiltHeader& h, size_t at)
{
    const uint16_t size = h.body_size();
    if (crc_of(h.body(), size) != u32_at(h.body() + size) || check_header_layout(h.body(), size) != HEADER_READ)
        return false;
    h.taken = at - search_start_;
    return take_extended_headers(h, search_start_);
}

// The extended headers after a rebuilt header, with the likelier choice at each
// site: no CRC of theirs is checked by any reader.
bool Repair::take_extended_headers(RebuiltHeader& h, size_t header_start)
{
    size_t at = header_start + h.taken;
    while (true) {
        const size_t start = h.bytes.size();
        while (h.bytes.size() < start + 2) {
            if (at >= n_)
                return false;
            const bool site = is_site(at);
            if (site && mode_ == Transfer::CR_ADDED)
                h.sites.push_back(static_cast<int64_t>(at));
            take_byte(at, site && mode_ == Transfer::CR_ADDED, h.bytes);
        }
        h.bytes.resize(start + 2);
        const uint16_t extended = u16_at(h.bytes.data() + start);
        if (extended == 0)
            break;
        const size_t want = h.bytes.size() + extended + 4u;
        while (h.bytes.size() < want) {
            if (at >= n_)
                return false;
            const bool site = is_site(at);
            if (site && mode_ == Transfer::CR_ADDED)
                h.sites.push_back(static_cast<int64_t>(at));
            take_byte(at, site && mode_ == Transfer::CR_ADDED, h.bytes);
        }
        h.bytes.resize(want);
    }
    h.taken = at - header_start;
    return true;
}

bool Repair::rebuild_header(size_t at, RebuiltHeader& h)
{
    if (d_[at] != HEADER_SIGNATURE_FIRST || at + 1 >= n_ || d_[at + 1] != HEADER_SIGNATURE_SECOND)
        return false;
    h = RebuiltHeader();
    uint64_t nodes = 0;
    header_candidates_ = 0;
    search_start_ = at;
    return header_search(at, h, nodes);
}

// A header with one or two flipped bits in its signature, size, body or CRC.
bool Repair::fix_header_bits(size_t at, RebuiltHeader& h)
{
    if (at + 4 > n_)
        return false;
    const uint8_t* p = d_ + at;
    const int signature_bits = __builtin_popcount(p[0] ^ HEADER_SIGNATURE_FIRST) +
                               __builtin_popcount(p[1] ^ HEADER_SIGNATURE_SECOND);
    if (signature_bits > 2)
        return false;
    const uint16_t stored_size = u16_at(p + 2);
    std::vector<uint32_t> bits;
    for (int size_bit = -1; size_bit < 16; size_bit++) {
        const int used = signature_bits + (size_bit >= 0 ? 1 : 0);
        if (used > 2)
            break;
        const uint16_t size = static_cast<uint16_t>(stored_size ^ (size_bit >= 0 ? 1u << size_bit : 0u));
        if (size == 0) {
            // An end marker only where the file ends with it.
            if (at + 4 != n_ || used == 0)
                continue;
            h = RebuiltHeader();
            h.bytes = {HEADER_SIGNATURE_FIRST, HEADER_SIGNATURE_SECOND, 0, 0};
        } else {
            if (size > MAX_HEADER_SIZE || at + BASIC_HEADER_OVERHEAD + size > n_)
                continue;
            result_.candidates++;
            const SyndromeTable table(size);
            const uint32_t syndrome = crc_of(p + 4, size) ^ u32_at(p + 4 + size);
            if (!solve_syndrome(table, syndrome, 2 - used, bits))
                continue;
            h = RebuiltHeader();
            h.bytes.assign(p, p + BASIC_HEADER_OVERHEAD + size);
            for (uint32_t bit : bits) {
                h.bytes[4 + bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
                h.flipped.push_back(bit + 32);
            }
            if (check_header_layout(h.body(), size) != HEADER_READ)
                continue;
        }
        h.bytes[0] = HEADER_SIGNATURE_FIRST;
        h.bytes[1] = HEADER_SIGNATURE_SECOND;
        h.bytes[2] = static_cast<uint8_t>(size);
        h.bytes[3] = static_cast<uint8_t>(size >> 8);
        h.rebuilt = used > 0;
        h.end_marker = size == 0;
        h.taken = h.bytes.size();
        for (int b = 0; b < 16; b++)
            if (((p[b / 8] ^ h.bytes[b / 8]) >> (b % 8)) & 1)
                h.flipped.push_back(static_cast<uint32_t>(b));
        for (int b = 0; b < 16; b++)
            if (((p[2 + b / 8] ^ h.bytes[2 + b / 8]) >> (b % 8)) & 1)
                h.flipped.push_back(static_cast<uint32_t>(16 + b));
        return h.end_marker || take_extended_headers(h, at);
    }
    return false;
}

// The first place at or after from where a header can be trusted (or rebuilt);
// n_ when there is none.
size_t Repair::next_header_after(size_t from, RebuiltHeader& h)
{
    for (size_t at = from; at + 4 <= n_; at++) {
        const void* found = std::memchr(d_ + at, HEADER_SIGNATURE_FIRST, n_ - at);
        if (found == nullptr)
            break;
        at = static_cast<size_t>(static_cast<const uint8_t*>(found) - d_);
        if (at + 4 > n_)
            break;
        if (header_at(at, h) && (!h.end_marker || at + 4 == n_))
            return at;
    }
    return n_;
}

void Repair::emit_sites(const std::vector<int64_t>& sites, int64_t out_start, const char* confirmed_by,
                        const std::string& member)
{
    if (sites.empty())
        return;
    const char* kind = mode_ == Transfer::CR_ADDED ? CHANGE_CRLF_REMOVED : CHANGE_CR_RESTORED;
    result_.changes.push_back(RepairChange{sites.front(), out_start, kind, confirmed_by,
                                           static_cast<int64_t>(sites.size()), -1, member});
}

void Repair::emit_header(size_t at, const RebuiltHeader& h)
{
    const int64_t out_start = static_cast<int64_t>(result_.repaired.size());
    const std::string name = h.end_marker ? std::string() : name_of(h);
    emit_sites(h.sites, out_start, CONFIRMED_HEADER_CRC, name);
    if (h.rebuilt)
        result_.changes.push_back(RepairChange{static_cast<int64_t>(at), out_start, CHANGE_HEADER_REBUILT,
                                               CONFIRMED_HEADER_CRC, 1, -1, name});
    for (uint32_t bit : h.flipped)
        result_.changes.push_back(RepairChange{static_cast<int64_t>(at + bit / 8), out_start + bit / 8,
                                               CHANGE_BIT_FLIPPED, CONFIRMED_HEADER_CRC, 1,
                                               static_cast<int>(bit % 8), name});
    result_.repaired.insert(result_.repaired.end(), h.bytes.begin(), h.bytes.end());
}

void Repair::run(Transfer mode)
{
    mode_ = mode;
    result_.transfer = mode;
    for (size_t i = 0; i < n_; i++)
        if (is_site(i))
            all_sites_.push_back(i);
    // The main header: the first one that can be read or rebuilt, as a reader
    // looks for it.
    RebuiltHeader h;
    size_t at = n_;
    const int64_t window = limits_.search_limit >= 0 ? limits_.search_limit : HEADER_SCAN_LIMIT;
    size_t from = 0;
    size_t limit = std::min<size_t>(n_, static_cast<size_t>(window));
    if (limits_.main_header >= 0) {   // --offset: only there
        from = static_cast<size_t>(std::min<int64_t>(limits_.main_header, static_cast<int64_t>(n_)));
        limit = std::min(n_, from + 1);
    }
    // With flipped bits it may also be at the start, or behind an intact signature.
    for (size_t q = from; q < limit && at == n_; q++) {
        const bool signature = d_[q] == HEADER_SIGNATURE_FIRST && q + 1 < n_ && d_[q + 1] == HEADER_SIGNATURE_SECOND;
        if ((d_[q] == HEADER_SIGNATURE_FIRST && header_at(q, h) && !h.end_marker) ||
            (mode == Transfer::NONE && (q == from || signature) && fix_header_bits(q, h) && !h.end_marker))
            at = q;
    }
    if (at == n_) {
        result_.repaired.assign(d_, d_ + n_);
        if (n_ > 0)
            leave(0, n_, "no main header found");
        return;
    }
    result_.readable = true;
    result_.repaired.assign(d_, d_ + at);
    emit_header(at, h);
    at += h.taken;
    while (at < n_) {
        if (!header_at(at, h) && !(mode == Transfer::NONE && fix_header_bits(at, h))) {
            const size_t next = next_header_after(at + 1, h);
            leave(at, next - at, "no header could be read or rebuilt here");
            result_.repaired.insert(result_.repaired.end(), d_ + at, d_ + next);
            at = next;
            if (at == n_)
                break;
        }
        emit_header(at, h);
        at += h.taken;
        if (h.end_marker) {
            result_.repaired.insert(result_.repaired.end(), d_ + at, d_ + n_);
            return;
        }
        result_.members++;
        member_data(at, h);
        if (out_of_time()) {
            result_.repaired.insert(result_.repaired.end(), d_ + at, d_ + n_);
            if (at < n_)
                leave(at, n_ - at, "not searched: the time budget ran out");
            return;
        }
    }
}

void Repair::member_data(size_t& at, const RebuiltHeader& header)
{
    const std::string name = name_of(header);
    const int64_t out_start = static_cast<int64_t>(result_.repaired.size());
    std::vector<uint8_t> data;
    const uint64_t tried_before = result_.candidates;
    if (mode_ == Transfer::NONE) {
        const size_t start = at;
        if (plain_data(at, header, data)) {
            for (size_t i = 0; i < data.size(); i++)
                if (data[i] != d_[start + i])
                    for (int b = 0; b < 8; b++)
                        if (((data[i] ^ d_[start + i]) >> b) & 1)
                            result_.changes.push_back(RepairChange{static_cast<int64_t>(start + i),
                                                                   out_start + static_cast<int64_t>(i),
                                                                   CHANGE_BIT_FLIPPED, CONFIRMED_MEMBER_CRC, 1, b,
                                                                   name});
            result_.members_ok++;
        } else if (!data.empty()) {
            leave(start, data.size(), "member data does not match its CRC");
        }
        at = start + data.size();
        result_.repaired.insert(result_.repaired.end(), data.begin(), data.end());
        return;
    }
    const size_t start = at;
    std::vector<int64_t> sites;
    if (text_data(at, header, data)) {
        result_.members_ok++;
        // Where data and the damaged bytes part, a site was changed.
        size_t i = 0;
        size_t j = start;
        while (i < data.size() && j < at) {
            if (mode_ == Transfer::CR_ADDED && d_[j] == CR && data[i] == LF) {
                sites.push_back(static_cast<int64_t>(j));
                j += 2;
                i += 1;
            } else if (mode_ == Transfer::CR_LOST && d_[j] == LF && data[i] == CR) {
                sites.push_back(static_cast<int64_t>(j));
                j += 1;
                i += 2;
            } else {
                i++;
                j++;
            }
        }
        emit_sites(sites, out_start, CONFIRMED_MEMBER_CRC, name);
    } else if (at > start) {
        std::string reason = "member data does not match its CRC";
        if (result_.candidates - tried_before >= limits_.candidates)
            reason += " (the candidate budget ran out)";
        leave(start, at - start, reason);
    }
    result_.repaired.insert(result_.repaired.end(), data.begin(), data.end());
}

// The data as it lies, else with one or two bits of a stored member or one of a
// small compressed member flipped back. data gets what is copied; false when no
// candidate matched the member's CRC.
bool Repair::plain_data(size_t at, const RebuiltHeader& header, std::vector<uint8_t>& data)
{
    const uint32_t packed = u32_at(header.body() + 12);
    const size_t have = std::min<size_t>(packed, n_ - at);
    data.assign(d_ + at, d_ + at + have);
    if (have < packed)
        return false;
    // Where the next header is not where the packed size says, bytes were put
    // into or taken out of the data: no flip explains that.
    RebuiltHeader next;
    if (at + packed < n_ && !header_at(at + packed, next) && !fix_header_bits(at + packed, next)) {
        if (next_header_after(at, next) < at + packed)
            return false;
    }
    result_.candidates++;
    const uint16_t size = header.body_size();
    if (judge_.matches(header.body(), size, data.data(), data.size()))
        return true;
    if (!judge_.supported(header.body(), size))
        return false;
    if (header.body()[5] == 0) {
        std::vector<uint32_t> bits;
        return flip_stored_bits(header, data, bits);
    }
    uint32_t bit;
    return flip_compressed_bit(header, data, bit);
}

bool Repair::flip_stored_bits(const RebuiltHeader& header, std::vector<uint8_t>& data, std::vector<uint32_t>& bits)
{
    const uint32_t syndrome = crc_of(data.data(), data.size()) ^ u32_at(header.body() + 20);
    const size_t n = data.size();
    bits.clear();
    // One bit: follow each bit's syndrome from the end of the data.
    for (int b = 0; b < 8 && bits.empty(); b++) {
        uint32_t s = crc32_table[1u << b];
        for (size_t i = n; i-- > 0;) {
            if (s == syndrome) {
                bits.push_back(static_cast<uint32_t>(i * 8 + b));
                break;
            }
            s = advance_byte(s);
        }
    }
    result_.candidates++;
    if (bits.empty() && n <= limits_.stored_two_bit_limit) {
        const SyndromeTable table(n);
        std::vector<uint32_t> pair;
        if (solve_syndrome(table, syndrome, 2, pair) && pair.size() == 2 && pair[1] < n * 8)
            bits = pair;
        result_.candidates++;
    }
    if (bits.empty())
        return false;
    for (uint32_t bit : bits)
        data[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
    return true;
}

bool Repair::flip_compressed_bit(const RebuiltHeader& header, std::vector<uint8_t>& data, uint32_t& bit)
{
    if (data.size() > limits_.compressed_flip_limit)
        return false;
    const uint16_t size = header.body_size();
    for (uint32_t b = 0; b < data.size() * 8; b++) {
        if ((b & 255) == 0 && out_of_time())
            return false;
        data[b / 8] ^= static_cast<uint8_t>(1u << (b % 8));
        result_.candidates++;
        if (judge_.matches(header.body(), size, data.data(), data.size())) {
            bit = b;
            return true;
        }
        data[b / 8] ^= static_cast<uint8_t>(1u << (b % 8));
    }
    return false;
}

// The member's data under a transfer: each place where a good header could
// follow with the right count of changed sites before it, nearest first; at each,
// the choices of sites, fewest exceptions to the likelier rule first. at moves to
// the place taken. False when no choice matched the member's CRC (data then gets
// the damaged bytes up to the first such place, unchanged).
bool Repair::text_data(size_t& at, const RebuiltHeader& header, std::vector<uint8_t>& data)
{
    const uint32_t packed = u32_at(header.body() + 12);
    const uint16_t size = header.body_size();
    const size_t start = at;
    auto sites_before = [&](size_t end) {
        return static_cast<size_t>(std::lower_bound(all_sites_.begin(), all_sites_.end(), end) -
                                   std::lower_bound(all_sites_.begin(), all_sites_.end(), start));
    };
    std::vector<size_t> ends;
    RebuiltHeader next;
    if (mode_ == Transfer::CR_ADDED) {
        for (size_t end = start + packed; end <= n_; end++) {
            const size_t changes = end - start - packed;
            // The pair's LF must lie before end.
            if (changes > sites_before(std::max(end, start + 1) - 1))
                break;
            if (end == n_ || header_at(end, next))
                ends.push_back(end);
            if (ends.size() >= 8)
                break;
        }
    } else {
        for (size_t end = std::min(start + packed, n_); end >= start; end--) {
            const size_t changes = start + packed - end;
            if (changes > sites_before(end))
                break;
            if ((end == n_ && changes == 0) || header_at(end, next))
                ends.push_back(end);
            if (ends.size() >= 8 || end == start)
                break;
        }
    }
    if (ends.empty()) {
        // Nothing delimits the data: copy up to the next header that can be read.
        const size_t end = next_header_after(start + 1, next);
        data.assign(d_ + start, d_ + end);
        at = end;
        return false;
    }
    uint64_t budget = limits_.candidates;
    uint64_t bytes_left = limits_.bytes_per_search;
    std::vector<size_t> sites;
    std::vector<size_t> pick;
    for (size_t end : ends) {
        const size_t changes = mode_ == Transfer::CR_ADDED ? end - start - packed : start + packed - end;
        sites.clear();
        for (auto it = std::lower_bound(all_sites_.begin(), all_sites_.end(), start);
             it != all_sites_.end() && *it < end; ++it)
            if (mode_ == Transfer::CR_LOST || *it + 1 < end)
                sites.push_back(*it);
        const size_t k = sites.size();
        if (changes > k)
            continue;
        // Exceptions to the rule that covers most sites: all changed, or none.
        const bool all_by_rule = changes * 2 > k;
        const size_t exceptions = all_by_rule ? k - changes : changes;
        pick.resize(exceptions);
        for (size_t i = 0; i < exceptions; i++)
            pick[i] = i;
        std::vector<bool> change(k);
        while (true) {
            if (budget == 0 || bytes_left < packed || out_of_time()) {
                result_.notes.push_back("member " + name_of(header) + ": the search ran out of its budget after " +
                                        std::to_string(limits_.candidates - budget) +
                                        " candidates (--max-candidates, --time-limit)");
                budget = 0;
                break;
            }
            budget--;
            bytes_left -= packed;
            result_.candidates++;
            std::fill(change.begin(), change.end(), all_by_rule);
            for (size_t i : pick)
                change[i] = !all_by_rule;
            data.clear();
            data.reserve(packed);
            size_t s = 0;
            for (size_t q = start; q < end;) {
                bool here = s < k && sites[s] == q;
                take_byte(q, here && change[s], data);
                if (here)
                    s++;
            }
            if (judge_.matches(header.body(), size, data.data(), data.size())) {
                at = end;
                return true;
            }
            // The next choice of exceptions, in lexicographic order.
            size_t i = exceptions;
            while (i > 0 && pick[i - 1] == k - exceptions + i - 1)
                i--;
            if (i == 0)
                break;
            pick[i - 1]++;
            for (size_t j = i; j < exceptions; j++)
                pick[j] = pick[j - 1] + 1;
        }
        if (budget == 0 || timed_out_)
            break;
    }
    // None matched: the bytes as they are, up to the nearest place.
    const size_t end = ends.front();
    data.assign(d_ + start, d_ + end);
    at = end;
    return false;
}

}  // namespace

const char* transfer_name(Transfer transfer)
{
    switch (transfer) {
    case Transfer::CR_ADDED:
        return "cr_added";
    case Transfer::CR_LOST:
        return "cr_lost";
    case Transfer::NONE:
        break;
    }
    return "none";
}

bool archive_passes(const uint8_t* bytes, size_t size, int64_t* members, int64_t* members_ok,
                    uint64_t decoded_size_limit)
{
    *members = 0;
    *members_ok = 0;
    MemberJudge judge(decoded_size_limit);
    size_t at = size;
    const size_t limit = std::min<size_t>(size, static_cast<size_t>(HEADER_SCAN_LIMIT));
    for (size_t q = 0; q < limit && q + 4 <= size; q++)
        if (bytes[q] == HEADER_SIGNATURE_FIRST && check_basic_header(bytes + q, size - q) == HEADER_READ) {
            at = q;
            break;
        }
    if (at == size)
        return false;
    bool main = true;
    bool good = true;
    while (true) {
        const int verdict = check_basic_header(bytes + at, size - at);
        if (verdict == HEADER_END_MARKER)
            return good && !main;
        if (verdict != HEADER_READ)
            return false;
        const uint16_t body_size = u16_at(bytes + at + 2);
        const uint8_t* body = bytes + at + 4;
        at += BASIC_HEADER_OVERHEAD + body_size;
        while (true) {
            if (at + 2 > size)
                return false;
            const uint16_t extended = u16_at(bytes + at);
            at += 2;
            if (extended == 0)
                break;
            at += extended + 4u;
        }
        if (main) {
            main = false;
            continue;
        }
        (*members)++;
        const uint32_t packed = u32_at(body + 12);
        if (packed > size - std::min(at, size))
            return false;
        if (judge.matches(body, body_size, bytes + at, packed))
            (*members_ok)++;
        else
            good = false;
        at += packed;
    }
}

void repair_archive(const uint8_t* in, size_t size, const RepairLimits& limits, RepairResult& result)
{
    if (limits.main_header > 0) {
        // --offset: the archive from there on, the bytes before it copied as they are.
        const size_t at = static_cast<size_t>(std::min<int64_t>(limits.main_header, static_cast<int64_t>(size)));
        RepairLimits from_there = limits;
        from_there.main_header = 0;
        repair_archive(in + at, size - at, from_there, result);
        result.repaired.insert(result.repaired.begin(), in, in + at);
        const int64_t shift = static_cast<int64_t>(at);
        for (RepairChange& change : result.changes) {
            change.offset += shift;
            change.out_offset += shift;
        }
        for (RepairLeft& left : result.left)
            left.offset += shift;
        return;
    }
    build_crc32_table();
    result = RepairResult();
    int64_t members = 0;
    int64_t members_ok = 0;
    if (archive_passes(in, size, &members, &members_ok, limits.decoded_size_limit)) {
        result.readable = true;
        result.passes = true;
        result.members = members;
        result.members_ok = members_ok;
        result.repaired.assign(in, in + size);
        return;
    }
    // What a transfer leaves: CR LF everywhere and no bare LF after CRs were
    // added; bare LFs after they were lost. Each kind that the bytes allow is
    // tried after the plain repair, and the best copy kept.
    size_t pairs = 0;
    size_t bare = 0;
    bool high = false;
    for (size_t i = 0; i < size; i++) {
        if (in[i] == LF)
            (i > 0 && in[i - 1] == CR) ? pairs++ : bare++;
        high = high || in[i] > 0x7F;
    }
    // CR LF pairs and not one bare LF hardly happen by chance: that transfer first.
    std::vector<Transfer> modes = {Transfer::NONE};
    if (pairs > 0 && bare == 0)
        modes.insert(modes.begin(), Transfer::CR_ADDED);
    if (bare > 0)
        modes.push_back(Transfer::CR_LOST);
    RepairResult best;
    bool have_best = false;
    uint64_t candidates = 0;
    std::vector<std::string> notes;   // of every attempt: a budget may have run out in any
    for (Transfer mode : modes) {
        RepairResult attempt;
        {
            Repair repair(in, size, limits, attempt);
            repair.run(mode);
        }
        candidates += attempt.candidates;
        for (const std::string& note : attempt.notes)
            if (std::find(notes.begin(), notes.end(), note) == notes.end())
                notes.push_back(note);
        // The walk's own counts: a stretch left as it was may keep a reader from
        // the members after it, which came back all the same.
        attempt.passes = archive_passes(attempt.repaired.data(), attempt.repaired.size(), &members, &members_ok,
                                        limits.decoded_size_limit);
        const auto score = [](const RepairResult& r) {
            return std::make_tuple(r.passes, r.readable, r.members_ok, -static_cast<int64_t>(r.left.size()));
        };
        if (!have_best || score(attempt) > score(best)) {
            best = std::move(attempt);
            have_best = true;
        }
        if (best.passes)
            break;
    }
    result = std::move(best);
    result.candidates = candidates;
    result.notes = notes;
    if (!high && size > 1024 && !result.passes)
        result.notes.push_back("no byte above 0x7F: the file looks stripped to 7 bits, which cannot be undone; "
                               "only headers and members without such bytes can come back");
}
