#include "pack/unused_ranks.h"

namespace art::pack {

static unsigned ones(const uint64_t w) { return static_cast<unsigned>(__builtin_popcountll(w)); }

unused_ranks::unused_ranks(const uint64_t m)
    : bits_((m + 63) / 64 + 1, ~uint64_t{0}), blocks_((m + 511) >> BLOCK_LOG), top_(1), left_(m) {
    // Bits past m are never unused; one word more keeps a block's scan inside the vector.
    if (m % 64 != 0) bits_[m / 64] = (uint64_t{1} << (m % 64)) - 1;
    for (uint64_t w = (m + 63) / 64; w < bits_.size(); ++w) bits_[w] = 0;
    tree_.assign(blocks_ + 1, 0);
    for (uint64_t b = 1; b <= blocks_; ++b) {
        const uint64_t first = (b - 1) << BLOCK_LOG, last = first + 512 < m ? first + 512 : m;
        tree_[b] += static_cast<uint32_t>(last - first);
        const uint64_t up = b + (b & (~b + 1));
        if (up <= blocks_) tree_[up] += tree_[b];
    }
    while (top_ * 2 <= blocks_) top_ *= 2;
}

uint64_t unused_ranks::below(const uint64_t x) const {
    uint64_t count = 0;
    for (uint64_t b = x >> BLOCK_LOG; b > 0; b &= b - 1) count += tree_[b];
    for (uint64_t w = (x >> BLOCK_LOG) << (BLOCK_LOG - 6); w < x >> 6; ++w) count += ones(bits_[w]);
    if ((x & 63) != 0) count += ones(bits_[x >> 6] & ((uint64_t{1} << (x & 63)) - 1));
    return count;
}

uint64_t unused_ranks::select(uint64_t u) const {
    uint64_t b = 0;  // blocks wholly below the one that holds the rank
    for (uint64_t step = blocks_ == 0 ? 0 : top_; step != 0; step >>= 1)
        if (b + step <= blocks_ && tree_[b + step] <= u) {
            b += step;
            u -= tree_[b];
        }
    uint64_t w = b << (BLOCK_LOG - 6);
    for (unsigned c = ones(bits_[w]); u >= c; c = ones(bits_[++w])) u -= c;
    uint64_t word = bits_[w];
    // The u-th set bit of the word: whole bytes first, then bit by bit.
    unsigned at = 0;
    for (unsigned c = ones(word & 0xff); u >= c; c = ones(word & 0xff)) {
        u -= c;
        word >>= 8;
        at += 8;
    }
    for (; u > 0; --u) word &= word - 1;
    return w * 64 + at + static_cast<unsigned>(__builtin_ctzll(word));
}

void unused_ranks::take(const uint64_t x) {
    bits_[x >> 6] &= ~(uint64_t{1} << (x & 63));
    for (uint64_t b = (x >> BLOCK_LOG) + 1; b <= blocks_; b += b & (~b + 1)) --tree_[b];
    --left_;
}

}  // namespace art::pack
