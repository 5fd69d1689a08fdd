// The code of an order: a permutation of the ranks [0, m), written position by position
// as the step from the rank before it, counted among the ranks not yet placed.
//
// At each position, with `left` ranks still unplaced, the cursor stands at the first
// unplaced rank after the one placed before (the lowest at the start, and again past the
// highest); the step r is how many unplaced ranks lie between the cursor and the rank
// placed, going up and wrapping round: 0 to left - 1. So an order that follows the text
// takes step 0 every time, and a random one takes every step alike.
//
// Each step is a token, one byte, and some bits:
//   token b (0-31)        a run of L steps of 0, L in [2^b, 2^(b+1)): L - 2^b in bits
//   token 32 + b          a step r forward, r in [2^b, 2^(b+1)), 1 <= r <= (left - 1) - (left - 1) / 2
//   token 64 + b          a step back by s = left - r, s in [2^b, 2^(b+1)), 1 <= s <= (left - 1) / 2
// Runs are as long as they go: a run is never followed by a run. The bits of a value v
// out of k possible (those of its token that the ranges above leave) are a truncated
// binary code: floor(log2 k) bits, or one more for the top 2k - 2^(ceil(log2 k)) values,
// written most significant first, and packed from the top bit of each byte. A random
// order then costs log2(m!) bits and a few percent of the tokens' entropy more; zstd
// codes the tokens.
#ifndef ART_PACK_ORDER_CODE_H
#define ART_PACK_ORDER_CODE_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace art::pack {

constexpr unsigned TOKEN_FORWARD = 32, TOKEN_BACK = 64, TOKEN_END = 96;

// Appends the tokens and the bits of ranks[0, m), a permutation of [0, m).
void encode_order(const uint32_t* ranks, uint64_t m, std::vector<unsigned char>& tokens,
                  std::vector<unsigned char>& bits);

// Decodes m ranks into ranks from the tokens and bits that encode_order wrote; false
// where they do not code an order of m ranks, every token and every bit used (but the
// zero bits that fill the last byte).
bool decode_order(const unsigned char* tokens, size_t token_count, const unsigned char* bits, size_t bit_bytes,
                  uint64_t m, uint32_t* ranks);

}  // namespace art::pack

#endif
