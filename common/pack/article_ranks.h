// Where each record of an index stands among the articles of its text, and whether the
// records are those articles exactly: what the packed index needs of an index.
#ifndef ART_PACK_ARTICLE_RANKS_H
#define ART_PACK_ARTICLE_RANKS_H

#include "art_index.h"
#include "article_split.h"

#include <cstdint>
#include <memory>
#include <string>

namespace art::pack {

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
                split_end(&split_, records_.get());
                made_ = 1;
                ended_ = true;
            } else {
                const size_t block = size_ - split_.pos < BLOCK ? static_cast<size_t>(size_ - split_.pos) : BLOCK;
                made_ = split_block(&split_, text_ + split_.pos, block, records_.get());
            }
        }
        *r = decode_record(records_.get() + ART_RECORD_SIZE * at_++);
        return true;
    }

private:
    static constexpr size_t BLOCK = size_t{1} << 14;
    const unsigned char* text_;
    uint64_t size_;
    article_splitter split_{0, 0, 0};
    std::unique_ptr<unsigned char[]> records_{new unsigned char[ART_RECORD_SIZE * BLOCK]};
    size_t made_ = 0, at_ = 0;
    bool ended_ = false;
};

// How many articles text holds: one more than its delimiters.
uint64_t count_articles(const unsigned char* text, uint64_t size);

// Sets ranks[i], for each of the n records of index, to the place of its article in the
// text, and returns true, where the records are the builder's records of text exactly,
// each once, in any order with the last article last; else returns false with why, one
// line that names the first record found at fault. Records are sorted by their end
// (16 bytes each at most) and met with the builder's split of the text as it goes.
// Throws std::bad_alloc.
bool article_ranks(const unsigned char* text, uint64_t text_size, const unsigned char* index, uint64_t n,
                   uint32_t* ranks, std::string* why);

}  // namespace art::pack

#endif
