#include "pack/unused_ranks.h"

#include <array>
#include <cstddef>

namespace art::pack {

namespace {

// The set bits of w, in a few operations where the processor has no instruction for it.
unsigned ones(uint64_t w) {
#if defined(__POPCNT__)
    return static_cast<unsigned>(__builtin_popcountll(w));
#else
    w -= w >> 1 & 0x5555555555555555ULL;
    w = (w & 0x3333333333333333ULL) + (w >> 2 & 0x3333333333333333ULL);
    w = (w + (w >> 4)) & 0x0f0f0f0f0f0f0f0fULL;
    return static_cast<unsigned>(w * 0x0101010101010101ULL >> 56);
#endif
}

constexpr uint64_t BYTES_1 = 0x0101010101010101ULL, BYTES_80 = 0x8080808080808080ULL;

// Where the j-th set bit of each byte value stands, j < 8.
constexpr std::array<unsigned char, 2048> make_in_byte() {
    std::array<unsigned char, 2048> t{};
    for (unsigned v = 0; v < 256; ++v)
        for (unsigned j = 0, seen = 0; j < 8; ++j)
            if (v >> j & 1) t[(seen++) << 8 | v] = static_cast<unsigned char>(j);
    return t;
}
constexpr std::array<unsigned char, 2048> IN_BYTE = make_in_byte();

// Where the u-th set bit of w stands (u below the count of w's bits): the bytes' counts
// summed by a multiply, the byte found by comparing all sums at once, then a table.
unsigned select_in_word(const uint64_t w, const uint64_t u) {
    uint64_t s = w - (w >> 1 & 0x5555555555555555ULL);
    s = (s & 0x3333333333333333ULL) + (s >> 2 & 0x3333333333333333ULL);
    s = (s + (s >> 4)) & 0x0f0f0f0f0f0f0f0fULL;
    const uint64_t sums = s * BYTES_1;  // byte k: the bits of bytes 0 to k
    // High bit of byte k set where that sum is at most u: the bytes before the one sought.
    const uint64_t at_most = ((u * BYTES_1 | BYTES_80) - sums) & BYTES_80;
    const unsigned place = static_cast<unsigned>(((at_most >> 7) * BYTES_1) >> 56) * 8;
    const uint64_t before = place == 0 ? 0 : (sums >> (place - 8)) & 0xff;
    return place + IN_BYTE[static_cast<size_t>((u - before) << 8 | (w >> place & 0xff))];
}

}  // namespace

// Adds counts[1, size] into the Fenwick tree that they are, in place; size + 1 nodes.
template <typename T>
void make_fenwick(T* tree, const uint64_t size) {
    for (uint64_t b = 1; b <= size; ++b) {
        const uint64_t up = b + (b & (~b + 1));
        if (up <= size) tree[up] = static_cast<T>(tree[up] + tree[b]);
    }
}

unused_ranks::unused_ranks(const uint64_t m)
    : bits_(((m + 511) >> BLOCK_LOG) * 8 + 1, 0), before_((m + 511) / 512 + 1, 0),
      part_count_((m + (uint64_t{1} << PART_LOG) - 1) >> PART_LOG), top_(1), left_(m) {
    for (uint64_t w = 0; w < m / 64; ++w) bits_[w] = ~uint64_t{0};
    if (m % 64 != 0) bits_[m / 64] = (uint64_t{1} << (m % 64)) - 1;
    for (uint64_t b = 0; b + 1 < before_.size(); ++b)
        for (uint64_t k = 1, sum = 0; k < 8; ++k) {
            sum += ones(bits_[b * 8 + k - 1]);
            before_[b] |= sum << (9 * (k - 1));
        }
    blocks_.assign(part_count_ * PART_BLOCKS, 0);
    for (uint64_t p = 0; p < part_count_; ++p) {
        uint16_t* const tree = blocks_.data() + p * PART_BLOCKS;
        for (uint64_t j = 1; j < PART_BLOCKS; ++j) {
            const uint64_t first = ((p << PART_LOG) + ((j - 1) << BLOCK_LOG));
            tree[j] = static_cast<uint16_t>(first >= m ? 0 : first + 512 <= m ? 512 : m - first);
        }
        make_fenwick(tree, PART_BLOCKS - 1);
    }
    while (top_ * 2 <= part_count_) top_ *= 2;
    parts_.assign(top_ * 2, UINT32_MAX);
    for (uint64_t p = 1; p <= part_count_; ++p) {
        const uint64_t first = (p - 1) << PART_LOG;
        parts_[p] = static_cast<uint32_t>(first + (uint64_t{1} << PART_LOG) <= m ? uint64_t{1} << PART_LOG : m - first);
    }
    make_fenwick(parts_.data(), part_count_);
}

uint64_t unused_ranks::below(const uint64_t x) const {
    uint64_t count = 0;
    for (uint64_t p = x >> PART_LOG; p > 0; p &= p - 1) count += parts_[p];
    const uint16_t* const tree = blocks_.data() + (x >> PART_LOG) * PART_BLOCKS;
    for (uint64_t j = x >> BLOCK_LOG & (PART_BLOCKS - 1); j > 0; j &= j - 1) count += tree[j];
    const uint64_t w = x >> 6;
    return count + before_word(w) + ones(bits_[w] & ((uint64_t{1} << (x & 63)) - 1));
}

uint64_t unused_ranks::select(uint64_t u) const {
    uint64_t p = 0;  // parts wholly below the one that holds the rank
    for (uint64_t step = top_; step != 0; step >>= 1) {
        const uint64_t t = parts_[p + step];
        const bool past = t <= u;
        p += past ? step : 0;
        u -= past ? t : 0;
    }
    const uint16_t* const tree = blocks_.data() + p * PART_BLOCKS;
    uint64_t j = 0;  // blocks of the part wholly below
    for (uint64_t step = PART_BLOCKS / 2; step != 0; step >>= 1) {
        const uint64_t t = tree[j + step];
        const bool past = t <= u;
        j += past ? step : 0;
        u -= past ? t : 0;
    }
    // The last word of the block with at most u unused ranks before it.
    const uint64_t block = (p << (PART_LOG - BLOCK_LOG)) + j, fields = before_[block];
    unsigned word = 0;
    uint64_t in_before = 0;
    for (unsigned k = 1; k < 8; ++k) {
        const uint64_t f = fields >> (9 * (k - 1)) & 511;
        const bool past = f <= u;
        word += past ? 1 : 0;
        in_before = past ? f : in_before;
    }
    const uint64_t w = block * 8 + word;
    return w * 64 + select_in_word(bits_[w], u - in_before);
}

void unused_ranks::take(const uint64_t x) {
    const uint64_t w = x >> 6, first = w & ~uint64_t{7};
    // One less in the field of every word after w in its block; none of them is 0.
    static constexpr uint64_t AFTER_WORD[8] = {
        0x40201008040201ULL, 0x40201008040200ULL, 0x40201008040000ULL, 0x40201008000000ULL,
        0x40201000000000ULL, 0x40200000000000ULL, 0x40000000000000ULL, 0};
    bits_[w] &= ~(uint64_t{1} << (x & 63));
    before_[first / 8] -= AFTER_WORD[w - first];
    uint16_t* const tree = blocks_.data() + (x >> PART_LOG) * PART_BLOCKS;
    for (uint64_t j = (x >> BLOCK_LOG & (PART_BLOCKS - 1)) + 1; j < PART_BLOCKS; j += j & (~j + 1)) --tree[j];
    for (uint64_t p = (x >> PART_LOG) + 1; p <= part_count_; p += p & (~p + 1)) --parts_[p];
    --left_;
}

}  // namespace art::pack
