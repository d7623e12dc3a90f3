// run_loop.cpp -- start-up and the run loop (see run_loop.h).
#include "driver/run_loop.h"

#include <cmath>
#include <limits>

#include "linalg/host.h"

namespace nembral {

namespace {

// A start drawn from the model prior that the sampler can score at once:
// under the shared pi a fresh draw (pi ~ Beta(a, b), then each candidate
// in with probability pi: one Rf_rbeta and one unif_rand per candidate),
// else the start-up draw from mu; then, when more than start_cap
// candidates are in, start_cap of them chosen uniformly (selection
// sampling, one unif_rand per included candidate) stay in.
void prior_start(const RunArgs& a, const RunPolicy& pol, ChainState& st) {
    const int first = pol.first_candidate;
    if (pol.shared_pi) {
        const double pi = Rf_rbeta(pol.a_pi, pol.b_pi);
        for (int j = first; j < a.p; ++j) st.GAM[j] = unif_rand() < pi ? 1 : 0;
    }
    int in = 0;
    for (int j = first; j < a.p; ++j) in += st.GAM[j];
    int keep = in < pol.start_cap ? in : pol.start_cap;
    for (int j = first; j < a.p && in > 0; ++j) {
        if (st.GAM[j] != 1) continue;
        const bool stays = static_cast<double>(in) * unif_rand() < static_cast<double>(keep);
        --in;
        if (stays) --keep;
        else st.GAM[j] = 0;
    }
    st.D = 0;
    for (int j = 0; j < a.p; ++j) st.D += st.GAM[j];
}

}  // namespace

Chain::Chain(const RunArgs& a, const RunPolicy& policy) : args_(a), policy_(policy) {
    ChainState& st = state_;
    st.Pi.assign(a.mu, a.mu + a.p);
    st.GAM.assign(a.p, 0);
    st.beta.assign(a.p, 0.0);
    st.z.assign(a.n, 0.0);
    st.lambda.assign(a.n, 1.0);
    st.eta.assign(a.n, 0.0);
    if (policy.offset != nullptr) st.zwork.assign(a.n, 0.0);
    if (policy.latent == LatentScheme::polya_gamma) st.ll.assign(a.n, 0.0);
    if (policy.savings) {
        st.mu_phi_cache.assign(a.p, 0.0);
        st.mu_phi_key.assign(3 * static_cast<std::size_t>(a.p),
                             std::numeric_limits<double>::quiet_NaN());
    }

    for (int j = 0; j < a.p; ++j) {
        const double u = Rf_runif(0.0, 1.0);
        st.GAM[j] = st.Pi[j] > u ? 1 : 0;
        st.D += st.GAM[j];
    }
    for (int i = 0; i < a.n; ++i) {
        const double r = std::fabs(Rf_rnorm(0.0, 1.0));
        st.z[i] = a.y[i] > 0 ? r : -r;
    }
    if (policy.start == nullptr && policy.start_cap >= 0) prior_start(a, policy, st);
    if (policy.start != nullptr) {
        st.D = 0;
        for (int j = 0; j < a.p; ++j) {
            st.GAM[j] = policy.start[j] == 1 ? 1 : 0;
            st.D += st.GAM[j];
        }
    }
}

bool Chain::run(LoopControl& control) {
    for (; next_ < args_.niter; ++next_) {
        const int i = next_;
        if (!control.before(i)) return false;
        update_phase(args_, policy_, state_);
        if (i % args_.thin == 0)
            for (RecordSink* sink : sinks_) sink->record(args_, state_, i, i / args_.thin + 1);
    }
    return true;
}

}  // namespace nembral
