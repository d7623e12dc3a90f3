// group_moves.cpp -- flips and swaps of units (units.h): sets of columns
// that enter and leave the model together, under the heredity of the units.
//
// A visit to column k goes over the units of k's neighbour list (the units
// of its columns, each once, in increasing order), in place of the columns:
//
//   flips   each unit u of the list, in turn, proposed for a flip of its
//           inclusion (all of its columns added, or all removed) from the
//           working model as the earlier decisions left it;
//   swaps   with I units of the list in the working model and E out of it
//           (both at least 1), each step draws one of the I uniformly as j
//           and picks the unit that takes j's place -- j itself or one of
//           the E -- by the rule of swap_moves.cpp, over the weights
//             w_l = P(gam - j + l) [pi_l / (1 - pi_l)]
//           (the odds left out when the shared probability is integrated
//           out: a swap keeps the number of units; pi_u a unit's own
//           probability, fixed or, under the hierarchical prior, the
//           chain's Pi at its first column, fixed within the sweep).
//
// The law these moves leave invariant is the posterior over models given z
// and lambda, p(gam) = P(gam) prior(gam), where prior(gam) is 0 for a model
// that is not made of whole units or breaks the heredity and otherwise the
// Bernoulli prior over units (pi_u) or, integrated over the shared pi, the
// beta-binomial one over the number of units in.  The working model is
// always allowed (the start is, and every accepted move goes to a model of
// positive prior).  A proposal to a model of prior 0 has p(gam') = 0, so
// every rule of flip_moves.cpp and swap_moves.cpp gives it probability 0:
// it is not scored and draws nothing.  Their detailed-balance arguments
// then hold over units as they do over columns:
//   - a unit flip is proposed at each visit whatever the state, as a column
//     flip is; the two states u in / u out have K = P(gam') prior(gam') and
//     L = P(gam) prior(gam), and the heat bath K / (K + L) and the
//     Metropolis min(1, K / L) are reversible for them (flip_moves.cpp),
//     with K = 0 where gam' breaks heredity: the flow both ways is then 0;
//   - a swap from gam to gam' = gam - j + l keeps the number of units of
//     the list in and out (I and E), so the reverse swap draws l among the
//     same number I of included units, and its alternatives gam' - l + m,
//     m in outs' + l = outs - l + j, are the models gam - j + m of the
//     forward step: the same weights, the same sums, and p(gam') / p(gam)
//     = w_l / w_j, whatever the sizes of j and l; a weight of 0 (heredity)
//     is never chosen and is never the state the reverse step starts from.
// The list depends on the visited k alone, never on the state.
//
// Flip rates.  Under the Metropolis rule with SweepOptions::flip_rate, the
// addition of unit u is proposed only when one unif_rand() < r_u (none
// drawn where r_u is 1), r_u the rate of u's first column (the chain sets
// it from the burn-in, run_loop.cpp, from the flows the unit flips add at
// that column), its removal always, and the ratio is corrected for the
// rate: an addition accepted with min(1, K / (r_u L)), a removal with
// min(1, r_u K / L).  With p0 = p(gam without u), p1 = p(gam with u), the
// rest fixed, the flows between u's two states are
//   out -> in:  p0 r_u min(1, p1 / (r_u p0)) = min(r_u p0, p1),
//   in -> out:  p1 min(1, r_u p0 / p1)       = min(r_u p0, p1),
// equal at any rate: detailed balance holds for each unit flip, and at
// rate 1 it is the plain Metropolis flip.  r_u depends on u alone (fixed
// after the burn-in), not on the state, so the reverse move meets the
// same rate; a flip that heredity forbids has p1 = 0 (or p0 = 0) and is
// skipped before the rate's draw, whose flows are then 0 both ways.  The
// heat bath proposes every flip.
//
// Scoring.  Where the scorer keeps factors of the working model
// (model_scorer.h), a change of k columns is scored as k successive
// one-column updates of those factors (score_flip, accept_flip), never a
// refactorisation: a unit's columns added in increasing order, removed in
// decreasing order; a rejected proposal is undone by the reverse updates.
// A column whose pivot fails (a singular model) makes the whole proposal
// score -Inf, as for a column.  Otherwise each proposal is scored afresh
// (log_score).
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "linalg/host.h"
#include "search/moves.h"
#include "search/sweep.h"
#include "search/units.h"

namespace nembral {
namespace search {
namespace {

inline double log_prior_factor(double pi, bool in) { return in ? std::log(pi) : std::log(1.0 - pi); }

// The flows min(r_k P(out), P(in)), r_k = 2^-k, of a flip of a unit, at
// column j (its first): P(in) the unit's conditional probability of
// inclusion given the rest; an addition proposed at rate < 1 counts 1 /
// rate times, for the iterations that did not propose it (as for a
// column, flip_moves.cpp).
void add_unit_flux(const SweepOptions& o, int j, bool add, double log_k, double log_l, double rate) {
    const double d = add ? log_l - log_k : log_k - log_l;
    const double in = 1.0 / (1.0 + std::exp(d));
    if (!(in == in)) return;
    const double wt = add ? 1.0 / rate : 1.0;
    double* f = o.flux + static_cast<std::size_t>(j) * o.flux_levels;
    double r = 1.0;
    for (int k = 0; k < o.flux_levels; ++k, r *= 0.5) f[k] += wt * std::min(r * (1.0 - in), in);
}

// What the unit moves share: the units of a visit's list, the test of a
// unit's inclusion, the scoring and commit of a change of units.
class UnitMove : public Move {
protected:
    explicit UnitMove(const Units& units) : U_(units), seen_(units.count, 0) {}

    bool in(const SweepState& s, int u) const { return s.work.flags[U_.cols_of(u)[0]] == 1; }

    // The units of list's columns, each once, ascending, into units_.
    void collect_units(const std::vector<int>& list) {
        units_.clear();
        for (const int j : list) {
            const int u = j < static_cast<int>(U_.unit_of.size()) ? U_.unit_of[j] : -1;
            if (u < 0 || seen_[u]) continue;
            seen_[u] = 1;
            units_.push_back(u);
        }
        for (const int u : units_) seen_[u] = 0;
        std::sort(units_.begin(), units_.end());
    }

    // The number of units in the working model (counted once per sweep).
    int units_in(SweepState& s) const {
        if (s.d_units < 0) {
            s.d_units = 0;
            for (int u = 0; u < U_.count; ++u) s.d_units += in(s, u) ? 1 : 0;
        }
        return s.d_units;
    }

    // Whether the working model with unit `out` (or -1) removed and `add`
    // (or -1) added keeps heredity.
    bool allowed(const SweepState& s, int out, int add) const {
        return U_.allowed_change(out, add, [&](int v) { return in(s, v); });
    }

    // The working model with unit `out` (or -1) removed and `add` (or -1)
    // added, into proposed (ascending).
    void build(const SweepState& s, int out, int add, std::vector<int>& proposed) const {
        proposed.clear();
        for (const int j : s.work.included)
            if (out < 0 || U_.unit_of[j] != out) proposed.push_back(j);
        if (add >= 0) {
            const std::size_t mid = proposed.size();
            proposed.insert(proposed.end(), U_.cols_of(add), U_.cols_of(add) + U_.size(add));
            std::inplace_merge(proposed.begin(), proposed.begin() + static_cast<std::ptrdiff_t>(mid),
                               proposed.end());
        }
    }

    // Factor updates of unit u's columns (added, or removed), one column at
    // a time; lp := the last score.  With `pending`, the last column is
    // scored and left pending (the scorer's accept_flip() makes it, and so
    // the whole change, the working factors; undo(s, u, add, k - 1) drops
    // it), so that a rejected proposal of k columns costs k - 1 updates
    // and their reversal, and one of a single column none, as a column
    // flip.  False (lp := -Inf, the factors as they were) when a pivot
    // fails.
    bool apply(SweepState& s, int u, bool add, double& lp, bool pending = false) {
        const int k = U_.size(u);
        const int* c = U_.cols_of(u);
        lp = -INFINITY;
        for (int i = 0; i < k; ++i) {
            const int j = add ? c[i] : c[k - 1 - i];
            lp = s.scorer.score_flip(j, add);
            if (pending && i == k - 1) {
                if (lp > -INFINITY) return true;
                undo(s, u, add, i);
                return false;
            }
            if (!s.scorer.accept_flip()) {
                undo(s, u, add, i);
                lp = -INFINITY;
                return false;
            }
        }
        return true;
    }

    // The reverse of the first `done` updates of apply(s, u, add); where
    // one fails the factors are given up.
    void undo(SweepState& s, int u, bool add, int done) {
        const int k = U_.size(u);
        const int* c = U_.cols_of(u);
        for (int i = done - 1; i >= 0; --i) {
            const int j = add ? c[i] : c[k - 1 - i];
            s.scorer.score_flip(j, !add);
            if (!s.scorer.accept_flip()) {
                s.from_factors = false;
                return;
            }
        }
    }

    // Makes `proposed` (log score log_p) the working model: unit `out`
    // (or -1) left, `add` (or -1) came in.
    void commit(SweepState& s, std::vector<int>& proposed, double log_p, int out, int add,
                const std::vector<int>& list) {
        const auto set = [&](int u, int a) {
            const int* c = U_.cols_of(u);
            for (int i = 0; i < U_.size(u); ++i) {
                s.work.flags[c[i]] = a;
                if (c[i] >= s.first) s.d_cand += a == 1 ? 1 : -1;
            }
            s.d_units += a == 1 ? 1 : -1;
        };
        units_in(s);
        if (out >= 0) set(out, 0);
        if (add >= 0) set(add, 1);
        s.work.included.swap(proposed);
        s.log_w = log_p;
        if (add >= 0 && s.options.batch_visits) s.scorer.prepare(list);
    }

    const Units& U_;
    std::vector<int> units_;
    std::vector<char> seen_;
};

// Unit flips: heat bath (K / (K + L)) or Metropolis (min(1, K / L)), with
// K and L as in flip_moves.cpp over the unit's prior: pi_u, or under the
// integrated shared probability (a + D_-u) / (a + b + Q - 1), D_-u the other
// units in and Q the units.  A removal that would leave no column is
// skipped without a draw, as for columns.
class UnitFlips final : public UnitMove {
public:
    UnitFlips(const Units& units, bool metropolised) : UnitMove(units), metropolised_(metropolised) {}

    void visit(SweepState& s, int, const std::vector<int>& list) override {
        collect_units(list);
        std::vector<int>& proposed = s.scratch.proposed;
        for (const int u : units_) {
            const bool was_in = in(s, u), add = !was_in;
            if (!allowed(s, add ? -1 : u, add ? u : -1)) continue;  // prior 0
            if (!add && static_cast<int>(s.work.included.size()) == U_.size(u)) continue;
            const double rate = rate_of(s, u);
            if (add && rate < 1.0 && !(unif_rand() < rate)) continue;
            double log_p = -INFINITY;
            const bool factors = s.from_factors;
            bool applied = false;
            if (factors) {
                applied = apply(s, u, add, log_p, true);
            } else {
                build(s, add ? -1 : u, add ? u : -1, proposed);
                log_p = s.scorer.log_score(proposed);
            }
            double pi_u;
            if (U_.collapsed()) {
                const double others = static_cast<double>(units_in(s) - (was_in ? 1 : 0));
                pi_u = (s.options.a_pi + others) /
                       (s.options.a_pi + s.options.b_pi + static_cast<double>(U_.count - 1));
            } else {
                pi_u = U_.prior(u, s.Pi);
            }
            const double log_k = log_p + log_prior_factor(pi_u, add);
            const double log_l = s.log_w + log_prior_factor(pi_u, was_in);
            bool accept;
            if (log_k == -INFINITY && log_l == -INFINITY) {
                accept = !add;
            } else {
                if (s.options.flux != nullptr)
                    add_unit_flux(s.options, U_.cols_of(u)[0], add, log_k, log_l, rate);
                const double v = Rf_runif(0.0, 1.0);
                double log_ratio = log_k - log_l;
                if (rate < 1.0) log_ratio += (add ? -1.0 : 1.0) * std::log(rate);
                const double r = metropolised_ ? std::exp(log_ratio)
                                               : 1.0 / (1.0 + std::exp(log_l - log_k));
                accept = (v <= r);  // false for NaN
            }
            if (!accept) {
                if (applied) undo(s, u, add, U_.size(u) - 1);
                continue;
            }
            // accepted without its factors (a removal when both scores are -Inf)
            if (factors && !(applied && s.scorer.accept_flip())) s.from_factors = false;
            if (factors) build(s, add ? -1 : u, add ? u : -1, proposed);
            commit(s, proposed, log_p, add ? -1 : u, add ? u : -1, list);
        }
    }

private:
    // The rate at which an addition of u is proposed: its first column's
    // (Metropolis only; 1 without rates).
    double rate_of(const SweepState& s, int u) const {
        if (!metropolised_ || s.options.flip_rate == nullptr) return 1.0;
        return s.options.flip_rate[U_.cols_of(u)[0]];
    }

    bool metropolised_;
};

// Unit swaps under the heat-bath or the Metropolised choice of
// swap_moves.cpp (whose arguments hold over units, see above).
class UnitSwaps final : public UnitMove {
public:
    UnitSwaps(const Units& units, bool metropolised, int steps)
        : UnitMove(units), metropolised_(metropolised), steps_(steps) {}

    void visit(SweepState& s, int k, const std::vector<int>& list) override {
        collect_units(list);
        ins_.clear();
        outs_.clear();
        for (const int u : units_) {
            if (!U_.collapsed() && !(U_.prior(u, s.Pi) > 0.0 && U_.prior(u, s.Pi) < 1.0)) continue;
            (in(s, u) ? ins_ : outs_).push_back(u);
        }
        const bool both = !ins_.empty() && !outs_.empty();
        // the visits that come to a swap step score every unit of their
        // list: the chain leaves those lists' rates at 1 (run_loop.cpp)
        if (s.options.visit_count != nullptr) {
            s.options.visit_count[k] += 1.0;
            if (both) s.options.swap_count[k] += 1.0;
        }
        if (!both) return;
        const int n_in = static_cast<int>(ins_.size()), n_out = static_cast<int>(outs_.size());
        weight_.resize(outs_.size() + 1);
        for (int t = 0; t < steps_; ++t) {
            int a = static_cast<int>(static_cast<double>(n_in) * unif_rand());
            if (a > n_in - 1) a = n_in - 1;
            const int j = ins_[a];
            const bool factors = s.from_factors;
            const double top = weigh(s, j, factors);
            const double u = unif_rand();
            int pick = n_out;
            if (top > -INFINITY) {
                double total = 0.0;
                for (double& w : weight_) {
                    w = w > -INFINITY ? std::exp(w - top) : 0.0;
                    total += w;
                }
                pick = choose(total, u);
            }
            std::vector<int>& proposed = s.scratch.proposed;
            double log_p = -INFINITY;
            if (pick == n_out) {  // j stays: its columns back into the factors
                if (factors && s.from_factors && !apply(s, j, true, log_p)) s.from_factors = false;
                continue;
            }
            const int l = outs_[pick];
            if (factors && s.from_factors && !apply(s, l, true, log_p)) s.from_factors = false;
            build(s, j, l, proposed);
            if (!(factors && s.from_factors)) log_p = s.scorer.log_score(proposed);
            commit(s, proposed, log_p, j, l, list);
            ins_[a] = l;
            outs_[pick] = j;
        }
    }

private:
    // log w_l of every l of outs (-Inf where heredity forbids it), and log
    // w_j at the end; returns the largest.  From factors, j's columns are
    // removed from them once and left removed.
    double weigh(SweepState& s, int j, bool factors) {
        const int n_out = static_cast<int>(outs_.size());
        double lp_out;
        if (factors && !apply(s, j, false, lp_out)) s.from_factors = false;
        for (int b = 0; b < n_out; ++b) {
            const int l = outs_[b];
            if (!allowed(s, j, l)) {
                weight_[b] = -INFINITY;
                continue;
            }
            double lp;
            if (factors && s.from_factors) {
                if (apply(s, l, true, lp, true)) undo(s, l, true, U_.size(l) - 1);
            } else {
                build(s, j, l, s.scratch.proposed);
                lp = s.scorer.log_score(s.scratch.proposed);
            }
            weight_[b] = lp + log_odds(s, l);
        }
        weight_[n_out] = s.log_w + log_odds(s, j);
        double top = -INFINITY;
        for (int b = 0; b <= n_out; ++b)
            if (weight_[b] > top) top = weight_[b];
        return top;
    }

    double log_odds(const SweepState& s, int u) const {
        if (U_.collapsed()) return 0.0;
        const double pi = U_.prior(u, s.Pi);
        return std::log(pi) - std::log(1.0 - pi);
    }

    int choose(double total, double u) const {
        const int n_out = static_cast<int>(outs_.size());
        if (!metropolised_) {
            const int b = draw_among(weight_, n_out + 1, total, u);
            return b >= 0 ? b : n_out;
        }
        double rest_j = 0.0;
        for (int b = 0; b < n_out; ++b) rest_j += weight_[b];
        if (!(rest_j > 0.0)) return n_out;
        const int pick = draw_among(weight_, n_out, rest_j, u);
        if (pick < 0) return n_out;
        double rest_l = weight_[n_out];
        for (int b = 0; b < n_out; ++b)
            if (b != pick) rest_l += weight_[b];
        const double v = unif_rand();
        if (!(v * rest_l <= rest_j)) return n_out;
        return pick;
    }

    bool metropolised_;
    int steps_;
    std::vector<int> ins_, outs_;
    std::vector<double> weight_;
};

}  // namespace

MoveSet unit_moves(const SweepOptions& options) {
    MoveSet set;
    set.moves.emplace_back(new UnitFlips(*options.units, options.metropolised));
    if (options.swaps)
        set.moves.emplace_back(new UnitSwaps(*options.units, options.metropolised, options.swap_steps));
    return set;
}

}  // namespace search
}  // namespace nembral
