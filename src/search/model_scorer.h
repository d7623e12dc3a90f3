// model_scorer.h -- scores and posterior moments of the models met within one
// call of the flip sweep, from a cache of weighted cross-products.
//
// Within one call lambda is fixed, so the weights w_i = 1/lambda_i are
// computed once and every product
//   x_j' Lambda^-1 x_k   and   x_j' Lambda^-1 z
// of the covariates that appear is computed on first use (O(n) each) and
// kept.  A model is given by the ascending list of its included covariates;
// assembling its D-by-D matrices reads the cache, so a proposal that adds or
// removes one covariate costs at most one new column of products (O(n D))
// plus the O(D^3) factorisations.  No n-by-n matrix and no p-by-p scan.
#ifndef NEMBRAL_MODEL_SCORER_H
#define NEMBRAL_MODEL_SCORER_H

#include <cstddef>
#include <vector>

#include "search/coef_prior.h"
#include "search/growing_factor.h"
#include "search/search.h"

namespace nembral {
namespace search {

class CrossProducts {
public:
    CrossProducts(const double* X, int n, int p, const double* wt, const double* z);
    double gram(int j, int k);  // x_j' Lambda^-1 x_k
    double zprod(int j);        // x_j' Lambda^-1 z

    // Computes every product among the listed covariates that is not yet
    // cached, several at a time with independent sums; each value is
    // bit-for-bit the one gram() would compute on its own.
    void fill(const std::vector<int>& included);
    // The same for the products of covariate j with the listed ones.
    void fill_row(int j, const std::vector<int>& others);

private:
    int slot(int j);
    void fill4(int s, const int* t);  // gram_[s][t[0..3]]
    void fill1(int s, int t);         // gram_[s][t]
    void fill_pending(int s);         // gram_[s][t] for the slots t in pending_
    const double* column(int j) const { return X_ + static_cast<std::size_t>(j) * n_; }

    const double* X_;
    std::size_t n_;
    const double* wt_;
    const double* z_;
    std::vector<int> slot_of_;                // covariate -> slot, -1 when not yet seen
    std::vector<int> covariate_;              // slot -> covariate
    std::vector<double> zprod_;               // slot -> x' Lambda^-1 z
    std::vector<std::vector<double>> gram_;   // gram_[s][t], t <= s; NaN until computed
    std::vector<int> pending_;                // fill(): missing slots of one row
};

// One model's matrices, assembled from the cache and the prior.
struct ModelMatrices {
    int D = 0;
    std::vector<double> A, c, b0gam, P0gam, Q, S;
};

// How a scorer treats models.  The defaults are those of the exported
// routines and the .C entry.
struct ScoreOptions {
    // A model whose posterior or prior precision is not positive definite
    // scores -Inf (posterior probability 0) instead of ending the call; each
    // such score is counted in *singular (when not null).
    bool reject_singular = false;
    long* singular = nullptr;
    // g-prior form: S = Q / (n g + 1), so the factor of S is a multiple of
    // the factor of Q and one factorisation per model is enough.
    bool one_factor = false;
    // The flip sweep may score its proposals from factors of the working
    // model updated by one row and column (see begin_flips()); needs
    // reject_singular and b0 = 0.
    bool incremental = false;
};

class ModelScorer {
public:
    ModelScorer(const double* X, int n, int p, const double* b0, const CoefPrior& prior, double g,
                const double* wt, const double* z, const ScoreOptions& options = ScoreOptions());

    // Log density of z under the model (empty list: N(0, Lambda)).
    double log_score(const std::vector<int>& included);

    // The same for a model already assembled; overwrites m.Q and m.S with
    // their Cholesky factors.
    double log_score(ModelMatrices& m);

    // A, c, b0gam, P0gam (ordinary form) and the precisions Q, S of a model.
    void assemble(const std::vector<int>& included, ModelMatrices& m);

    // Flips of one covariate at a time from a working model, each scored in
    // O(D^2) from Cholesky factors of the working model's Q (and of S, for
    // a prior that is neither the g-prior form nor diagonal) that are
    // updated when a flip is accepted, instead of O(D^3) per proposal.
    // The scores are those of log_score() up to rounding; a proposal whose
    // new pivot keeps less than 1e-10 of its diagonal (or is not positive)
    // scores -Inf and is counted as singular.  begin_flips() returns false
    // (and the caller scores whole models) unless the options allow it and
    // the working model factors.  accept_flip() makes the last scored flip
    // the working model; false means the factors are given up.
    bool begin_flips(const std::vector<int>& included);
    double score_flip(int j, bool add);
    bool accept_flip();

    // Swaps from the same factors: the model with j (in the working model)
    // replaced by l (not in it), scored in O(D^2) plus l's new products by
    // removing j from copies of the factors and appending l; the copies
    // without j are kept until the working model changes, so that scoring
    // several l for one j removes j once.  -Inf (counted as singular) where
    // l's pivot fails as in score_flip(); -Inf without counting when j is
    // out or l is in.  accept_swap() makes the last scored swap the working
    // model; a score_flip() in between discards it.
    double score_swap(int j, int l);
    bool accept_swap();

    bool g_prior() const { return g_prior_; }
    double g() const { return g_; }
    int n() const { return n_; }

private:
    CrossProducts products_;
    DataTerms data_;
    int n_, p_;
    const double* b0_;
    const CoefPrior& prior_;
    double g_;
    ScoreOptions options_;
    bool g_prior_;
    ModelMatrices scratch_;
    std::vector<double> work_;

    // State of the flips (begin_flips ... accept_flip).
    double q_entry(int a, int b);  // entry (a, b) of Q = A + S
    double s_entry(int a, int b);  // entry (a, b) of S (ordinary form)
    double flip_score(int D, double vv, double logdet_q, double logdet_s) const;
    bool s_factored() const;       // S needs its own factor
    bool building_ = false;  // begin_flips(): the working model's own pivots are not counted
    GrowingFactor fq_, fs_;
    std::vector<int> order_;       // covariates in factor order
    std::vector<int> pos_;         // covariate -> position in order_, -1 if out
    std::vector<double> v_;        // U_Q^-T c
    double vv_ = 0.0, logdet_q_ = 0.0, logdet_s_ = 0.0;
    struct Pending {
        bool valid = false, add = false;
        int j = -1, k = -1;
        double uq = 0.0, us = 0.0, vj = 0.0;
        double vv = 0.0, logdet_q = 0.0, logdet_s = 0.0;
    } pending_;
    std::vector<double> qcol_, wq_, ws_, list_;

    // Appends covariate j to the factors fq (and fs) of the model `order`
    // with v = U_Q^-T c: fills pd.uq, pd.us, pd.vj, pd.vv and the log
    // determinants from the given ones; false when a pivot fails.
    bool score_append(int j, const GrowingFactor& fq, const GrowingFactor& fs,
                      const std::vector<int>& order, const std::vector<double>& v, double vv,
                      double logdet_q, double logdet_s, Pending& pd);
    // The pending swap: the factors without j, and the proposal appending l.
    struct PendingSwap {
        bool valid = false;
        int j = -1, l = -1, k = -1;
        // the working model without `removed`, while removal_current
        bool removal_current = false;
        int removed = -1;
        GrowingFactor fq, fs;
        std::vector<int> order;
        std::vector<double> v;
        double vv = 0.0, logdet_q = 0.0, logdet_s = 0.0;
        Pending add;
    } swap_;
};

}  // namespace search
}  // namespace nembral

#endif
