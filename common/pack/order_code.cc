/*
 * Turns a permutation of ranks into the step code of order_code.h and back. encode_order walks the
 * ranks, asks an unused_ranks set how many unplaced ranks lie below each one, and turns the
 * distance from the cursor into a step, gathering steps of 0 into runs. Each run or step becomes a
 * token byte plus a truncated binary value written by bit_writer. decode_order replays the same
 * cursor and set, reading tokens and bit_reader values and selecting the rank each step reaches.
 * Both sides must update set, cursor and prev in the same order, or the decoded ranks drift from
 * the encoded ones.
 */
#include "pack/order_code.h"

#include "pack/unused_ranks.h"

namespace art::pack {

namespace {

// v must not be 0, as __builtin_clzll is undefined there; callers pass k of at least 2 or v of at
// least 1.
unsigned floor_log2(const uint64_t v) { return 63u - static_cast<unsigned>(__builtin_clzll(v)); }

class bit_writer {
public:
    explicit bit_writer(std::vector<unsigned char>& out) : out_(out) {}
    // v in [0, k): its truncated binary code.
    void put(const uint64_t v, const uint64_t k) {
        // A single possible value needs no bits, and get reads none for it.
        if (k <= 1) return;
        const unsigned b = floor_log2(k);
        // With k = 5: b = 2 and shorter = 3, so 0, 1 and 2 take two bits, and 3 and 4 are written
        // as 6 and 7 in three bits.
        const uint64_t shorter = (uint64_t{2} << b) - k;  // values that take b bits
        if (v < shorter)
            raw(v, b);
        else
            raw(v + shorter, b + 1);
    }
    void finish() {
        // Pads the held bits with zeros at the low end, which all_read in the reader demands.
        if (held_ > 0) out_.push_back(static_cast<unsigned char>(acc_ << (8 - held_)));
        held_ = 0;
    }

private:
    void raw(const uint64_t v, const unsigned b) {
        acc_ = acc_ << b | v;
        held_ += b;
        while (held_ >= 8) {
            held_ -= 8;
            out_.push_back(static_cast<unsigned char>(acc_ >> held_));
        }
        // Drops the bits already pushed out, keeping fewer than 8 in acc_.
        acc_ &= (uint64_t{1} << held_) - 1;
    }
    std::vector<unsigned char>& out_;
    uint64_t acc_ = 0;
    unsigned held_ = 0;
};

class bit_reader {
public:
    bit_reader(const unsigned char* in, const size_t size) : in_(in), size_(size) {}
    // A value of [0, k) that bit_writer::put wrote; failed() once the bits ran out.
    uint64_t get(const uint64_t k) {
        if (k <= 1) return 0;
        const unsigned b = floor_log2(k);
        const uint64_t shorter = (uint64_t{2} << b) - k;
        const uint64_t v = raw(b);
        // A value at or past shorter was written as v + shorter in b + 1 bits, whose top b bits
        // are at least shorter, so one more bit completes it.
        return v < shorter ? v : (v << 1 | raw(1)) - shorter;
    }
    bool failed() const { return failed_; }
    // Every byte read, and the bits left of the last one zero.
    bool all_read() const { return !failed_ && next_ == size_ && acc_ == 0; }

private:
    uint64_t raw(const unsigned b) {
        while (held_ < b) {
            if (next_ == size_) {
                failed_ = true;
                return 0;
            }
            acc_ = acc_ << 8 | in_[next_++];
            held_ += 8;
        }
        held_ -= b;
        const uint64_t v = acc_ >> held_;
        acc_ &= (uint64_t{1} << held_) - 1;
        return v;
    }
    const unsigned char* in_;
    size_t size_;
    size_t next_ = 0;
    uint64_t acc_ = 0;
    unsigned held_ = 0;
    bool failed_ = false;
};

// The largest forward step and the largest step back with `left` ranks unplaced.
uint64_t most_forward(const uint64_t left) { return (left - 1) - (left - 1) / 2; }
uint64_t most_back(const uint64_t left) { return (left - 1) / 2; }

// Writes v, 1 <= v <= most, as token base + b and the bits of v - 2^b.
void put_value(const unsigned base, const uint64_t v, const uint64_t most, std::vector<unsigned char>& tokens,
               bit_writer& bits) {
    const unsigned b = floor_log2(v);
    // The token fixes b, and v - 2^b ranges over [0, high - low]: with v = 5 and most 6, this
    // gives token base + 2 and the value 1 out of 3.
    const uint64_t low = uint64_t{1} << b, high = (low << 1) - 1 < most ? (low << 1) - 1 : most;
    tokens.push_back(static_cast<unsigned char>(base + b));
    bits.put(v - low, high - low + 1);
}

// Reads the value of token base + b, at most most; 0 where the token cannot be.
uint64_t get_value(const unsigned b, const uint64_t most, bit_reader& bits) {
    const uint64_t low = uint64_t{1} << b;
    // A token whose smallest value is past the bound is never written, so 0 marks the input as
    // bad.
    if (low > most) return 0;
    const uint64_t high = (low << 1) - 1 < most ? (low << 1) - 1 : most;
    return low + bits.get(high - low + 1);
}

}  // namespace

void encode_order(const uint32_t* ranks, const uint64_t m, std::vector<unsigned char>& tokens,
                  std::vector<unsigned char>& bits) {
    unused_ranks set(m);
    bit_writer out(bits);
    uint64_t cursor = 0;  // unplaced ranks below the cursor
    uint64_t prev = 0;    // the rank placed before, plus 1
    uint64_t run = 0, run_left = 0;
    for (uint64_t i = 0; i < m; ++i) {
        const uint64_t left = m - i, x = ranks[i];
        // The rank right after the one before, unplaced, is step 0 with no count needed.
        const uint64_t below = x == prev ? cursor : set.below(x);
        // Adding left keeps the difference nonnegative, as cursor is at most left; with left 4,
        // cursor 4 (past the highest) and below 1, r is 1.
        const uint64_t r = (below + left - cursor) % left;
        if (r == 0) {
            // A run is no longer than the ranks unplaced at its start, which bounds its value.
            if (run++ == 0) run_left = left;
        } else {
            if (run > 0) put_value(0, run, run_left, tokens, out);
            run = 0;
            if (r <= most_forward(left))
                put_value(TOKEN_FORWARD, r, most_forward(left), tokens, out);
            else
                put_value(TOKEN_BACK, left - r, most_back(left), tokens, out);
        }
        set.take(x);
        // Once x is taken, below is also the count of unplaced ranks under x + 1, where the next
        // step starts.
        cursor = below;
        prev = x + 1;
    }
    if (run > 0) put_value(0, run, run_left, tokens, out);
    out.finish();
}

bool decode_order(const unsigned char* tokens, const size_t token_count, const unsigned char* bits,
                  const size_t bit_bytes, const uint64_t m, uint32_t* ranks) {
    unused_ranks set(m);
    bit_reader in(bits, bit_bytes);
    size_t t = 0;
    uint64_t cursor = 0, prev = 0, run = 0;
    bool after_run = false;
    for (uint64_t i = 0; i < m; ++i) {
        const uint64_t left = m - i;
        uint64_t r = 0;
        if (run == 0) {
            if (t == token_count) return false;
            const unsigned token = tokens[t++];
            if (token < TOKEN_FORWARD) {
                // Two runs in a row are refused, since the encoder never splits a run, so each
                // order has one code.
                if (after_run) return false;
                run = get_value(token, left, in);
                if (run == 0) return false;
                after_run = true;
            } else if (token < TOKEN_BACK) {
                r = get_value(token - TOKEN_FORWARD, most_forward(left), in);
                if (r == 0) return false;
                after_run = false;
            } else if (token < TOKEN_END) {
                const uint64_t s = get_value(token - TOKEN_BACK, most_back(left), in);
                if (s == 0) return false;
                r = left - s;
                after_run = false;
            } else {
                return false;
            }
            if (in.failed()) return false;
        }
        uint64_t x;
        uint64_t at;  // unplaced ranks below x
        if (run > 0) {
            --run;
            // A cursor equal to the count of unplaced ranks stands past the highest and wraps to
            // the lowest.
            at = cursor == left ? 0 : cursor;
            // When prev is unplaced and the cursor did not wrap, exactly cursor unplaced ranks lie
            // below prev, so it is the rank select would find, without the search.
            x = at == cursor && prev < m && set.unused(prev) ? prev : set.select(at);
        } else {
            at = (cursor + r) % left;
            x = set.select(at);
        }
        ranks[i] = static_cast<uint32_t>(x);
        set.take(x);
        cursor = at;
        prev = x + 1;
    }
    // A leftover run, unread tokens, or bits beyond the zero padding mean the input holds more
    // than this order.
    return run == 0 && t == token_count && in.all_read();
}

}  // namespace art::pack
