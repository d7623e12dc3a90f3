// flip_sweep.cpp -- the neighbourhood flip sweep, first half of betaGAM_update.
//
// A covariate k is visited at random and each of its neighbours j (the
// nonzero entries of column k of the neighbourhood matrix, in increasing j)
// is proposed in turn for a flip of its inclusion, starting from the working
// model as the earlier decisions left it.  The flip is accepted with the
// conditional probability of the flipped state against the current one,
// with the coefficients integrated out: a sequence of Gibbs updates.
//
// The two states are compared on the log scale, so that neither weight
// underflows however many observations there are:
//   log K = log P + log(Pi_j if a_new = 1 else 1 - Pi_j)   (proposed state)
//   log L = log w + log(Pi_j if a_old = 1 else 1 - Pi_j)   (current state)
//   r = 1 / (1 + exp(log L - log K)),
// with P the log score of the proposed model and w that of the working one.
//
// Algorithm:
//   1. log w := log score of the input model (the empty model is N(0, Lambda)).
//   2. u := unif_rand(); k := floor(p u) (kept below p); selected := k.
//   3. Neighbour list from column k; numneighs := its length.
//   4. For each neighbour j in list order: flip j in a copy of the working
//      model; a flip that would leave no covariate is skipped without a draw.
//      Otherwise score it; when log K and log L are both -Inf the flip is
//      decided without a draw (a removal is accepted, an addition rejected);
//      otherwise u := Rf_runif(0, 1), accept when u <= r (a NaN r rejects).
//      An acceptance replaces the working model and log w.
//
// Several visits (the R front end): steps 2-4 repeat, each visit starting
// from the model the previous one left, all scored with the same z and
// lambda (one cross-product cache); selected and numneighs are those of the
// last visit.  Each visit is a sequence of Gibbs updates of the same
// conditional law, so their composition leaves it invariant too.  The
// visited covariate may be drawn from first_visited .. p-1 only (the front
// end's leading intercept, which is nobody's neighbour, is then not
// visited); the exported routine draws it from 0 .. p-1.
//
// Metropolised moves (SweepOptions::metropolised, the R front end with
// swaps): a flip is a Metropolis step, accepted with min(1, K / L) instead
// of K / (K + L), and a swap step draws the entering covariate among the E
// alone and accepts it with the Metropolis-Hastings ratio of step 5.  Each
// leaves the same law invariant as its Gibbs form and changes the model at
// least as often, so the indicators' draws are less correlated from one
// iteration to the next (a binary Gibbs update draws afresh; its
// Metropolised form moves away whenever the other state is at least as
// probable).  Random numbers as below, with a third unif_rand per swap step
// that gets as far as choosing.  With flip rates (SweepOptions::flip_rate,
// the front end after its burn-in) an addition of j is proposed at rate_j
// only, drawn by one unif_rand before it is scored (none where rate_j is
// 1), and the ratio corrected for the rate (step 4).
//
// Swaps (the R front end's default moves): after the flips of a visit, with
// I candidates of the visit's list in the working model and E out of it
// (both at least 1; covariates whose Pi is 0 or 1 left out), one swap step
// (SweepOptions::swap_steps): it draws one of the I uniformly (unif_rand),
// scores the E models with it replaced by one of the E, and picks among
// them and the working model by their posterior weights (a heat bath, one
// unif_rand; see step 5 for the proof of detailed balance).  A swap keeps
// I and E.  Given the visited covariate, each
// flip and each swap step leaves the posterior invariant, and so does the
// visit.
//
// A scan (SweepOptions::scan, the R front end with swaps) replaces the
// visited covariates drawn at random by a fixed list gone through in turn,
// from a position drawn once per call (one unif_rand in place of one per
// visit).  Each visit, whichever covariate it goes to, leaves the posterior
// given z and lambda invariant, so a sequence of visits fixed in advance
// does too: no reversibility of the whole sequence is needed, only that of
// each flip and swap step.  The list is chosen (in R) so that one pass
// proposes every candidate at least once.
//
// The collapsed beta-binomial prior (SweepOptions::collapsed) gives a flip
// of candidate j the prior P(gam_j = 1 | the rest) = (a + D_-j) /
// (a + b + q - 1): the flips are then Gibbs updates of the model's
// posterior with pi integrated out.
//
// Where the scorer allows it (the front end, outside its test switch), each
// proposal is scored from Cholesky factors of the working model updated by
// one row and column (model_scorer.h): the same scores up to rounding, in
// O(D^2) instead of O(D^3).
//
// Random numbers, in order, per visit: one unif_rand (with a scan, one per
// call before the first visit instead), then one
// Rf_runif(0, 1) per evaluated proposal not settled by the both -Inf rule,
// then (swaps) two unif_rand per swap step.  With batch_visits (the R
// front end outside its test switch) the visits come in batches of up to
// kVisitBatch: the batch's visited covariates first (their unif_rand, none
// with a scan), then each visit's proposals in turn.  Writes selected and
// numneighs; GAM and beta are written by the coefficient draw.  A failed
// factorisation while scoring ends the call with the scorer's messages.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "linalg/boundary.h"
#include "linalg/host.h"
#include "search/sweep.h"

namespace nembral {
namespace search {
namespace {

// log of Pi^a (1 - Pi)^(1 - a) for a in {0, 1}.
inline double log_prior_factor(double pi, int a) { return a == 1 ? std::log(pi) : std::log(1.0 - pi); }

}  // namespace

void flip_sweep(ModelScorer& scorer, int p, const double* Pi, const int* start,
                const Neighbourhood& neighbours, const SweepOptions& options, int* numneighs,
                int* selected, WorkingModel& work, SweepScratch& scratch) {
    work.flags.assign(start, start + p);
    work.included.clear();
    for (int j = 0; j < p; ++j)
        if (start[j] == 1) work.included.push_back(j);

    // 1. Score of the input model.
    double log_w = scorer.log_score(work.included);
    // Proposals scored from factors of the working model, where the
    // scorer's options allow it and the model factors (the front end).
    bool flips = log_w > -INFINITY && scorer.begin_flips(work.included);

    std::vector<int>& list = scratch.list;
    std::vector<int>& proposed = scratch.proposed;
    std::vector<int>& ins = scratch.ins;
    std::vector<int>& outs = scratch.outs;
    std::vector<double>& weight = scratch.weight;
    const int first = options.first_visited;
    // included candidates, for the collapsed prior
    int d_cand = 0;
    for (const int j : work.included) d_cand += j >= first;
    const double q1 = static_cast<double>(p - first - 1);
    const auto prior_of = [&](int j) {
        if (!options.collapsed || j < first) return Pi[j];
        const double others = static_cast<double>(d_cand - work.flags[j]);
        return (options.a_pi + others) / (options.a_pi + options.b_pi + q1);
    };
    // prior odds of a swap's entering covariate (0 where pi is integrated
    // out: the size, and so the prior, does not change)
    const auto log_odds = [&](int l) {
        if (options.collapsed) return 0.0;
        return std::log(Pi[l]) - std::log(1.0 - Pi[l]);
    };
    // Flip rates (Metropolised moves only): candidate j out of the working
    // model is proposed for addition with probability rate_j, its removal
    // always; see step 4.
    const double* rate = options.metropolised ? options.flip_rate : nullptr;
    const auto rate_of = [&](int j) { return rate != nullptr ? rate[j] : 1.0; };
    // the list without the covariates out of the working model whose
    // additions are proposed at a rate below 1: those whose products a
    // visit will most likely not need (they are computed when it does)
    std::vector<int>& likely = scratch.likely;
    const auto likely_of = [&](const std::vector<int>& all) -> const std::vector<int>& {
        if (rate == nullptr) return all;
        likely.clear();
        for (const int j : all)
            if (work.flags[j] == 1 || rate[j] >= 1.0) likely.push_back(j);
        return likely;
    };
    // A scan: the visits go through options.scan in turn from a position
    // drawn once.
    long long scan_at = 0;
    if (options.scan != nullptr) {
        const long long len = options.scan_length;
        scan_at = static_cast<long long>(static_cast<double>(len) * unif_rand());
        if (scan_at > len - 1) scan_at = len - 1;
    }
    // 2. Visited covariate, among first .. p-1, or the scan's next.
    const auto next_visited = [&] {
        if (options.scan != nullptr) {
            const int k = options.scan[scan_at];
            if (++scan_at == options.scan_length) scan_at = 0;
            return k;
        }
        const double u0 = unif_rand();
        int k = first + static_cast<int>(static_cast<double>(p - first) * u0);
        if (k > p - 1) k = p - 1;
        return k;
    };
    std::vector<int>& batch = scratch.batch;
    std::vector<int>& met = scratch.met;
    std::vector<int>& ahead = scratch.ahead;
    std::vector<std::size_t>& met_at = scratch.met_at;  // where each batch visit's list starts in met
    batch.clear();
    std::size_t next = 0, known = 0;
    // With batches: once covariates join the members of the product cache
    // (accepted additions of covariates not in a working model of the call
    // before), the later visits of the batch need the products of their lists
    // with them.  At the start of a visit, when members joined since, those
    // products are prepared at once for the lists of this visit and the next
    // ones, as many visits as hold kAhead list entries: one pass over full
    // groups of covariates in place of one nearly empty pass per visit where
    // the lists are short (a covariate its own only neighbour), and no more
    // than a few visits ahead, so that members joining at most visits do not
    // bring the whole rest of the batch up to date each time.  Within a visit
    // its list is prepared after each accepted addition.  The same products,
    // only computed sooner (each is one fixed sum whichever pass computes
    // it), so the same draws.
    constexpr std::size_t kAhead = 32;
    std::size_t ready_until = 0;  // visits of the batch before it are prepared for `known` members
    const auto prepare_ahead = [&] {
        const std::size_t v = next - 1;
        if (scorer.members() == known && v < ready_until) return;
        const std::size_t from = met_at[v];
        std::size_t to = v + 1;
        while (to < batch.size() && met_at[to] - from < kAhead) ++to;
        const std::size_t end = to < batch.size() ? met_at[to] : met.size();
        ahead.assign(met.begin() + static_cast<std::ptrdiff_t>(from),
                     met.begin() + static_cast<std::ptrdiff_t>(end));
        scorer.prepare(ahead);
        known = scorer.members();
        ready_until = to;
    };
    for (int visit = 0; visit < options.visits; ++visit) {
        if (visit > 0) poll_interrupt();  // many visits: an iteration can take long
        int k;
        if (options.batch_visits) {
            if (next == batch.size()) {
                // the covariates of the next visits, and every product their
                // neighbours need with the members so far, in one pass
                batch.resize(static_cast<std::size_t>(std::min(kVisitBatch, options.visits - visit)));
                met.clear();
                met_at.clear();
                for (int& b : batch) {
                    b = next_visited();
                    neighbours.column(b, list);
                    met_at.push_back(met.size());
                    const std::vector<int>& l = likely_of(list);
                    met.insert(met.end(), l.begin(), l.end());
                }
                scorer.prepare(met);
                known = scorer.members();
                ready_until = batch.size();
                next = 0;
            }
            k = batch[next++];
            prepare_ahead();
        } else {
            k = next_visited();
        }
        *selected = k;

        // 3. Neighbour list.
        neighbours.column(k, list);
        *numneighs = static_cast<int>(list.size());
        scorer.prepare(likely_of(list));  // the products the proposals need, in one pass where it can

        // 4. Proposals in list order.
        for (const int j : list) {
            const int a_new = work.flags[j] == 0 ? 1 : 0;
            const int a_old = 1 - a_new;
            // With a rate below 1, an addition is proposed only when
            // unif_rand() < rate_j (its removal always), and accepted with
            // min(1, K / (rate_j L)), a removal with min(1, rate_j K / L): the
            // flows between the two states, p0 rate_j min(1, p1 / (rate_j p0))
            // and p1 min(1, rate_j p0 / p1), are both min(rate_j p0, p1), so
            // the step leaves the same law invariant.  Where p1 / p0 < rate_j
            // it moves as the flip at rate 1 does, and costs a score only
            // when proposed.
            const double rate_j = rate_of(j);
            if (a_new == 1 && rate_j < 1.0 && !(unif_rand() < rate_j)) continue;

            proposed = work.included;
            auto at = std::lower_bound(proposed.begin(), proposed.end(), j);
            if (a_new == 1) {
                if (at == proposed.end() || *at != j) proposed.insert(at, j);
            } else if (at != proposed.end() && *at == j) {
                proposed.erase(at);
            }
            if (proposed.empty()) continue;  // the flip would leave no covariate

            const double log_p = flips ? scorer.score_flip(j, a_new == 1) : scorer.log_score(proposed);
            const double pi_j = prior_of(j);
            const double log_k = log_p + log_prior_factor(pi_j, a_new);
            const double log_l = log_w + log_prior_factor(pi_j, a_old);

            bool accept;
            if (log_k == -INFINITY && log_l == -INFINITY) {
                accept = (a_new == 0);
            } else {
                if (options.flux != nullptr) {
                    // P(j in | the rest) = w_in / (w_in + w_out)
                    const double d = a_new == 1 ? log_l - log_k : log_k - log_l;
                    const double in = 1.0 / (1.0 + std::exp(d));
                    const double wt = a_new == 1 ? 1.0 / rate_j : 1.0;
                    if (in == in) {
                        double* f = options.flux + static_cast<std::size_t>(j) * options.flux_levels;
                        double r = 1.0;
                        for (int k = 0; k < options.flux_levels; ++k, r *= 0.5)
                            f[k] += wt * std::min(r * (1.0 - in), in);
                    }
                }
                const double u = Rf_runif(0.0, 1.0);
                // Gibbs: r = K / (K + L); Metropolis: r = min(1, K / L)
                double log_ratio = log_k - log_l;
                if (rate_j < 1.0) log_ratio += (a_new == 1 ? -1.0 : 1.0) * std::log(rate_j);
                const double r = options.metropolised ? std::exp(log_ratio)
                                                      : 1.0 / (1.0 + std::exp(log_l - log_k));
                accept = (u <= r);  // false for a NaN r
            }
            if (accept) {
                if (flips && !scorer.accept_flip()) flips = false;
                work.flags[j] = a_new;
                work.included.swap(proposed);
                log_w = log_p;
                if (j >= first) d_cand += a_new == 1 ? 1 : -1;
                if (a_new == 1 && options.batch_visits) scorer.prepare(list);
            }
        }

        // 5. Swaps within the visited list.
        if (!options.swaps) continue;
        ins.clear();
        outs.clear();
        for (std::size_t e = 0; e < list.size(); ++e) {
            const int j = list[e];
            if (j < first || (e > 0 && list[e - 1] == j)) continue;
            // a covariate whose prior settles its inclusion is not swapped
            if (!options.collapsed && !(Pi[j] > 0.0 && Pi[j] < 1.0)) continue;
            (work.flags[j] == 1 ? ins : outs).push_back(j);
        }
        const int n_in = static_cast<int>(ins.size()), n_out = static_cast<int>(outs.size());
        if (options.visit_count != nullptr) {
            options.visit_count[k] += 1.0;
            if (n_in > 0 && n_out > 0) options.swap_count[k] += 1.0;
        }
        if (n_in == 0 || n_out == 0) continue;
        weight.resize(static_cast<std::size_t>(n_out) + 1);
        for (int t = 0; t < options.swap_steps; ++t) {
            int a = static_cast<int>(static_cast<double>(n_in) * unif_rand());
            if (a > n_in - 1) a = n_in - 1;
            const int j = ins[a];
            // Heat bath over the covariate that takes j's place: j itself
            // (weight of the working model) or any l of outs, each with
            // weight P(gam - j + l) times its prior odds
            //   log w_l = log P(gam - j + l) + log[Pi_l / (1 - Pi_l)],
            // (the odds term the same for all under the collapsed
            // beta-binomial prior, or a shared pi, and left out then).
            // With j drawn uniformly among the n_in included neighbours, the
            // move from gam to gam' = gam - j + l has probability
            //   (1 / n_in) w_l / sum_{m in outs + j} w_m,
            // and the reverse move (l drawn, then j chosen) the same with
            // the same sum (gam' - l = gam - j): detailed balance holds.
            const bool from_factors = flips;
            for (int b = 0; b < n_out; ++b) {
                const int l = outs[b];
                double lp;
                if (from_factors) {
                    lp = scorer.score_swap(j, l);
                } else {
                    proposed = work.included;
                    proposed.erase(std::lower_bound(proposed.begin(), proposed.end(), j));
                    proposed.insert(std::lower_bound(proposed.begin(), proposed.end(), l), l);
                    lp = scorer.log_score(proposed);
                }
                weight[b] = lp + log_odds(l);
            }
            weight[n_out] = log_w + log_odds(j);
            double top = -INFINITY;
            for (int b = 0; b <= n_out; ++b)
                if (weight[b] > top) top = weight[b];
            const double u = unif_rand();
            if (!(top > -INFINITY)) continue;  // nothing to choose from
            double total = 0.0;
            for (int b = 0; b <= n_out; ++b) {
                weight[b] = weight[b] > -INFINITY ? std::exp(weight[b] - top) : 0.0;
                total += weight[b];
            }
            // the first b < count whose cumulative weight passes u0 * sum
            // (sum: the weights' total, summed in the same order, so that one
            // is found for any u0 < 1), or -1
            const auto draw_among = [&](int count, double sum, double u0) {
                const double target = u0 * sum;
                double acc = 0.0;
                for (int b = 0; b < count; ++b) {
                    acc += weight[b];
                    if (target < acc && weight[b] > 0.0) return b;
                }
                return -1;
            };
            int pick = n_out;  // j stays
            if (options.metropolised) {
                // Metropolised heat bath: l drawn among outs alone, with
                // probability w_l / R_j, where R_m = sum of the weights of
                // outs + j but m's, and accepted with min(1, R_j / R_l) (a
                // third unif_rand).  The flow from gam to gam' is then
                //   (1 / n_in) (w_j w_l / Z) min(1 / R_j, 1 / R_l),
                // symmetric in j and l, so detailed balance holds as for the
                // heat bath; and a move is proposed every time, which gives
                // more changes of the model per step.
                double rest_j = 0.0;  // R_j: the weights of outs
                for (int b = 0; b < n_out; ++b) rest_j += weight[b];
                if (!(rest_j > 0.0)) continue;  // every alternative underflows
                pick = draw_among(n_out, rest_j, u);
                if (pick < 0) continue;
                // R_l summed afresh, not as R_j - w_l + w_j, which cancels
                // when w_l holds most of R_j
                double rest_l = weight[n_out];
                for (int b = 0; b < n_out; ++b)
                    if (b != pick) rest_l += weight[b];
                const double v = unif_rand();
                if (!(v * rest_l <= rest_j)) continue;  // rejected: j stays
            } else {
                const int b = draw_among(n_out + 1, total, u);
                if (b >= 0) pick = b;
            }
            if (pick == n_out) continue;
            const int l = outs[pick];
            double log_p;
            if (from_factors) {
                log_p = scorer.score_swap(j, l);  // the chosen one, pending again
                if (!scorer.accept_swap()) flips = false;
            }
            proposed = work.included;
            proposed.erase(std::lower_bound(proposed.begin(), proposed.end(), j));
            proposed.insert(std::lower_bound(proposed.begin(), proposed.end(), l), l);
            if (!from_factors) log_p = scorer.log_score(proposed);
            work.included.swap(proposed);
            work.flags[j] = 0;
            work.flags[l] = 1;
            ins[a] = l;
            outs[pick] = j;
            log_w = log_p;
            if (options.batch_visits) scorer.prepare(list);
        }
    }
}

}  // namespace search
}  // namespace nembral
