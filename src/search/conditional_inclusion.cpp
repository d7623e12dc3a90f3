// conditional_inclusion.cpp -- see conditional_inclusion.h.
#include "search/conditional_inclusion.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace nembral {
namespace search {
namespace {

// The reverse of the first `done` one-column updates of unit u's change
// (add: its columns added in increasing order; else removed in decreasing
// order); false when one fails (the factors are then given up).
bool undo_unit(ModelScorer& scorer, const Units& U, int u, bool add, int done) {
    const int k = U.size(u);
    const int* c = U.cols_of(u);
    for (int i = done - 1; i >= 0; --i) {
        scorer.score_flip(add ? c[i] : c[k - 1 - i], !add);
        if (!scorer.accept_flip()) return false;
    }
    return true;
}

// The score of the working model with unit u's columns added (or removed)
// from the working factors: k - 1 accepted one-column updates and the
// last one scored, then the k - 1 undone.  -Inf where a pivot fails.
// `factors` := false where the factors could not be restored.
double score_unit(ModelScorer& scorer, const Units& U, int u, bool add, bool& factors) {
    const int k = U.size(u);
    const int* c = U.cols_of(u);
    double lp = -INFINITY;
    for (int i = 0; i < k; ++i) {
        lp = scorer.score_flip(add ? c[i] : c[k - 1 - i], add);
        if (i == k - 1) break;
        if (!scorer.accept_flip()) {
            if (!undo_unit(scorer, U, u, add, i)) factors = false;
            return -INFINITY;
        }
    }
    if (!undo_unit(scorer, U, u, add, k - 1)) factors = false;
    return lp;
}

void unit_conditional(ModelScorer& scorer, const int* GAM, int p, const double* Pi,
                      const ConditionalOptions& o,
                      ConditionalScratch& sc, double* prob) {
    const Units& U = *o.units;
    const int first = o.first;
    sc.included.clear();
    for (int j = 0; j < p; ++j)
        if (GAM[j] == 1) sc.included.push_back(j);
    for (int j = 0; j < first && j < p; ++j) prob[j] = GAM[j] == 1 ? 1.0 : 0.0;
    if (first >= p) return;
    sc.unit_in.assign(static_cast<std::size_t>(U.count), 0);
    int D = 0;
    for (int u = 0; u < U.count; ++u) {
        sc.unit_in[u] = GAM[U.cols_of(u)[0]] == 1 ? 1 : 0;
        D += sc.unit_in[u];
    }
    const auto in_now = [&](int v) { return sc.unit_in[v] != 0; };

    const double log_w = scorer.log_score(sc.included);
    bool factors = log_w > -INFINITY && scorer.begin_flips(sc.included);
    sc.candidates.resize(static_cast<std::size_t>(p - first));
    for (int j = first; j < p; ++j) sc.candidates[j - first] = j;
    scorer.prepare(sc.candidates);

    // the units of one column first: they are scored without changing the
    // factors, so that only the columns of the larger units meet the
    // columns those units add to the product cache on the way (each unit's
    // value is given the same model whatever the order)
    const double q1 = static_cast<double>(U.count - 1);
    for (int t = 0; t < 2 * U.count; ++t) {
        const int u = t < U.count ? t : t - U.count;
        if ((U.size(u) == 1) != (t < U.count)) continue;
        const bool in = sc.unit_in[u] != 0;
        double r;
        if (!U.allowed_change(in ? u : -1, in ? -1 : u, in_now)) {
            r = in ? 1.0 : 0.0;  // the other state has prior 0
        } else {
            std::vector<int>& proposed = sc.proposed;
            proposed.clear();
            const int* c = U.cols_of(u);
            if (in) {
                for (const int j : sc.included)
                    if (!std::binary_search(c, c + U.size(u), j)) proposed.push_back(j);
            } else {
                proposed = sc.included;
                const std::size_t mid = proposed.size();
                proposed.insert(proposed.end(), c, c + U.size(u));
                std::inplace_merge(proposed.begin(), proposed.begin() + static_cast<std::ptrdiff_t>(mid),
                                   proposed.end());
            }
            if (proposed.empty()) {
                r = 1.0;
            } else {
                double log_other = -INFINITY;
                const bool from_factors = factors;
                if (from_factors) log_other = score_unit(scorer, U, u, !in, factors);
                if (!from_factors) log_other = scorer.log_score(proposed);
                const double log_in = in ? log_w : log_other;
                const double log_out = in ? log_other : log_w;
                const double pi_u =
                    U.collapsed()
                        ? (o.a_pi + static_cast<double>(D - (in ? 1 : 0))) / (o.a_pi + o.b_pi + q1)
                        : U.prior(u, Pi);
                const double log_k = log_in + std::log(pi_u);
                const double log_l = log_out + std::log(1.0 - pi_u);
                if (log_k == -INFINITY && log_l == -INFINITY) {
                    r = 0.0;
                } else {
                    r = 1.0 / (1.0 + std::exp(log_l - log_k));
                    if (r != r) r = in ? 1.0 : 0.0;
                }
            }
        }
        const int* c = U.cols_of(u);
        for (int i = 0; i < U.size(u); ++i) prob[c[i]] = r;
    }
}

}  // namespace

void conditional_inclusion(ModelScorer& scorer, const int* GAM, int p, const double* Pi,
                           const ConditionalOptions& o, ConditionalScratch& sc, double* prob) {
    if (o.units != nullptr) {
        unit_conditional(scorer, GAM, p, Pi, o, sc, prob);
        return;
    }
    const int first = o.first;
    sc.included.clear();
    int d_cand = 0;
    for (int j = 0; j < p; ++j) {
        if (GAM[j] != 1) continue;
        sc.included.push_back(j);
        if (j >= first) ++d_cand;
    }
    for (int j = 0; j < first && j < p; ++j) prob[j] = GAM[j] == 1 ? 1.0 : 0.0;
    if (first >= p) return;

    // the model's own score first: its covariates become the members whose
    // products with every candidate the pass below prepares
    const double log_w = scorer.log_score(sc.included);
    const bool factors = log_w > -INFINITY && scorer.begin_flips(sc.included);
    sc.candidates.resize(static_cast<std::size_t>(p - first));
    for (int j = first; j < p; ++j) sc.candidates[j - first] = j;
    scorer.prepare(sc.candidates);

    const double q1 = static_cast<double>(p - first - 1);
    for (int j = first; j < p; ++j) {
        const bool in = GAM[j] == 1;
        std::vector<int>& proposed = sc.proposed;
        proposed = sc.included;
        const auto at = std::lower_bound(proposed.begin(), proposed.end(), j);
        if (in) proposed.erase(at);
        else proposed.insert(at, j);
        if (proposed.empty()) {
            prob[j] = 1.0;
            continue;
        }
        const double log_other = factors ? scorer.score_flip(j, !in) : scorer.log_score(proposed);
        const double log_in = in ? log_w : log_other;
        const double log_out = in ? log_other : log_w;
        const double pi_j =
            o.collapsed ? (o.a_pi + static_cast<double>(d_cand - (in ? 1 : 0))) / (o.a_pi + o.b_pi + q1)
                        : Pi[j];
        const double log_k = log_in + std::log(pi_j);
        const double log_l = log_out + std::log(1.0 - pi_j);
        if (log_k == -INFINITY && log_l == -INFINITY) {
            prob[j] = 0.0;
            continue;
        }
        const double r = 1.0 / (1.0 + std::exp(log_l - log_k));
        prob[j] = r == r ? r : (in ? 1.0 : 0.0);
    }
}

}  // namespace search
}  // namespace nembral
