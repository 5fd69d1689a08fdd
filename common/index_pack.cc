#include "index_pack.h"

#include "art_index.h"
#include "art_status.h"
#include "article_split.h"
#include "pack/order_code.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <algorithm>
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

// Sorts v[0, n) stably by bits [low, low + 32) of each item, in passes of 11 bits through
// spare (n items); a pass in which every item has the same digit is skipped. Returns
// where the sorted items are: v or spare.
template <typename T>
T* radix_sort(T* v, T* spare, const uint64_t n, const unsigned low) {
    std::vector<uint64_t> at(size_t{1} << 11);
    for (unsigned shift = low; shift < low + 32; shift += 11) {
        const unsigned width = shift + 11 <= low + 32 ? 11 : low + 32 - shift;
        const T mask = static_cast<T>((T{1} << width) - 1);
        std::fill(at.begin(), at.end(), 0);
        for (uint64_t i = 0; i < n; ++i) ++at[static_cast<size_t>(v[i] >> shift & mask)];
        if (at[static_cast<size_t>(v[0] >> shift & mask)] == n) continue;
        uint64_t sum = 0;
        for (uint64_t& c : at) sum += std::exchange(c, sum);
        for (uint64_t i = 0; i < n; ++i) spare[at[static_cast<size_t>(v[i] >> shift & mask)]++] = v[i];
        std::swap(v, spare);
    }
    return v;
}

// The builder's records of a text, in text order, made by the builder's own split.
class articles {
public:
    articles(const unsigned char* text, const uint64_t size) : text_(text), size_(size) {}
    // The next article, into *r; false past the last.
    bool next(art_record* r) {
        while (at_ == made_) {
            if (ended_) return false;
            at_ = 0;
            if (split_.pos == size_) {
                art::split_end(&split_, records_.get());
                made_ = 1;
                ended_ = true;
            } else {
                const size_t block = size_ - split_.pos < BLOCK ? static_cast<size_t>(size_ - split_.pos) : BLOCK;
                made_ = art::split_block(&split_, text_ + split_.pos, block, records_.get());
            }
        }
        *r = decode_record(records_.get() + ART_RECORD_SIZE * at_++);
        return true;
    }

private:
    static constexpr size_t BLOCK = size_t{1} << 14;
    const unsigned char* text_;
    uint64_t size_;
    art::article_splitter split_{0, 0, 0};
    std::unique_ptr<unsigned char[]> records_{new unsigned char[ART_RECORD_SIZE * BLOCK]};
    size_t made_ = 0, at_ = 0;
    bool ended_ = false;
};

// Why no record ends at offset d, where an article ends.
std::string no_end_at(const unsigned char* index, const uint64_t n, const uint64_t d) {
    for (uint64_t i = 0; i < n; ++i) {
        const art_record r = index_record(index, i);
        if (r.start <= d && d < r.end)
            return record_text(i, r) + ": holds the delimiter at offset " + number(d) +
                   ", which ends an article: one record for two articles";
    }
    return "no record ends at offset " + number(d) + ", where an article of the text ends";
}

// Encodes the order of a valid index: ranks[i], the text-order rank of record i.
pack_outcome pack_ranks(const unsigned char* index, const uint64_t n, const uint64_t text_size,
                        const uint32_t* ranks, std::vector<unsigned char>* pack) {
    std::vector<unsigned char> tokens, bits;
    art::pack::encode_order(ranks, n - 1, tokens, bits);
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
    // The records by their end, each against the text's articles in turn: the k-th record
    // so sorted must end where the k-th article does, and is then that article.
    std::unique_ptr<uint64_t[]> sorted(new uint64_t[n]);
    {
        std::unique_ptr<uint64_t[]> spare(new uint64_t[n]);
        for (uint64_t i = 0; i < n; ++i) sorted[i] = uint64_t{index_record(index, i).end} << 32 | i;
        if (radix_sort(sorted.get(), spare.get(), n, 32) != sorted.get()) sorted.swap(spare);
    }
    const std::unique_ptr<uint32_t[]> ranks(new uint32_t[n]);  // every one set below
    const auto end_of = [&](const uint64_t k) { return sorted[k] >> 32; };
    articles text_articles(text, text_size);
    art_record a{0, 0};
    for (uint64_t k = 0; k < n; ++k) {
        const uint64_t got = end_of(k), i = sorted[k] & UINT32_MAX;
        if (!text_articles.next(&a)) return refused(number(n) + " records, where the text has " + number(k) + " articles");
        if (k + 1 == n && a.end != text_size) return refused(no_end_at(index, n, text_size));
        if (got > a.end) return refused(no_end_at(index, n, a.end));
        if (got < a.end) {
            if (k > 0 && got == end_of(k - 1))
                return refused(record_text(i, index_record(index, i)) + ": ends where record " +
                               number(sorted[k - 1] & UINT32_MAX) + " ends: one article in two records");
            return refused(record_text(i, index_record(index, i)) + ": does not end where an article ends (at " +
                           number(a.end) + ")");
        }
        ranks[i] = static_cast<uint32_t>(k);
    }
    // Each record starts where its article does, one past the end of the one before.
    for (uint64_t i = 0; i < n; ++i) {
        const art_record r = index_record(index, i);
        const uint64_t k = ranks[i], start = k == 0 ? 0 : end_of(k - 1) + 1;
        if (r.start != start) return refused(record_text(i, r) + ": its article starts at offset " + number(start));
    }
    sorted.reset();
    if (ranks[n - 1] != n - 1) {
        uint64_t last = 0;
        while (ranks[last] != n - 1) ++last;
        return refused(record_text(last, index_record(index, last)) +
                       ": the text's last article, which has no delimiter, must be the last record");
    }
    return pack_ranks(index, n, text_size, ranks.get(), pack);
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
    const std::unique_ptr<uint32_t[]> ranks(new uint32_t[n]);  // every one set below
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
                                     n - 1, ranks.get()))
            return refused("damaged: its code is not an order of " + number(n) + " records");
        ranks[n - 1] = static_cast<uint32_t>(n - 1);
    }
    // Each article's length, from its chunk in the gathered text, by its rank in the text;
    // then where each starts.
    const std::unique_ptr<uint32_t[]> starts(new uint32_t[n]);  // each set once, the ranks being an order
    articles chunks(gathered, gathered_size);
    art_record c{0, 0};
    for (uint64_t i = 0; i < n; ++i) {
        if (!chunks.next(&c))
            return refused("the index of " + number(n) + " articles, where the gathered text has " + number(i));
        starts[ranks[i]] = c.end - c.start;
    }
    if (chunks.next(&c)) return refused("the index of " + number(n) + " articles, where the gathered text has more");
    uint64_t start = 0;
    for (uint64_t k = 0; k < n; ++k) start += std::exchange(starts[k], static_cast<uint32_t>(start)) + uint64_t{1};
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
