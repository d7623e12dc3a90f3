// memory_sink.cpp -- the R front end's in-memory record (see memory_sink.h).
// Draws no random numbers.
#include "driver/memory_sink.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "latent/block_stream.h"
#include "latent/latent.h"
#include "linalg/parallel_blocks.h"

namespace nembral {

MemorySink::MemorySink(int n, int burnin, bool keep_loglik, int threads)
    : ll_mean(n, 0.0),
      ll_m2(n, 0.0),
      lse_max(n, -INFINITY),
      lse_sum(n, 0.0),
      prob_sum(n, 0.0),
      burnin_(burnin),
      keep_loglik_(keep_loglik),
      threads_(threads) {}

// Entries of all draws lie end to end in index and coef; size holds each draw's count, so a reader
// splits them by running totals. Sizes 2, 0, 3 give draw three the entries 2 to 4.
void MemorySink::record(const RunArgs& a, const ChainState& st, int i, int) {
    int d = 0;
    for (int j = 0; j < a.p; ++j) {
        if (st.GAM[j] != 1) continue;
        index.push_back(j);
        coef.push_back(st.beta[j]);
        ++d;
    }
    size.push_back(d);
    logprob.push_back(st.logprior + st.logLZ);
    g.push_back(*a.g);
    pi.push_back(st.pi);
    visited.push_back(st.selected);
    numneighs.push_back(st.numneighs);
    singular.push_back(static_cast<double>(st.singular));

    // With a burn-in of 100, i = 100 is the first iteration that can enter the sums.
    const bool after_burnin = i + 1 > burnin_;
    if (!keep_loglik_ && !after_burnin) return;
    if (after_burnin) ++kept;
    const double k = static_cast<double>(kept);
    const int n = a.n;
    const bool shared = st.ll.size() == static_cast<std::size_t>(n);
    double* kept_ll = nullptr;
    if (keep_loglik_) {
        // Grown before the blocks start, and the pointer taken afterwards, since resize may move
        // the storage; each block then writes only its own rows.
        loglik.resize(loglik.size() + static_cast<std::size_t>(n));
        kept_ll = loglik.data() + (loglik.size() - static_cast<std::size_t>(n));
    }
    // each observation on its own: the same sums for any number of threads
    const long blocks = (static_cast<long>(n) + kBlockRows - 1) / kBlockRows;
    for_blocks(blocks, threads_, [&](long b) {
        const int begin = static_cast<int>(b * kBlockRows);
        const int end = static_cast<int>(std::min<long>(n, (b + 1) * kBlockRows));
        for (int o = begin; o < end; ++o) {
            const double e = st.eta[o];
            const double ll =
                shared ? st.ll[o] : (a.y[o] > 0 ? log_plogis(e) : log_plogis_lower(e));
            if (kept_ll != nullptr) kept_ll[o] = ll;
            if (!after_burnin) continue;
            // The deviation from the old mean times that from the new one. Values -1 then -3:
            // delta is -2, the mean becomes -2 and ll_m2 becomes 2.
            const double delta = ll - ll_mean[o];
            ll_mean[o] += delta / k;
            ll_m2[o] += delta * (ll - ll_mean[o]);
            if (ll > lse_max[o]) {
                // A new maximum rescales the old sum to it, and its own term is 1. The first value
                // meets -INFINITY, so the sum becomes 0 * 0 + 1 = 1.
                lse_sum[o] = lse_sum[o] * std::exp(lse_max[o] - ll) + 1.0;
                lse_max[o] = ll;
            } else {
                lse_sum[o] += std::exp(ll - lse_max[o]);
            }
            prob_sum[o] += 1.0 / (1.0 + std::exp(-e));
        }
    });
}

}  // namespace nembral
