/*
 * Converts between an index and its pack in the layout that index_pack.h gives. Packing checks the
 * index against the text, gets each record's text-order rank from article_ranks, and codes the
 * first n - 1 ranks with pack_order behind a header that ends in a checksum of all other bytes.
 * Unpacking checks the magic, the version, the checksum and the header, then counts the gathered
 * text's articles before allocating anything for n. It decodes the ranks, rebuilds every start and
 * end from the chunk lengths, and accepts the result only if its XXH3 matches the stored one. Both
 * entry points turn an allocation failure into ENOMEM.
 */
#include "index_pack.h"

#include "art_index.h"
#include "art_status.h"
#include "pack/article_ranks.h"
#include "pack/order_pack.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <algorithm>
#include <new>
#include <utility>
#define XXH_INLINE_ALL
#include <xxhash.h>

namespace {

constexpr unsigned char MAGIC[4] = {'A', 'I', 'P', 'K'};

// Builds a refusal: ART_E_REFUSED, with a one-line reason for the caller.
pack_outcome refused(const std::string& reason) { return {ART_E_REFUSED, reason}; }

std::string number(const uint64_t v) { return std::to_string(v); }

// Stores a 64-bit value as two 32-bit halves, the low half first. get64 joins the halves back.
void put64(unsigned char* out, const uint64_t v) {
    encode_fixed32(out, static_cast<uint32_t>(v));
    encode_fixed32(out + 4, static_cast<uint32_t>(v >> 32));
}
uint64_t get64(const unsigned char* in) { return decode_fixed32(in) | uint64_t{decode_fixed32(in + 4)} << 32; }

// Where the pack's own checksum stands: XXH3-64 of every other byte of the pack.
constexpr size_t PACK_SUM_AT = 48;

// Hashes the bytes before offset 48 and those after 56, skipping the checksum's own slot, so the
// sum can be taken whatever the slot holds. size must be at least 56, and both callers ensure it.
uint64_t pack_sum(const unsigned char* pack, const uint64_t size) {
    XXH3_state_t state;
    XXH3_64bits_reset(&state);
    XXH3_64bits_update(&state, pack, PACK_SUM_AT);
    XXH3_64bits_update(&state, pack + PACK_SUM_AT + 8, static_cast<size_t>(size - PACK_SUM_AT - 8));
    return XXH3_64bits_digest(&state);
}

// Packs the order of a valid index: ranks[i], the text-order rank of record i.
pack_outcome pack_ranks(const unsigned char* index, const uint64_t n, const uint64_t text_size,
                        const uint32_t* ranks, std::vector<unsigned char>* pack) {
    // The last record is the last article, so its rank, n - 1, is implied and is not coded.
    const art::pack::packed_order p = art::pack::pack_order(ranks, n - 1);
    std::vector<unsigned char>& out = *pack;
    // The header starts zeroed; its checksum is written last, after the tokens and bits are
    // appended.
    out.assign(ART_PACK_HEADER_SIZE, 0);
    std::memcpy(out.data(), MAGIC, 4);
    encode_fixed32(out.data() + 4, ART_PACK_VERSION);
    put64(out.data() + 8, n);
    put64(out.data() + 16, text_size);
    // This is the hash of the index as given, which unpacking compares with the index it rebuilds.
    put64(out.data() + 24, XXH3_64bits(index, n * ART_RECORD_SIZE));
    put64(out.data() + 32, p.tokens);
    put64(out.data() + 40, p.stored.size());
    out.insert(out.end(), p.stored.begin(), p.stored.end());
    out.insert(out.end(), p.bits.begin(), p.bits.end());
    put64(out.data() + PACK_SUM_AT, pack_sum(out.data(), out.size()));
    return {};
}

pack_outcome pack_checked(const unsigned char* text, const uint64_t text_size, const unsigned char* index,
                          const uint64_t index_size, std::vector<unsigned char>* pack) {
    // A text of 2^32 bytes or more is reported as too large rather than refused.
    if (text_size >= ART_TEXT_LIMIT) return {ART_E_TOO_LARGE, "the text is too large"};
    if (index_size % ART_RECORD_SIZE != 0)
        return refused("its " + number(index_size) + " bytes are not a whole number of 8-byte records");
    const uint64_t n = record_count(index_size);
    if (n == 0) return refused("holds no record, where the index of a text has one at least");
    // Every article but the last is followed by a delimiter, so s bytes hold at most s + 1
    // articles. Example: 10 delimiter bytes hold 11 empty articles.
    if (n > text_size + 1)
        return refused(number(n) + " records, where a text of " + number(text_size) + " bytes has " +
                       number(text_size + 1) + (text_size == 0 ? " article" : " articles") + " at most");
    const std::unique_ptr<uint32_t[]> ranks(new uint32_t[n]);
    std::string why;
    // article_ranks fills ranks, 4 bytes a record, or writes why it failed.
    if (!art::pack::article_ranks(text, text_size, index, n, ranks.get(), &why)) return refused(why);
    return pack_ranks(index, n, text_size, ranks.get(), pack);
}

pack_outcome unpack_checked(const unsigned char* gathered, const uint64_t gathered_size, const unsigned char* pack,
                            const uint64_t pack_size, std::vector<unsigned char>* index) {
    // The checks run from cheapest to deepest: magic, version, checksum, header fields, sizes,
    // article count. A damaged header is caught by the checksum before its fields are used.
    if (pack_size < ART_PACK_HEADER_SIZE || std::memcmp(pack, MAGIC, 4) != 0)
        return refused("not a packed index: " +
                       std::string(pack_size < ART_PACK_HEADER_SIZE ? "shorter than its header" : "no magic \"AIPK\""));
    const uint32_t version = decode_fixed32(pack + 4);
    if (version != ART_PACK_VERSION)
        return refused("a packed index of version " + number(version) + "; this one reads version " +
                       number(ART_PACK_VERSION));
    // pack_size is at least 56 here, so pack_sum's length cannot underflow.
    if (get64(pack + PACK_SUM_AT) != pack_sum(pack, pack_size))
        return refused("damaged: its bytes are not those packed (their checksum differs)");
    const uint64_t n = get64(pack + 8), text_size = get64(pack + 16), sum = get64(pack + 24),
                   t = get64(pack + 32), z = get64(pack + 40);
    // Each coded rank takes at most one token, so t is at most n - 1, and z is at most t.
    if (n == 0 || text_size >= ART_TEXT_LIMIT || n > text_size + 1 || t > n - 1 || z > t)
        return refused("damaged: its header does not describe an index");
    // The tokens must lie within the bytes that follow the header. The bits take whatever remains.
    if (z > pack_size - ART_PACK_HEADER_SIZE) return refused("cut short: its tokens run past its end");
    if (gathered_size != text_size)
        return refused("the index of a text of " + number(text_size) + " bytes, where the gathered text has " +
                       number(gathered_size));
    // The articles are counted before anything is made for n of them, which a damaged
    // header may say far too many.
    const uint64_t articles = art::pack::count_articles(gathered, gathered_size);
    // The count is checked before n entries are allocated, so a header that claims too many
    // records allocates nothing.
    if (articles != n)
        return refused("the index of " + number(n) + " articles, where the gathered text has " + number(articles));
    const std::unique_ptr<uint32_t[]> ranks(new uint32_t[n]);  // every one set below
    {
        const unsigned char* const stored = pack + ART_PACK_HEADER_SIZE;
        // The first z bytes after the header hold the tokens and the rest hold the bits, together
        // decoding the n - 1 ranks.
        if (!art::pack::unpack_order(stored, z, t, stored + z, pack_size - ART_PACK_HEADER_SIZE - z, n - 1, ranks.get()))
            return refused("damaged: its code is not an order of " + number(n) + " records");
        // The last record's rank is implied, as in packing.
        ranks[n - 1] = static_cast<uint32_t>(n - 1);
    }
    // Each article's length, from its chunk in the gathered text, by its rank in the text;
    // then where each starts.
    const std::unique_ptr<uint32_t[]> starts(new uint32_t[n]);  // each set once, the ranks being an order
    // The gathered text holds the articles in index order, so record i's chunk is the i-th one.
    // Its length is filed under the record's text rank.
    art::pack::articles chunks(gathered, gathered_size);
    art_record c{0, 0};
    for (uint64_t i = 0; i < n; ++i) {
        chunks.next(&c);  // there are n: they were counted
        starts[ranks[i]] = c.end - c.start;
    }
    uint64_t start = 0;
    // Turns lengths into starts, each one past the previous article and its delimiter. Example:
    // lengths 3, 0, 5 by rank give starts 0, 4, 5.
    for (uint64_t k = 0; k < n; ++k) start += std::exchange(starts[k], static_cast<uint32_t>(start)) + uint64_t{1};
    index->assign(n * ART_RECORD_SIZE, 0);
    for (uint64_t i = 0; i < n; ++i) {
        const uint64_t k = ranks[i];
        // An article ends at the delimiter before the next start, and the last one ends at
        // text_size. Continuing the example with text_size 10: [0,3), [4,4), [5,10).
        const uint64_t e = k + 1 < n ? uint64_t{starts[k + 1]} - 1 : text_size;
        encode_record({starts[k], static_cast<uint32_t>(e)}, index->data() + i * ART_RECORD_SIZE);
    }
    // An index that rebuilds consistently but belongs to another text fails here, and the output
    // is cleared.
    if (XXH3_64bits(index->data(), index->size()) != sum) {
        index->clear();
        return refused("does not belong to the gathered text: the index it gives has another checksum");
    }
    return {};
}

}  // namespace

// What f returns, or ENOMEM where memory ran out.
template <typename F>
pack_outcome out_of_memory_said(F&& f) {
    // An allocation failure becomes ENOMEM with an empty reason.
    try {
        return f();
    } catch (const std::bad_alloc&) {
        return {ENOMEM, ""};
    }
}

pack_outcome pack_index(const unsigned char* text, const uint64_t text_size, const unsigned char* index,
                        const uint64_t index_size, std::vector<unsigned char>* pack) {
    return out_of_memory_said([&] { return pack_checked(text, text_size, index, index_size, pack); });
}

pack_outcome unpack_index(const unsigned char* gathered, const uint64_t gathered_size, const unsigned char* pack,
                          const uint64_t pack_size, std::vector<unsigned char>* index) {
    return out_of_memory_said([&] { return unpack_checked(gathered, gathered_size, pack, pack_size, index); });
}
