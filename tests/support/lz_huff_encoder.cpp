// Hash-chain matching with one step of lazy evaluation; per block, Huffman lengths that are cut to 16 bits by
// halving the frequencies until the tree is shallow enough (crude, always ends).
#include "lz_huff_encoder.h"

#include <algorithm>
#include <queue>
#include <stdexcept>

namespace {

constexpr int WINDOW = 26624;
constexpr int MIN_MATCH = 3;
constexpr int MAX_MATCH = 256;
// Symbols 0 to 255 are literals and 256 to 509 are match lengths 3 to 256, stored as length + 253.
constexpr int LITLEN_COUNT = 510;
constexpr int CODELEN_COUNT = 19;
// Classes 0 to 16 cover every 16-bit value.
constexpr int POSITION_COUNT = 17;
constexpr int MAX_BITS = 16;
constexpr int HASH_BITS = 15;
constexpr int FAR_MIN_MATCH = 4096;   // farthest distance at which a 3-byte match pays

// Reads three bytes, so callers first check that they exist. The product wraps at 32 bits and its
// top HASH_BITS bits index the chain heads.
uint32_t hash3(const uint8_t* p)
{
    return ((static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2]) * 2654435761u) >>
           (32 - HASH_BITS);
}

// The class is the bit width: 5 is binary 101, so its class is 3.
int position_class(uint32_t value)
{
    int c = 0;
    while (value >> c)
        c++;
    return c;  // 0 for 0, 1 for 1, else bit width
}

// Builds a Huffman tree and returns the depth of each used symbol, 0 for unused ones. A lone
// symbol would be the root and get depth 0 as well, so limited_code_lengths handles that case
// before calling this.
std::vector<uint8_t> tree_depths(const std::vector<uint32_t>& freqs)
{
    const int n = static_cast<int>(freqs.size());
    std::vector<int> parent;
    using Item = std::pair<uint64_t, int>;  // (weight, node); node ids keep ties stable
    std::priority_queue<Item, std::vector<Item>, std::greater<Item>> queue;
    std::vector<int> node_of(n, -1);
    for (int s = 0; s < n; s++) {
        if (freqs[s] != 0) {
            node_of[s] = static_cast<int>(parent.size());
            parent.push_back(-1);
            queue.push({freqs[s], node_of[s]});
        }
    }
    // Joins the two lightest nodes until one is left. Frequencies 1, 1, 2 first join the two ones
    // into a node of weight 2, then join that with the last symbol, giving depths 2, 2, 1.
    while (queue.size() > 1) {
        const Item a = queue.top();
        queue.pop();
        const Item b = queue.top();
        queue.pop();
        const int joined = static_cast<int>(parent.size());
        parent.push_back(-1);
        parent[a.second] = joined;
        parent[b.second] = joined;
        queue.push({a.first + b.first, joined});
    }
    // Parents are created after their children, so one backward pass gives every depth.
    std::vector<int> depth(parent.size(), 0);
    // The last node created is the root and keeps depth 0, so the pass starts one below it.
    for (int node = static_cast<int>(parent.size()) - 2; node >= 0; node--)
        depth[node] = depth[parent[node]] + 1;
    std::vector<uint8_t> lengths(n, 0);
    for (int s = 0; s < n; s++) {
        // The cap fits the byte and is still far above the 16-bit limit, so an overdeep tree is
        // still recognised as one.
        if (node_of[s] >= 0)
            lengths[s] = static_cast<uint8_t>(std::min(depth[node_of[s]], 255));
    }
    return lengths;
}

// Code-length symbols for a literal/length list: runs of zeros become symbols 0, 1, 2.
struct CodeLengthItem {
    uint8_t symbol;
    uint16_t extra;
    uint8_t extra_bits;
};

// A length L from 1 to 16 becomes symbol L + 2, which fills symbols 3 to 18. A run of 40 zeros
// becomes symbol 2 with extra 20; a run of 19 becomes symbol 1 with extra 15 and then a single
// symbol 0.
std::vector<CodeLengthItem> code_length_items(const std::vector<uint8_t>& lengths, int count, EncoderStats* stats)
{
    std::vector<CodeLengthItem> items;
    int i = 0;
    while (i < count) {
        if (lengths[i] != 0) {
            items.push_back({static_cast<uint8_t>(lengths[i] + 2), 0, 0});
            i++;
            continue;
        }
        int run = 0;
        while (i + run < count && lengths[i + run] == 0)
            run++;
        i += run;
        while (run > 0) {
            if (run >= 20) {
                // 531 is 20 + 511, the most that 9 extra bits can express; likewise 18 below is 3
                // + 15 in 4 bits.
                const int take = std::min(run, 531);
                items.push_back({2, static_cast<uint16_t>(take - 20), 9});
                run -= take;
                if (stats)
                    stats->long_zero_runs++;
            } else if (run >= 3) {
                const int take = std::min(run, 18);
                items.push_back({1, static_cast<uint16_t>(take - 3), 4});
                run -= take;
                if (stats)
                    stats->short_zero_runs++;
            } else {
                items.push_back({0, 0, 0});
                run--;
            }
        }
    }
    return items;
}

// Leaves *only untouched when no symbol is used and sets it to the last used one otherwise, so it
// names the single symbol only when the result is 1.
int used_count(const std::vector<uint32_t>& freqs, int* only)
{
    int used = 0;
    for (size_t s = 0; s < freqs.size(); s++) {
        if (freqs[s] != 0) {
            used++;
            *only = static_cast<int>(s);
        }
    }
    return used;
}

// A symbol of a code; a one-code form (empty codes) takes no bits.
void put_symbol(BitWriter& out, const std::vector<uint8_t>& lengths, const std::vector<uint16_t>& codes, int s)
{
    if (!codes.empty())
        out.put(codes[s], lengths[s]);
}

// Writes one block in a fixed order: token count, code-length code, literal/length lengths,
// position code, then the tokens. All frequencies are counted first, because the codes must
// precede the tokens they encode. A code with just one symbol is written as a zero count and that
// symbol, and using it costs no bits.
void encode_block(BitWriter& out, const LzToken* tokens, size_t count, const EncoderOptions& options,
                  EncoderStats* stats)
{
    std::vector<uint32_t> litlen_freq(LITLEN_COUNT, 0);
    std::vector<uint32_t> position_freq(POSITION_COUNT, 0);
    for (size_t k = 0; k < count; k++) {
        const LzToken& t = tokens[k];
        // Also guards the tables below: a literal above 255 would be counted as a match length,
        // and a longer match would index past the end.
        if (t.length == 0 ? t.value > 255 : (t.length < MIN_MATCH || t.length > MAX_MATCH))
            throw std::logic_error("encode_tokens: literal above 255 or match length outside 3..256");
        if (t.length == 0) {
            litlen_freq[t.value]++;
        } else {
            litlen_freq[t.length + 253]++;
            position_freq[position_class(t.value)]++;
        }
    }

    // A full block of 65536 tokens is written as 0. That is unambiguous because encode_tokens
    // makes no empty blocks.
    out.put(static_cast<uint32_t>(count & 0xFFFF), 16);
    if (stats)
        stats->blocks++;

    // Literal/length lengths, then the code-length code that carries them.
    int only = 0;
    std::vector<uint8_t> litlen_lengths;
    std::vector<uint16_t> litlen_codes;
    const bool litlen_single = used_count(litlen_freq, &only) == 1;
    // Saved now because later used_count calls overwrite only.
    const int litlen_only = only;
    std::vector<CodeLengthItem> items;
    if (!litlen_single) {
        litlen_lengths = limited_code_lengths(litlen_freq, MAX_BITS);
        litlen_codes = canonical_codes(litlen_lengths);
        // Trailing unused symbols are not sent. The loop stops because at least two symbols have a
        // length here.
        int last = LITLEN_COUNT;
        while (litlen_lengths[last - 1] == 0)
            last--;
        items = code_length_items(litlen_lengths, last, stats);
        if (stats)
            stats->max_litlen_length = std::max(
                stats->max_litlen_length, static_cast<int>(*std::max_element(litlen_lengths.begin(), litlen_lengths.end())));
    }

    std::vector<uint32_t> codelen_freq(CODELEN_COUNT, 0);
    for (const CodeLengthItem& item : items)
        codelen_freq[item.symbol]++;
    std::vector<uint8_t> codelen_lengths;
    std::vector<uint16_t> codelen_codes;
    const int codelen_used = used_count(codelen_freq, &only);
    // Items are empty when the literal/length list has one code. They can also all share one
    // symbol, and then only their extra bits are written below.
    if (codelen_used <= 1) {
        // One-code form; with a one-code literal/length list the code is never used.
        out.put(0, 5);
        out.put(static_cast<uint32_t>(codelen_used == 1 ? only : 0), 5);
        codelen_lengths.assign(CODELEN_COUNT, 0);
        if (stats && codelen_used == 1)
            stats->codelen_one_code++;
    } else {
        codelen_lengths = limited_code_lengths(codelen_freq, MAX_BITS);
        codelen_codes = canonical_codes(codelen_lengths);
        // With 3 as the gap index, a two-bit count of skipped zeros follows the third length.
        put_aux_lengths(out, codelen_lengths, 3, stats);
    }

    if (litlen_single) {
        out.put(0, 9);
        out.put(static_cast<uint32_t>(litlen_only), 9);
        litlen_lengths.assign(LITLEN_COUNT, 0);
        if (stats)
            stats->litlen_one_code++;
    } else {
        int last = LITLEN_COUNT;
        while (litlen_lengths[last - 1] == 0)
            last--;
        // This count is at least 2 here, so it cannot be mistaken for the 0 that marks the
        // one-code form.
        out.put(static_cast<uint32_t>(last), 9);
        for (const CodeLengthItem& item : items) {
            put_symbol(out, codelen_lengths, codelen_codes, item.symbol);
            out.put(item.extra, item.extra_bits);
        }
    }

    std::vector<uint8_t> position_lengths(POSITION_COUNT, 0);
    std::vector<uint16_t> position_codes;
    const int position_used = used_count(position_freq, &only);
    // A block without matches still needs a position code. The option picks between a list holding
    // a single zero length and the one-code form naming symbol 0.
    if (position_used == 0 && options.unused_position == UnusedPositionCode::ZERO_LIST) {
        out.put(1, 5);
        put_length_field(out, 0);
        if (stats)
            stats->position_zero_list++;
    } else if (position_used <= 1) {
        out.put(0, 5);
        out.put(static_cast<uint32_t>(position_used == 1 ? only : 0), 5);
        if (stats)
            stats->position_one_code++;
    } else {
        position_lengths = limited_code_lengths(position_freq, MAX_BITS);
        position_codes = canonical_codes(position_lengths);
        put_aux_lengths(out, position_lengths, -1, stats);
    }

    for (size_t k = 0; k < count; k++) {
        const LzToken& t = tokens[k];
        if (t.length == 0) {
            put_symbol(out, litlen_lengths, litlen_codes, t.value);
            if (stats)
                stats->literals++;
            continue;
        }
        put_symbol(out, litlen_lengths, litlen_codes, t.length + 253);
        const int c = position_class(t.value);
        put_symbol(out, position_lengths, position_codes, c);
        // The class already implies the top bit, so only the bits below it follow: 5 has class 3
        // and sends 5 - 4 = 1 in 2 bits. Classes 0 and 1 each stand for a single value and need no
        // extra bits.
        if (c > 1)
            out.put(t.value - (1u << (c - 1)), c - 1);
        if (stats)
            stats->matches++;
    }
}

}  // namespace

// Returns code lengths of at most max_length. A single used symbol gets length 1, and with none
// used all lengths are 0.
std::vector<uint8_t> limited_code_lengths(const std::vector<uint32_t>& freqs, int max_length)
{
    int only = 0;
    const int used = used_count(freqs, &only);
    if (used <= 1) {
        std::vector<uint8_t> lengths(freqs.size(), 0);
        if (used == 1)
            lengths[only] = 1;
        return lengths;
    }
    std::vector<uint32_t> scaled = freqs;
    for (;;) {
        std::vector<uint8_t> lengths = tree_depths(scaled);
        if (*std::max_element(lengths.begin(), lengths.end()) <= max_length)
            return lengths;
        for (uint32_t& f : scaled) {
            // Adding 1 keeps a used symbol from dropping to 0 and losing its code. Going 1000,
            // 501, 251 while a 1 stays 1, the weights draw together and the tree flattens.
            if (f != 0)
                f = f / 2 + 1;
        }
    }
}

// Gives codes of equal length consecutive values in symbol order, with shorter codes first.
// Lengths 2, 1, 2 yield the codes 10, 0, 11. No length may exceed MAX_BITS, since lengths index
// the tally.
std::vector<uint16_t> canonical_codes(const std::vector<uint8_t>& lengths)
{
    uint32_t tally[MAX_BITS + 1] = {};
    for (uint8_t len : lengths)
        tally[len]++;
    // Unused symbols were tallied under 0 and would otherwise push up the first code of every
    // length.
    tally[0] = 0;
    uint32_t next[MAX_BITS + 2] = {};
    uint32_t code = 0;
    for (int len = 1; len <= MAX_BITS; len++) {
        code = (code + tally[len - 1]) << 1;
        next[len] = code;
    }
    std::vector<uint16_t> codes(lengths.size(), 0);
    for (size_t s = 0; s < lengths.size(); s++) {
        if (lengths[s] != 0)
            codes[s] = static_cast<uint16_t>(next[lengths[s]]++);
    }
    return codes;
}

// Lengths up to 6 take three bits. From 7 on, 111 is followed by a 1 for each step above 7 and a
// closing 0, so 9 is written as 111 110.
void put_length_field(BitWriter& out, int len)
{
    if (len < 7) {
        out.put(static_cast<uint32_t>(len), 3);
        return;
    }
    out.put(7, 3);
    for (int k = 7; k < len; k++)
        out.put(1, 1);
    out.put(0, 1);
}

// Sends the lengths up to the last nonzero one, preceded by their number in 5 bits. A gap_index of
// -1 never equals i and so leaves out the gap field.
void put_aux_lengths(BitWriter& out, const std::vector<uint8_t>& lengths, int gap_index, EncoderStats* stats)
{
    const int symbol_count = static_cast<int>(lengths.size());
    int n = symbol_count;
    while (n > 0 && lengths[n - 1] == 0)
        n--;
    if (n == 0)
        throw std::logic_error("put_aux_lengths: empty list needs the one-code form");
    out.put(static_cast<uint32_t>(n), 5);
    int i = 0;
    while (i < n) {
        put_length_field(out, lengths[i]);
        i++;
        if (i == gap_index) {
            int z = 0;
            // The bound is the full symbol count, not n: when n equals gap_index the zeros counted
            // lie past the last length sent, and i then moves beyond n and ends the loop.
            while (z < 3 && i + z < symbol_count && lengths[i + z] == 0)
                z++;
            out.put(static_cast<uint32_t>(z), 2);
            i += z;
            if (stats && z != 0)
                stats->gap_fields_nonzero++;
        }
    }
}

namespace {

// Hash chains over the input; positions enter in order, each once.
struct MatchFinder {
    const std::vector<uint8_t>& input;
    const EncoderOptions& options;
    int size;
    // head holds the newest position for each hash and prev the next older one with the same hash;
    // -1 ends a chain.
    std::vector<int> head, prev;
    int inserted = 0;
    int max_chain;

    MatchFinder(const std::vector<uint8_t>& in, const EncoderOptions& opt, int chain)
        : input(in), options(opt), size(static_cast<int>(in.size())), head(1u << HASH_BITS, -1), prev(in.size(), -1),
          max_chain(chain)
    {
    }

    // Enters the positions below end that are not yet in the chains, so repeated calls do no harm.
    // The last two positions have no full three bytes to hash and are passed over.
    void insert_below(int end)
    {
        for (; inserted < end; inserted++) {
            if (inserted + MIN_MATCH <= size) {
                const uint32_t h = hash3(&input[inserted]);
                prev[inserted] = head[h];
                head[h] = inserted;
            }
        }
    }

    // Calls found(length, distance) for each match longer than all nearer ones, so
    // the nearest distance of every length up to the longest is seen. A 3-byte
    // match far back costs more bits than three literals and is left out.
    template <typename Found>
    void each_longer_match(int pos, Found found)
    {
        if (!options.matches || pos + MIN_MATCH > size)
            return;
        // Only earlier positions are entered, so each distance is at least 1. Searches must not go
        // back to a smaller pos, or the chains would already hold positions at or after it.
        insert_below(pos);
        const int limit = std::min(MAX_MATCH, size - pos);
        int best = 0;
        int candidate = head[hash3(&input[pos])];
        for (int probes = 0; candidate >= 0 && probes < max_chain; probes++) {
            const int dist = pos - candidate;
            // Chains run from near to far, so all further candidates are out of the window too.
            if (dist > WINDOW)
                break;
            // Only a match longer than the best so far matters: test its last byte first.
            if (input[candidate + best] != input[pos + best]) {
                candidate = prev[candidate];
                continue;
            }
            int len = 0;
            while (len < limit && input[candidate + len] == input[pos + len])
                len++;
            // Different bytes can share a hash, so a length of 1 or 2 may be reported here.
            // Callers therefore compare with MIN_MATCH themselves.
            if (len > best && (len > MIN_MATCH || dist <= FAR_MIN_MATCH)) {
                best = len;
                found(len, dist);
                // Nothing longer is possible. Leaving here also keeps pos + best inside the input
                // for the byte test above.
                if (len == limit)
                    break;
            }
            candidate = prev[candidate];
        }
    }

    // Reported lengths only grow, so the last one is the longest. Without a match the result is 0
    // and *best_dist is left alone.
    int longest_match(int pos, int* best_dist)
    {
        int best_len = 0;
        each_longer_match(pos, [&](int len, int dist) {
            best_len = len;
            *best_dist = dist;
        });
        return best_len;
    }
};

std::vector<LzToken> lazy_parse(const std::vector<uint8_t>& input, const EncoderOptions& options)
{
    std::vector<LzToken> tokens;
    MatchFinder finder(input, options, options.max_chain);
    int pos = 0;
    while (pos < finder.size) {
        int best_dist = 0;
        int best_len = finder.longest_match(pos, &best_dist);
        // A longer match one byte on makes this byte a literal.
        if (best_len >= MIN_MATCH && best_len < options.lazy_below && pos + 1 < finder.size) {
            int next_dist = 0;
            if (finder.longest_match(pos + 1, &next_dist) > best_len)
                best_len = 0;
        }
        if (best_len >= MIN_MATCH) {
            // The token holds the distance less 1, so the nearest match has value 0; expand_tokens
            // adds the 1 back.
            tokens.push_back({static_cast<uint16_t>(best_len), static_cast<uint16_t>(best_dist - 1)});
            pos += best_len;
        } else {
            tokens.push_back({0, input[pos]});
            pos++;
        }
    }
    return tokens;
}

// Bits per symbol under the Huffman codes that the tokens themselves would get.
struct Prices {
    std::vector<uint32_t> litlen, position;
};

Prices prices_of(const std::vector<LzToken>& tokens)
{
    // Counts start at 1 so that symbols the first parse never used still get a length, and with it
    // a price.
    std::vector<uint32_t> litlen_freq(LITLEN_COUNT, 1), position_freq(POSITION_COUNT, 1);
    for (const LzToken& t : tokens) {
        if (t.length == 0) {
            litlen_freq[t.value]++;
        } else {
            litlen_freq[t.length + 253]++;
            position_freq[position_class(t.value)]++;
        }
    }
    Prices p;
    for (uint8_t len : limited_code_lengths(litlen_freq, MAX_BITS))
        p.litlen.push_back(len);
    int c = 0;
    for (uint8_t len : limited_code_lengths(position_freq, MAX_BITS)) {
        // A position's price includes the extra bits that follow its class: class 5 costs its code
        // length plus 4.
        p.position.push_back(len + (c > 1 ? c - 1 : 0));
        c++;
    }
    return p;
}

// Cheapest parse under fixed prices, section by section; matches of NICE_LENGTH or
// more are taken as they come, which keeps long runs cheap to parse.
std::vector<LzToken> priced_parse(const std::vector<uint8_t>& input, const EncoderOptions& options, const Prices& p)
{
    constexpr int SECTION = 1 << 16;
    constexpr int NICE_LENGTH = 64;
    constexpr int PRICED_CHAIN = 64;   // every position is searched here
    std::vector<LzToken> tokens;
    MatchFinder finder(input, options, PRICED_CHAIN);
    // cost[i] is the lowest price in bits found for the first i bytes of the section. UINT64_MAX
    // marks a position that no token has reached or that must not start one.
    std::vector<uint64_t> cost(SECTION + 1);
    std::vector<LzToken> step(SECTION + 1);   // the token that reaches each position
    for (int base = 0; base < finder.size; base += SECTION) {
        const int n = std::min(SECTION, finder.size - base);
        std::fill(cost.begin(), cost.begin() + n + 1, UINT64_MAX);
        cost[0] = 0;
        for (int i = 0; i < n; i++) {
            if (cost[i] == UINT64_MAX)
                continue;   // inside a nice match
            const uint64_t here = cost[i];
            if (here + p.litlen[input[base + i]] < cost[i + 1]) {
                cost[i + 1] = here + p.litlen[input[base + i]];
                step[i + 1] = {0, input[base + i]};
            }
            // Lengths up to this one were already offered at a nearer distance. If matches of 5
            // and then 8 are found, the first is priced for lengths 3 to 5 and the second for 6 to
            // 8.
            int shorter = MIN_MATCH - 1;
            int nice = 0;
            finder.each_longer_match(base + i, [&](int len, int dist) {
                // A match may start from data in an earlier section but must end inside this one,
                // as each section is traced back on its own.
                len = std::min(len, n - i);
                const uint32_t position = p.position[position_class(static_cast<uint32_t>(dist - 1))];
                for (int l = shorter + 1; l <= len; l++) {
                    const uint64_t c = here + p.litlen[l + 253] + position;
                    if (c < cost[i + l]) {
                        cost[i + l] = c;
                        step[i + l] = {static_cast<uint16_t>(l), static_cast<uint16_t>(dist - 1)};
                    }
                }
                shorter = std::max(shorter, len);
                if (len >= NICE_LENGTH)
                    nice = len;
            });
            if (nice != 0) {
                // Taken as is: nothing inside it starts a token.
                for (int k = i + 1; k < i + nice; k++)
                    cost[k] = UINT64_MAX;
                // With the loop's own increment the next position is the end of the match, whose
                // cost was set when the match was priced.
                i += nice - 1;
            }
        }
        std::vector<LzToken> section;
        // step tells only how each position was reached, so the path is followed from the end and
        // then appended in reverse. A literal has length 0 but covers one byte.
        for (int at = n; at > 0; at -= step[at].length == 0 ? 1 : step[at].length)
            section.push_back(step[at]);
        tokens.insert(tokens.end(), section.rbegin(), section.rend());
    }
    return tokens;
}

}  // namespace

// With priced_parse set, the lazy parse serves only to estimate the prices for the second parse,
// and its tokens are replaced.
std::vector<LzToken> find_matches(const std::vector<uint8_t>& input, const EncoderOptions& options)
{
    std::vector<LzToken> tokens = lazy_parse(input, options);
    if (options.priced_parse && options.matches)
        tokens = priced_parse(input, options, prices_of(tokens));
    return tokens;
}

std::vector<uint8_t> expand_tokens(const std::vector<LzToken>& tokens)
{
    std::vector<uint8_t> out;
    for (const LzToken& t : tokens) {
        if (t.length == 0) {
            out.push_back(static_cast<uint8_t>(t.value));
            continue;
        }
        if (t.value + 1u > out.size())
            throw std::logic_error("expand_tokens: match reaches before the start");
        const size_t from = out.size() - t.value - 1;
        // Copies byte by byte because a match may overlap its own output: after "a", a match of
        // length 4 with value 0 gives "aaaaa".
        for (size_t k = 0; k < t.length; k++)
            out.push_back(out[from + k]);
    }
    return out;
}

std::vector<uint8_t> encode_tokens(const std::vector<LzToken>& tokens, const EncoderOptions& options,
                                   EncoderStats* stats)
{
    // Zero would keep the loop below from advancing, and more than 65536 would not fit the block's
    // 16-bit count.
    if (options.block_symbols == 0 || options.block_symbols > 65536)
        throw std::logic_error("encode_tokens: block_symbols must be 1..65536");
    BitWriter out;
    // Blocks are cut by number of tokens, not bytes, and each gets its own codes. An empty token
    // list produces no block at all.
    for (size_t start = 0; start < tokens.size(); start += options.block_symbols) {
        const size_t count = std::min<size_t>(options.block_symbols, tokens.size() - start);
        encode_block(out, tokens.data() + start, count, options, stats);
    }
    return out.finish();
}

std::vector<uint8_t> encode_method_1_to_3(const std::vector<uint8_t>& input, const EncoderOptions& options,
                                          EncoderStats* stats)
{
    return encode_tokens(find_matches(input, options), options, stats);
}
