// An order packed as the packed index stores it: the code of pack/order_code.h, its
// tokens in a zstd frame, or as they are where the frame would not be smaller, then its
// bits. The ordering's judge counts an index at this size.
#ifndef ART_PACK_ORDER_PACK_H
#define ART_PACK_ORDER_PACK_H

#include <cstdint>
#include <vector>

namespace art::pack {

struct packed_order {
    uint64_t tokens = 0;                // how many tokens the code has
    std::vector<unsigned char> stored;  // the tokens as stored: a zstd frame, or as they are
    std::vector<unsigned char> bits;
    uint64_t size() const { return stored.size() + bits.size(); }
};

// Packs ranks[0, m), a permutation of [0, m). Throws std::bad_alloc where memory, or
// zstd's state, cannot be had. The same ranks give the same bytes.
packed_order pack_order(const uint32_t* ranks, uint64_t m);

// Decodes into ranks[0, m) the order whose `tokens` tokens are stored in stored[0,
// stored_size) and whose bits follow; false where they are damaged, or cut short, or
// hold more than the order. Throws std::bad_alloc.
bool unpack_order(const unsigned char* stored, uint64_t stored_size, uint64_t tokens, const unsigned char* bits,
                  uint64_t bit_bytes, uint64_t m, uint32_t* ranks);

}  // namespace art::pack

#endif
