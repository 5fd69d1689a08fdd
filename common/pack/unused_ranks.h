// The ranks of [0, m) that an order has not yet placed, with how many lie below a rank
// and which is the u-th: a bit per rank, and a Fenwick tree of the count in each block
// of 512 ranks, small enough to stay in the processor's cache (4 bytes per 512 ranks).
#ifndef ART_PACK_UNUSED_RANKS_H
#define ART_PACK_UNUSED_RANKS_H

#include <cstdint>
#include <vector>

namespace art::pack {

class unused_ranks {
public:
    // All of [0, m) unused.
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
    static constexpr unsigned BLOCK_LOG = 9;  // 512 ranks, 8 words
    std::vector<uint64_t> bits_;              // 1: unused
    std::vector<uint32_t> tree_;              // Fenwick tree of unused counts per block, from 1
    uint64_t blocks_;
    uint64_t top_;                            // the highest power of two at most blocks_
    uint64_t left_;
};

}  // namespace art::pack

#endif
