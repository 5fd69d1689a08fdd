#include "pack/article_ranks.h"

#include "art_index.h"
#include "article_split.h"

#include <cinttypes>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

namespace art::pack {

namespace {

std::string record_text(const uint64_t position, const art_record r) {
    char s[96];
    std::snprintf(s, sizeof s, "record %" PRIu64 " (start %" PRIu32 ", end %" PRIu32 ")", position, r.start, r.end);
    return s;
}

std::string number(const uint64_t v) { return std::to_string(v); }

bool fail(std::string* why, const std::string& reason) {
    *why = reason;
    return false;
}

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

}  // namespace

uint64_t count_articles(const unsigned char* text, const uint64_t size) {
    articles all(text, size);
    uint64_t count = 0;
    for (art_record r{0, 0}; all.next(&r);) ++count;
    return count;
}

bool article_ranks(const unsigned char* text, const uint64_t text_size, const unsigned char* index, const uint64_t n,
                   uint32_t* ranks, std::string* why) {
    for (uint64_t i = 0; i < n; ++i) {
        const art_record r = index_record(index, i);
        if (r.start > r.end) return fail(why, record_text(i, r) + ": start is past end");
        if (r.end > text_size) return fail(why, record_text(i, r) + ": ends past the end of the text, " + number(text_size) + " bytes");
    }
    // The records by their end, each against the text's articles in turn: the k-th record
    // so sorted must end where the k-th article does, and is then that article.
    std::unique_ptr<uint64_t[]> sorted(new uint64_t[n]);
    {
        std::unique_ptr<uint64_t[]> spare(new uint64_t[n]);
        for (uint64_t i = 0; i < n; ++i) sorted[i] = uint64_t{index_record(index, i).end} << 32 | i;
        if (radix_sort(sorted.get(), spare.get(), n, 32) != sorted.get()) sorted.swap(spare);
    }
    const auto end_of = [&](const uint64_t k) { return sorted[k] >> 32; };
    articles text_articles(text, text_size);
    art_record a{0, 0};
    for (uint64_t k = 0; k < n; ++k) {
        const uint64_t got = end_of(k), i = sorted[k] & UINT32_MAX;
        if (!text_articles.next(&a))
            return fail(why, number(n) + " records, where the text has " + number(k) + (k == 1 ? " article" : " articles"));
        if (got > a.end) return fail(why, no_end_at(index, n, a.end));
        if (got < a.end) {
            if (k > 0 && got == end_of(k - 1))
                return fail(why, record_text(i, index_record(index, i)) + ": ends where record " +
                               number(sorted[k - 1] & UINT32_MAX) + " ends: one article in two records");
            return fail(why, record_text(i, index_record(index, i)) + ": does not end where an article ends (at " +
                           number(a.end) + ")");
        }
        // The last record ends where an article ends, but the text goes on.
        if (k + 1 == n && a.end != text_size) return fail(why, no_end_at(index, n, text_size));
        ranks[i] = static_cast<uint32_t>(k);
    }
    // Each record starts where its article does, one past the end of the one before.
    for (uint64_t i = 0; i < n; ++i) {
        const art_record r = index_record(index, i);
        const uint64_t k = ranks[i], start = k == 0 ? 0 : end_of(k - 1) + 1;
        if (r.start != start) return fail(why, record_text(i, r) + ": its article starts at offset " + number(start));
    }
    sorted.reset();
    if (ranks[n - 1] != n - 1) {
        uint64_t last = 0;
        while (ranks[last] != n - 1) ++last;
        return fail(why, record_text(last, index_record(index, last)) +
                       ": the text's last article, which has no delimiter, must be the last record");
    }
    return true;
}

}  // namespace art::pack
