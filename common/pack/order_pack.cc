#include "pack/order_pack.h"

#include "pack/order_code.h"

#include <memory>
#include <new>
#include <zstd.h>

namespace art::pack {

namespace {

struct cctx_deleter {
    void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};

// zstd's level for the tokens: high where they are few, so that structure in them is
// found; lower for millions, whose cost would otherwise pass that of the rest of the
// work. Orders of many records code runs, steps and jumps that level 9 finds as well.
int token_level(const size_t tokens) { return tokens <= (size_t{1} << 20) ? 19 : 9; }

}  // namespace

packed_order pack_order(const uint32_t* ranks, const uint64_t m) {
    packed_order p;
    std::vector<unsigned char> tokens;
    encode_order(ranks, m, tokens, p.bits);
    p.tokens = tokens.size();
    if (tokens.empty()) return p;
    const std::unique_ptr<ZSTD_CCtx, cctx_deleter> c(ZSTD_createCCtx());
    if (!c) throw std::bad_alloc();
    ZSTD_CCtx_setParameter(c.get(), ZSTD_c_compressionLevel, token_level(tokens.size()));
    ZSTD_CCtx_setParameter(c.get(), ZSTD_c_checksumFlag, 0);
    ZSTD_CCtx_setParameter(c.get(), ZSTD_c_dictIDFlag, 0);
    p.stored.resize(ZSTD_compressBound(tokens.size()));
    const size_t made = ZSTD_compress2(c.get(), p.stored.data(), p.stored.size(), tokens.data(), tokens.size());
    if (ZSTD_isError(made)) throw std::bad_alloc();
    if (made < tokens.size())
        p.stored.resize(made);
    else
        p.stored.swap(tokens);
    return p;
}

bool unpack_order(const unsigned char* stored, const uint64_t stored_size, const uint64_t tokens,
                  const unsigned char* bits, const uint64_t bit_bytes, const uint64_t m, uint32_t* ranks) {
    if (tokens > m || stored_size > tokens) return false;
    std::vector<unsigned char> decoded;
    const unsigned char* t = stored;
    if (stored_size != tokens) {
        // The frame must say the count, before room is made for it.
        if (ZSTD_getFrameContentSize(stored, static_cast<size_t>(stored_size)) != tokens) return false;
        decoded.resize(static_cast<size_t>(tokens));
        const size_t made = ZSTD_decompress(decoded.data(), decoded.size(), stored, static_cast<size_t>(stored_size));
        if (ZSTD_isError(made) || made != tokens ||
            ZSTD_findFrameCompressedSize(stored, static_cast<size_t>(stored_size)) != stored_size)
            return false;
        t = decoded.data();
    }
    return decode_order(t, static_cast<size_t>(tokens), bits, static_cast<size_t>(bit_bytes), m, ranks);
}

}  // namespace art::pack
