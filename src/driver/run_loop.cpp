// run_loop.cpp -- start-up and the run loop (see run_loop.h).
#include "driver/run_loop.h"

#include <algorithm>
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

// Flip rates.  Each iteration proposes every candidate, though most
// covariates of a wide design are almost never in the model: proposing to
// add one costs as much as a proposal whose outcome is in doubt and
// changes the model far less often.  So from iteration B = rates_from on
// (the end of the burn-in), an addition of candidate j is proposed at the
// rate
//   rate_j = min(1, max(min_rate, f_j (1 - f_j) / (0.05 * 0.95))),
// and accepted with the ratio corrected for the rate (flip_sweep.cpp, step
// 4): every flip still leaves the posterior invariant.  f_j is the mean,
// over the iterations from floor(B / 2) to B - 1, of the conditional
// probability that j is in the model given the rest at its flip
// (weighted by 1 / rate_j where an addition was proposed at a rate below 1,
// so that it stands for the iterations that did not propose it).  Those
// iterations already run with interim rates, set in the same way at
// floor(B / 2) from the iterations floor(B / 4) .. floor(B / 2) - 1, so
// that the second half of the burn-in costs what the draws after it cost; a
// covariate that the second half never scores keeps its interim rate, one
// never scored at all rate 1.  A covariate whose inclusion lies within
// 0.05 .. 0.95 keeps rate 1; a rare one gets about 21 f_j, well above its
// odds of inclusion (about f_j), so that its flips move as they did at rate
// 1.  The conditional probabilities tell a rare covariate's f_j from 0
// where counting its inclusions over a short burn-in could not.  The rates
// depend on the iterations before B only: from there on the chain is a
// fixed Markov chain with the posterior as its law.
void Chain::sum_from_here() {
    sum_.assign(static_cast<std::size_t>(args_.p), 0.0);
    weight_.assign(static_cast<std::size_t>(args_.p), 0.0);
    policy_.inclusion_sum = sum_.data();
    policy_.inclusion_weight = weight_.data();
}

void Chain::set_rates(bool last) {
    constexpr double kDoubt = 0.05 * 0.95;
    if (rate_.empty()) rate_.assign(static_cast<std::size_t>(args_.p), 1.0);
    for (int j = policy_.first_candidate; j < args_.p; ++j) {
        if (!(weight_[j] > 0.0)) continue;
        const double f = std::min(1.0, sum_[j] / weight_[j]);
        rate_[j] = std::min(1.0, std::max(policy_.min_rate, f * (1.0 - f) / kDoubt));
    }
    policy_.flip_rate = rate_.data();
    if (last) {
        policy_.inclusion_sum = nullptr;
        policy_.inclusion_weight = nullptr;
        sum_ = std::vector<double>();
        weight_ = std::vector<double>();
    } else {
        sum_from_here();
    }
}

bool Chain::run(LoopControl& control) {
    const bool rates = policy_.rates_from > 0 && policy_.min_rate < 1.0 &&
                       policy_.metropolised && (policy_.flip_rate == nullptr || !rate_.empty());
    const int B = policy_.rates_from;
    for (; next_ < args_.niter; ++next_) {
        const int i = next_;
        if (!control.before(i)) return false;
        if (rates && B / 4 < B / 2 && i == B / 4) sum_from_here();
        if (rates && B / 4 < B / 2 && i == B / 2) set_rates(false);
        if (rates && B / 4 >= B / 2 && i == B / 2) sum_from_here();
        if (rates && i == B) set_rates(true);
        update_phase(args_, policy_, state_);
        if (i % args_.thin == 0)
            for (RecordSink* sink : sinks_) sink->record(args_, state_, i, i / args_.thin + 1);
    }
    return true;
}

}  // namespace nembral
