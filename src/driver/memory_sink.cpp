// memory_sink.cpp -- the R front end's in-memory record (see memory_sink.h).
// Draws no random numbers.
#include "driver/memory_sink.h"

#include <cmath>

#include "latent/latent.h"

namespace nembral {

MemorySink::MemorySink(int n, int burnin, bool keep_loglik)
    : ll_mean(n, 0.0),
      ll_m2(n, 0.0),
      lse_max(n, -INFINITY),
      lse_sum(n, 0.0),
      prob_sum(n, 0.0),
      burnin_(burnin),
      keep_loglik_(keep_loglik) {}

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

    const bool after_burnin = i + 1 > burnin_;
    if (!keep_loglik_ && !after_burnin) return;
    if (after_burnin) ++kept;
    const double k = static_cast<double>(kept);
    for (int o = 0; o < a.n; ++o) {
        const double e = st.eta[o];
        const double ll = a.y[o] > 0 ? log_plogis(e) : log_plogis_lower(e);
        if (keep_loglik_) loglik.push_back(ll);
        if (!after_burnin) continue;
        const double delta = ll - ll_mean[o];
        ll_mean[o] += delta / k;
        ll_m2[o] += delta * (ll - ll_mean[o]);
        if (ll > lse_max[o]) {
            lse_sum[o] = lse_sum[o] * std::exp(lse_max[o] - ll) + 1.0;
            lse_max[o] = ll;
        } else {
            lse_sum[o] += std::exp(ll - lse_max[o]);
        }
        prob_sum[o] += 1.0 / (1.0 + std::exp(-e));
    }
}

}  // namespace nembral
