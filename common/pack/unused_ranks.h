// The ranks of [0, m) that an order has not yet placed, with how many lie below a rank
// and which is the u-th, in a few steps that do not branch on the data: a bit per rank;
// for each block of 512 ranks (8 words), the unused ranks before each of its words, seven
// fields of 9 bits in one word; for each part of 65,536 ranks, a Fenwick tree of its 128 blocks' counts in 256
// bytes; and a Fenwick tree of the parts' counts, which stays in the processor's cache.
#ifndef ART_PACK_UNUSED_RANKS_H
#define ART_PACK_UNUSED_RANKS_H

#include <cstdint>
#include <vector>

namespace art::pack {

class unused_ranks {
public:
    // All of [0, m) unused; m below 2^32.
    explicit unused_ranks(uint64_t m);

    uint64_t left() const { return left_; }
    bool unused(const uint64_t x) const { return (bits_[x >> 6] >> (x & 63) & 1) != 0; }
    // How many unused ranks lie below x (x at most m).
    uint64_t below(uint64_t x) const;
    // The unused rank with u unused ranks below it; u must be below left().
    uint64_t select(uint64_t u) const;
    // Marks x, which must be unused, as used.
    void take(uint64_t x);

private:
    // The unused ranks in the words of w's block before w.
    uint64_t before_word(const uint64_t w) const {
        return (w & 7) == 0 ? 0 : before_[w >> 3] >> (9 * ((w & 7) - 1)) & 511;
    }
    static constexpr unsigned BLOCK_LOG = 9;   // 512 ranks, 8 words
    static constexpr unsigned PART_LOG = 16;   // 128 blocks
    static constexpr unsigned PART_BLOCKS = 1u << (PART_LOG - BLOCK_LOG);
    std::vector<uint64_t> bits_;               // 1: unused
    std::vector<uint64_t> before_;             // per block: field k - 1, the unused in its words 0 to k - 1
    std::vector<uint16_t> blocks_;             // per part, from 1: a Fenwick tree of its blocks' counts,
                                               // 127 nodes (the 128th, the whole part, is never read)
    std::vector<uint32_t> parts_;              // a Fenwick tree of the parts' counts, from 1, padded
                                               // to a power of two with UINT32_MAX
    uint64_t part_count_;
    uint64_t top_;                             // the highest power of two at most part_count_
    uint64_t left_;
};

}  // namespace art::pack

#endif
