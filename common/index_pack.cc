#include "index_pack.h"

#include "art_index.h"
#include "art_status.h"
#include "pack/order_code.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>
#include <zstd.h>
#define XXH_INLINE_ALL
#include <xxhash.h>

namespace {

constexpr unsigned char MAGIC[4] = {'A', 'I', 'P', 'K'};

pack_outcome refused(const std::string& reason) { return {ART_E_REFUSED, reason}; }

std::string record_text(const uint64_t position, const art_record r) {
    char s[96];
    std::snprintf(s, sizeof s, "record %" PRIu64 " (start %" PRIu32 ", end %" PRIu32 ")", position, r.start, r.end);
    return s;
}

std::string number(const uint64_t v) { return std::to_string(v); }

void put64(unsigned char* out, const uint64_t v) {
    encode_fixed32(out, static_cast<uint32_t>(v));
    encode_fixed32(out + 4, static_cast<uint32_t>(v >> 32));
}
uint64_t get64(const unsigned char* in) { return decode_fixed32(in) | uint64_t{decode_fixed32(in + 4)} << 32; }

// Sorts v stably by bits [low, low + 32) of each item, in passes of 11 bits; a pass in
// which every item has the same digit is skipped.
template <typename T>
void radix_sort(std::vector<T>& v, std::vector<T>& spare, const unsigned low) {
    spare.resize(v.size());
    for (unsigned shift = low; shift < low + 32; shift += 11) {
        const unsigned width = shift + 11 <= low + 32 ? 11 : low + 32 - shift;
        const T mask = static_cast<T>((T{1} << width) - 1);
        std::vector<uint64_t> at(size_t{1} << width, 0);
        for (const T x : v) ++at[static_cast<size_t>(x >> shift & mask)];
        if (at[static_cast<size_t>(v[0] >> shift & mask)] == v.size()) continue;
        uint64_t sum = 0;
        for (uint64_t& c : at) sum += std::exchange(c, sum);
        for (const T x : v) spare[at[static_cast<size_t>(x >> shift & mask)]++] = x;
        v.swap(spare);
    }
    std::vector<T>().swap(spare);
}

// Why no record ends at the delimiter at offset d, where an article ends.
std::string no_end_at(const unsigned char* index, const uint64_t n, const uint64_t d) {
    for (uint64_t i = 0; i < n; ++i) {
        const art_record r = index_record(index, i);
        if (r.start <= d && d < r.end)
            return record_text(i, r) + ": holds the delimiter at offset " + number(d) +
                   ", which ends an article: one record for two articles";
    }
    return "no record ends at the delimiter at offset " + number(d) + ": an article of the text has no record";
}

// Where the article at rank k of n ends, from the delimiter after offset at: the next
// delimiter, or the end of the text for the last; refused where the text has another
// number of articles.
bool next_end(const unsigned char* text, const uint64_t size, const uint64_t k, const uint64_t n, uint64_t* at,
              uint64_t* end) {
    const void* const d = *at < size ? std::memchr(text + *at, ART_DELIMITER, size - *at) : nullptr;
    if (k + 1 < n) {
        if (d == nullptr) return false;
        *end = static_cast<uint64_t>(static_cast<const unsigned char*>(d) - text);
    } else {
        if (d != nullptr) return false;
        *end = size;
    }
    *at = *end + 1;
    return true;
}

// Encodes the order of a valid index: ranks[i], the text-order rank of record i.
pack_outcome pack_ranks(const unsigned char* index, const uint64_t n, const uint64_t text_size,
                        const std::vector<uint32_t>& ranks, std::vector<unsigned char>* pack) {
    std::vector<unsigned char> tokens, bits;
    art::pack::encode_order(ranks.data(), n - 1, tokens, bits);
    std::vector<unsigned char>& out = *pack;
    out.assign(ART_PACK_HEADER_SIZE + ZSTD_compressBound(tokens.size()), 0);
    size_t z = tokens.size();
    if (!tokens.empty()) {
        ZSTD_CCtx* const c = ZSTD_createCCtx();
        if (c == nullptr) return {ENOMEM, ""};
        ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, tokens.size() <= (size_t{4} << 20) ? 19 : 9);
        ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 0);
        ZSTD_CCtx_setParameter(c, ZSTD_c_dictIDFlag, 0);
        const size_t made = ZSTD_compress2(c, out.data() + ART_PACK_HEADER_SIZE, out.size() - ART_PACK_HEADER_SIZE,
                                           tokens.data(), tokens.size());
        ZSTD_freeCCtx(c);
        if (ZSTD_isError(made)) return {ENOMEM, ""};
        if (made < tokens.size())
            z = made;
        else
            std::memcpy(out.data() + ART_PACK_HEADER_SIZE, tokens.data(), tokens.size());
    }
    out.resize(ART_PACK_HEADER_SIZE + z);
    out.insert(out.end(), bits.begin(), bits.end());
    std::memcpy(out.data(), MAGIC, 4);
    encode_fixed32(out.data() + 4, ART_PACK_VERSION);
    put64(out.data() + 8, n);
    put64(out.data() + 16, text_size);
    put64(out.data() + 24, XXH3_64bits(index, n * ART_RECORD_SIZE));
    put64(out.data() + 32, tokens.size());
    put64(out.data() + 40, z);
    return {};
}

pack_outcome pack_checked(const unsigned char* text, const uint64_t text_size, const unsigned char* index,
                          const uint64_t index_size, std::vector<unsigned char>* pack) {
    if (text_size >= ART_TEXT_LIMIT) return {ART_E_TOO_LARGE, "the text is too large"};
    if (index_size % ART_RECORD_SIZE != 0)
        return refused("its " + number(index_size) + " bytes are not a whole number of 8-byte records");
    const uint64_t n = record_count(index_size);
    if (n == 0) return refused("holds no record, where the index of a text has one at least");
    for (uint64_t i = 0; i < n; ++i) {
        const art_record r = index_record(index, i);
        if (r.start > r.end) return refused(record_text(i, r) + ": start is past end");
        if (r.end > text_size) return refused(record_text(i, r) + ": ends past the end of the text, " + number(text_size) + " bytes");
    }
    // The records by their end, each end against the text's articles in turn: the k-th
    // record so sorted must end where the k-th article does, and is then that article.
    std::vector<uint32_t> ranks, ends;
    {
        std::vector<uint64_t> items(n), spare;
        for (uint64_t i = 0; i < n; ++i) items[i] = uint64_t{index_record(index, i).end} << 32 | i;
        radix_sort(items, spare, 32);
        ranks.resize(n);
        ends.resize(n);
        uint64_t at = 0, end = 0;
        for (uint64_t k = 0; k < n; ++k) {
            const uint64_t got = items[k] >> 32, i = items[k] & UINT32_MAX;
            if (!next_end(text, text_size, k, n, &at, &end)) {
                if (k + 1 < n) return refused(number(n) + " records, where the text has " + number(k + 1) + " articles");
                const void* const d = std::memchr(text + at, ART_DELIMITER, text_size - at);
                return refused(no_end_at(index, n, static_cast<uint64_t>(static_cast<const unsigned char*>(d) - text)));
            }
            if (got > end) return refused(no_end_at(index, n, end));
            if (got < end) {
                if (k > 0 && got == ends[k - 1]) {
                    const uint64_t other = items[k - 1] & UINT32_MAX;
                    return refused(record_text(i, index_record(index, i)) + ": ends where record " + number(other) +
                                   " ends: one article in two records");
                }
                return refused(record_text(i, index_record(index, i)) + ": does not end where an article ends (at " +
                               number(end) + ")");
            }
            ranks[i] = static_cast<uint32_t>(k);
            ends[k] = static_cast<uint32_t>(got);
        }
    }
    // Each record starts where its article does, one past the end of the one before.
    for (uint64_t i = 0; i < n; ++i) {
        const art_record r = index_record(index, i);
        const uint64_t k = ranks[i], start = k == 0 ? 0 : uint64_t{ends[k - 1]} + 1;
        if (r.start != start)
            return refused(record_text(i, r) + ": its article starts at offset " + number(start));
    }
    if (ranks[n - 1] != n - 1) {
        uint64_t last = 0;
        while (ranks[last] != n - 1) ++last;
        return refused(record_text(last, index_record(index, last)) +
                       ": the text's last article, which has no delimiter, must be the last record");
    }
    std::vector<uint32_t>().swap(ends);
    return pack_ranks(index, n, text_size, ranks, pack);
}

pack_outcome unpack_checked(const unsigned char* gathered, const uint64_t gathered_size, const unsigned char* pack,
                            const uint64_t pack_size, std::vector<unsigned char>* index) {
    if (pack_size < ART_PACK_HEADER_SIZE || std::memcmp(pack, MAGIC, 4) != 0)
        return refused("not a packed index: " +
                       std::string(pack_size < ART_PACK_HEADER_SIZE ? "shorter than its header" : "no magic \"AIPK\""));
    const uint32_t version = decode_fixed32(pack + 4);
    if (version != ART_PACK_VERSION)
        return refused("a packed index of version " + number(version) + "; this one reads version " +
                       number(ART_PACK_VERSION));
    const uint64_t n = get64(pack + 8), text_size = get64(pack + 16), sum = get64(pack + 24),
                   t = get64(pack + 32), z = get64(pack + 40);
    if (n == 0 || text_size >= ART_TEXT_LIMIT || n > text_size + 1 || t > n - 1 || z > t)
        return refused("damaged: its header does not describe an index");
    if (z > pack_size - ART_PACK_HEADER_SIZE) return refused("cut short: its tokens run past its end");
    if (gathered_size != text_size)
        return refused("the index of a text of " + number(text_size) + " bytes, where the gathered text has " +
                       number(gathered_size));
    std::vector<uint32_t> ranks(n);
    {
        const unsigned char* const stored = pack + ART_PACK_HEADER_SIZE;
        std::vector<unsigned char> tokens(stored, stored + (z == t ? t : 0));
        if (z != t) {
            tokens.resize(t);
            const size_t made = ZSTD_decompress(tokens.data(), tokens.size(), stored, z);
            if (ZSTD_isError(made) || made != t || ZSTD_findFrameCompressedSize(stored, z) != z)
                return refused("damaged: its tokens do not decompress");
        }
        if (!art::pack::decode_order(tokens.data(), tokens.size(), stored + z, pack_size - ART_PACK_HEADER_SIZE - z,
                                     n - 1, ranks.data()))
            return refused("damaged: its code is not an order of " + number(n) + " records");
        ranks[n - 1] = static_cast<uint32_t>(n - 1);
    }
    // Each article's length, from its chunk in the gathered text, by its rank in the text;
    // then where each starts.
    std::vector<uint32_t> starts(n);
    uint64_t at = 0, end = 0;
    for (uint64_t i = 0; i < n; ++i) {
        const uint64_t from = at;
        if (!next_end(gathered, gathered_size, i, n, &at, &end))
            return refused("the index of " + number(n) + " articles, where the gathered text has " +
                           (i + 1 < n ? number(i + 1) : "more"));
        starts[ranks[i]] = static_cast<uint32_t>(end - from);
    }
    uint64_t start = 0;
    for (uint32_t& s : starts) start += std::exchange(s, static_cast<uint32_t>(start)) + uint64_t{1};
    index->assign(n * ART_RECORD_SIZE, 0);
    for (uint64_t i = 0; i < n; ++i) {
        const uint64_t k = ranks[i];
        const uint64_t e = k + 1 < n ? uint64_t{starts[k + 1]} - 1 : text_size;
        encode_record({starts[k], static_cast<uint32_t>(e)}, index->data() + i * ART_RECORD_SIZE);
    }
    if (XXH3_64bits(index->data(), index->size()) != sum) {
        index->clear();
        return refused("does not belong to the gathered text: the index it gives has another checksum");
    }
    return {};
}

}  // namespace

pack_outcome pack_index(const unsigned char* text, const uint64_t text_size, const unsigned char* index,
                        const uint64_t index_size, std::vector<unsigned char>* pack) {
    try {
        return pack_checked(text, text_size, index, index_size, pack);
    } catch (const std::bad_alloc&) {
        return {ENOMEM, ""};
    }
}

pack_outcome unpack_index(const unsigned char* gathered, const uint64_t gathered_size, const unsigned char* pack,
                          const uint64_t pack_size, std::vector<unsigned char>* index) {
    try {
        return unpack_checked(gathered, gathered_size, pack, pack_size, index);
    } catch (const std::bad_alloc&) {
        return {ENOMEM, ""};
    }
}
