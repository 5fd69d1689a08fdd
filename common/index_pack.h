// The packed index: an index of a text stored in about the bits its order needs. The
// gathered text already holds every article's length (each chunk but the last ends with
// its delimiter), so a pack keeps only where each chunk stands in the text: the
// permutation from index order to text order, coded by pack/order_code.h, whose cost is
// next to nothing for records in text order and close to log2(n!) bits for a random
// order. Only an index whose records are exactly the articles of its text, each once,
// in any order with the last article last, can be packed: that is what gathering it
// needs and what makes the lengths free.
//
// The format, every integer little-endian:
//   0   4  the magic "AIPK"
//   4   4  the version, 1
//   8   8  n, the number of records (at least 1)
//   16  8  the size of the text (and of the gathered text), below 2^32
//   24  8  XXH3-64 (seed 0) of the index's 8 * n bytes
//   32  8  t, the number of tokens: n - 1 ranks are coded (the last record is the last
//          article), at most one token each
//   40  8  z, the bytes that hold the tokens: a zstd frame of them, or the t tokens as
//          they are where z equals t
//   48  8  XXH3-64 (seed 0) of every other byte of the pack
//   56  z  the tokens
//   56 + z the bits of the code, to the end of the file
#ifndef ART_INDEX_PACK_H
#define ART_INDEX_PACK_H

#include <cstdint>
#include <string>
#include <vector>

constexpr unsigned ART_PACK_HEADER_SIZE = 56;
constexpr uint32_t ART_PACK_VERSION = 1;

// What pack_index or unpack_index made of its inputs: code 0, or ENOMEM, or ART_E_REFUSED
// (art_status.h) with the reason, one line ("record 4 (start 9, end 12): ..."), that the
// input cannot be packed or that the pack does not belong to the gathered text.
struct pack_outcome {
    int code = 0;
    std::string reason;
    bool ok() const { return code == 0; }
};

// Packs index (index_size bytes) of text into *pack, replacing what it held; refuses an
// index whose records are not the articles of text exactly, each once, the last one last.
// Working memory: 16 bytes per record, and zstd's for the tokens (at most 64 MiB).
pack_outcome pack_index(const unsigned char* text, uint64_t text_size, const unsigned char* index,
                        uint64_t index_size, std::vector<unsigned char>* pack);

// Makes in *index, replacing what it held, the index that pack_index packed, from the
// pack and the gathered text that the index gathers; refuses a pack that is damaged or
// cut short or of another version (any byte changed: the pack has a checksum of its own),
// and one that does not belong to the gathered text (a
// count of records or a size that disagrees, or an index whose checksum does). Working
// memory: 16 bytes per record, the output's 8 among them, and the pack's tokens.
pack_outcome unpack_index(const unsigned char* gathered, uint64_t gathered_size, const unsigned char* pack,
                          uint64_t pack_size, std::vector<unsigned char>* index);

#endif
