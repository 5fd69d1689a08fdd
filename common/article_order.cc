// The ordering's pipeline: features, candidates and chains, candidate orders, and the
// judge that keeps the smallest (article_order.h).
#include "article_order.h"

#include "art_index.h"
#include "order/candidates.h"
#include "order/features.h"
#include "order/judge.h"
#include "order/orders.h"
#include "order/records.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

using namespace art::ordering;

namespace {

// Up to this many records the signatures have 32 slots: their extra 32 bytes stay
// within 32 MiB.
constexpr uint64_t WIDE_SIGNATURES_UP_TO = uint64_t{1} << 20;
// Up to this many records the signatures stay for later rounds of chaining: with the
// second set of candidate lists and the chain edges, 143 bytes a record.
constexpr uint64_t ROUNDS_UP_TO = uint64_t{1} << 19;
// Texts judged whole whatever the sample.
constexpr uint64_t WHOLE_UP_TO = uint64_t{4} << 20;
// Bytes of a group of like beginnings.
constexpr unsigned GROUP_BYTES = 4;

// Forwards a step to the caller's progress callback only where one is set. done and total stay 0
// for steps that are not counted.
void report(const order_options& o, const char* step, const unsigned done = 0, const unsigned total = 0) {
    if (o.progress != nullptr) o.progress(o.progress_context, step, done, total);
}

// Makes the chains once, when chaining is allowed, and shares them between every chain-based
// order. It then builds and judges each requested candidate and writes into out the records of the
// winner, or of the start order.
order_result run(const records& r, unsigned char* out, const order_options& o) {
    // 0 judges the whole text. Otherwise the sample is judge_sample, but never below the larger of
    // a third of the text and 4 MiB. Example: with a 30 MiB text, max(10, 4) is 10 MiB, and
    // min(32, 10) gives a 10 MiB sample. With a 3 MiB text the sample is 4 MiB, which covers the
    // whole text.
    const uint64_t sample = o.judge_sample == 0 ? 0 : std::min(o.judge_sample, std::max(r.text_size / 3, WHOLE_UP_TO));
    const judge j(r, {o.judge_level, o.judge_window_log, sample});
    // Chains need n within chains_up_to, a mean article of at least chain_mean_bytes, and a
    // chain-based kind in the mask. Example: 1000 records in 512,000 bytes give 1,024,000 >
    // 512,000, so no chains are made.
    const bool chained = r.n <= o.chains_up_to && r.n * o.chain_mean_bytes <= r.text_size &&
                         (o.kinds & (ORDER_CHAINS | ORDER_CHAINS_IN_TEXT | ORDER_CHAINS_BY_LEADING | ORDER_GROUPS_OF_CHAINS |
                                    ORDER_LEADING_THEN_CHAINS));
    chains c;
    if (chained) {
        report(o, "signatures");
        signatures sig;
        // An explicit 16 or 32 is used as given. Any other value takes 32 slots up to 1,048,576
        // records and 16 above.
        const unsigned slots = o.slots == 16 || o.slots == 32 ? o.slots : r.n <= WIDE_SIGNATURES_UP_TO ? 32 : 16;
        // The shingle length is clamped to 1..8 bytes.
        sign_all(r, std::max(1u, std::min(8u, o.shingle)), slots, sig);
        report(o, "chains");
        // The last field allows later rounds of chaining only up to 524,288 records.
        make_chains(r, sig, {o.window, o.min_matches, o.text_neighbours, r.n <= ROUNDS_UP_TO}, c);
    }

    // The orders judged, in this order; an order made twice is judged once.
    std::vector<unsigned> kinds;
    if (o.text_neighbours) kinds.push_back(ORDER_TEXT);
    kinds.push_back(ORDER_LEADING);
    if (chained) {
        kinds.push_back(ORDER_CHAINS);
        if (o.text_neighbours) kinds.push_back(ORDER_CHAINS_IN_TEXT);
        kinds.push_back(ORDER_CHAINS_BY_LEADING);
        kinds.push_back(ORDER_GROUPS_OF_CHAINS);
        kinds.push_back(ORDER_LEADING_THEN_CHAINS);
    }
    // Kinds absent from the mask are dropped, and the rest keep the order above. The start is
    // judged regardless.
    kinds.erase(std::remove_if(kinds.begin(), kinds.end(), [&o](const unsigned k) { return (o.kinds & k) == 0; }),
                kinds.end());
    // total counts the start as well, for the progress report.
    const auto total = unsigned(kinds.size() + 1);

    // best starts as the identity, which is the start order. order and chained_order are scratch.
    record_order best(static_cast<size_t>(r.n)), order, chained_order;
    for (uint64_t i = 0; i < r.n; ++i) best[i] = uint32_t(i);
    report(o, "judging", 0, total);
    // The start is judged first. Its size serves as both before and after until a candidate wins,
    // and judged counts 1 for it.
    order_result result{0, false, 0, 0.0, ORDER_START, 1, j.size(best), 0, j.judged_bytes(), j.total_bytes(), j.window_log(), j.packed()};
    result.after = result.before;
    uint64_t smallest = UINT64_MAX;  // of the candidates
    unsigned smallest_kind = ORDER_START;
    // Hashes the record numbers in sequence, so identical permutations get identical fingerprints.
    const auto fingerprint = [](const record_order& x) {
        uint64_t h = 0;
        for (const uint32_t v : x) h = mix64(h + v);
        return h;
    };
    // The start's fingerprint is listed from the first, so a candidate equal to the identity is
    // skipped and cannot win.
    std::vector<uint64_t> judged{fingerprint(best)};
    for (const unsigned kind : kinds) {
        switch (kind) {
            case ORDER_TEXT: text_order(r, order); break;
            case ORDER_LEADING: leading_order(r, {}, order); break;
            case ORDER_CHAINS: chain_order(r, c, chain_layout::by_start, order); break;
            case ORDER_CHAINS_IN_TEXT: chain_order(r, c, chain_layout::by_text, order); break;
            case ORDER_CHAINS_BY_LEADING: chain_order(r, c, chain_layout::by_leading, order); break;
            default:
                // The two combined kinds need the chains laid out by first record. That layout is
                // reused from ORDER_CHAINS where it ran, and is made here only once otherwise.
                if (chained_order.empty()) chain_order(r, c, chain_layout::by_start, chained_order);
                if (kind == ORDER_GROUPS_OF_CHAINS)
                    leading_groups(r, chained_order, GROUP_BYTES, order);
                else
                    leading_order(r, chained_order, order);
                break;
        }
        // The copy is taken before the judge, because a winning order is swapped into best and
        // order then no longer holds it.
        if (kind == ORDER_CHAINS) chained_order = order;
        report(o, "judging", result.judged, total);
        const uint64_t f = fingerprint(order);
        // A repeated order is reported but neither judged nor counted in result.judged.
        if (std::find(judged.begin(), judged.end(), f) != judged.end()) continue;
        judged.push_back(f);
        ++result.judged;
        const uint64_t size = j.size(order);
        // The comparison is strict, so of two equal sizes the earlier kind stays. The swap avoids
        // copying the order.
        if (size < smallest) {
            smallest = size;
            smallest_kind = kind;
            best.swap(order);
        }
    }
    report(o, "judging", total, total);
    // The start wins ties, and gains below the margin.
    if (smallest_kind != ORDER_START && double(smallest) < double(result.before) * (1.0 - o.margin)) {
        // Example: with before = 1,000,000 and margin 0.01, a candidate must come in below 990,000
        // bytes.
        result.changed = true;
        result.kind = smallest_kind;
        result.after = smallest;
        result.estimated_gain = double(result.before - smallest);
    } else {
        // best may hold a losing candidate, so it is reset to the identity.
        for (uint64_t i = 0; i < r.n; ++i) best[i] = uint32_t(i);
    }
    // Copies each 8-byte record of the kept order from index into out. moved counts the positions
    // whose record differs from the start.
    for (uint64_t k = 0; k < r.n; ++k) {
        std::memcpy(out + k * ART_RECORD_SIZE, r.index + uint64_t{best[k]} * ART_RECORD_SIZE, ART_RECORD_SIZE);
        result.moved += best[k] != k;
    }
    return result;
}

}  // namespace

// A mask of several bits, or an unknown value, gives "?".
const char* order_kind_name(const unsigned kind) {
    switch (kind) {
        case ORDER_START: return "the order given";
        case ORDER_TEXT: return "the text's order";
        case ORDER_LEADING: return "by leading bytes";
        case ORDER_CHAINS: return "chains of alike articles";
        case ORDER_CHAINS_IN_TEXT: return "chains in text order";
        case ORDER_CHAINS_BY_LEADING: return "chains by leading bytes";
        case ORDER_GROUPS_OF_CHAINS: return "leading-byte groups ordered by chains";
        case ORDER_LEADING_THEN_CHAINS: return "by leading bytes, ties by chains";
        default: return "?";
    }
}

// Every record and the judge's settings are checked before any work. Each error returns with error
// set, and out is then unwritten.
order_result order_articles(const unsigned char* text, const uint64_t text_size, const unsigned char* index,
                            const uint64_t n, unsigned char* out, const order_options& options) {
    order_result result{0, false, 0, 0.0, ORDER_START, 0, 0, 0, 0, 0, 0, false};
    for (uint64_t i = 0; i < n; ++i) {
        const art_record r = index_record(index, i);
        // Example: a record with start 9 and end 12 in a 10-byte text is refused with EINVAL.
        if (r.start > r.end || r.end > text_size) {
            result.error = EINVAL;
            return result;
        }
    }
    if (!settings_valid({options.judge_level, options.judge_window_log, options.judge_sample})) {
        result.error = EINVAL;
        return result;
    }
    // With fewer than 3 records the index is copied unchanged, with judged 0. With none, nothing
    // is written.
    if (n < 3) {
        if (n > 0) std::memcpy(out, index, size_t(n) * ART_RECORD_SIZE);
        return result;
    }
    // Chain edges are numbered 3 per record in 32 bits.
    if (n >= UINT32_MAX / 3) {
        // A count of 1,431,655,765 or more cannot number its edges and is reported as ENOMEM.
        result.error = ENOMEM;
        return result;
    }
    try {
        // Threads are clamped to 1..64.
        const records r{text, text_size, index, n, std::max(1u, std::min(64u, options.threads))};
        return run(r, out, options);
    } catch (const std::bad_alloc&) {
        result.error = ENOMEM;
        return result;
    }
}
