// flip_scores.cpp -- scores of one-covariate flips from factors of the
// working model (ModelScorer::begin_flips, score_flip, accept_flip; see
// model_scorer.h).
//
// With b0 = 0 the log score of a model is (model_score.cpp)
//   base + (1/2)(log det S - log det Q) - (1/2)(z' Lambda^-1 z - |v|^2),
//   v = U_Q^-T c,  base = -n c0 + (1/2) sum log(1/lambda_i),
// and (1/2)(log det S - log det Q) = (D/2) log(1/(n g + 1)) in the g-prior
// form.  Adding covariate j appends its row and column to Q: with
// U_Q' w = q_j and u^2 = Q_jj - |w|^2, the new v gains the entry
// (c_j - w'v)/u and log det Q gains log u^2.  Removing the covariate at
// position k: with y = U_Q^-T e_k, (Q^-1)_kk = |y|^2, (Q^-1 c)_k = y'v, so
//   |v|^2 loses (y'v)^2/|y|^2  and  log det Q gains log |y|^2
// (det of Q without row and column k = det Q (Q^-1)_kk).  S, where it is
// neither a multiple of Q nor diagonal, has a factor of its own updated the
// same way.  Each score is O(D^2) plus the new products of an added column
// (O(n D)); an accepted flip updates the factors in O(D^2).  A swap (j out,
// l in) is the removal of j followed by the addition of l, on copies of
// the factors: O(D^2) as well.
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

#include "linalg/cholesky.h"
#include "search/model_scorer.h"

namespace nembral {
namespace search {

bool ModelScorer::s_factored() const {
    return prior_->kind() == CoefPrior::Kind::dense ||
           prior_->kind() == CoefPrior::Kind::null_information;
}

double ModelScorer::q_entry(int a, int b) {
    if (g_prior_) {
        const double ng = static_cast<double>(n_) * g_;
        return (ng + 1.0) / ng * products_.gram(a, b);
    }
    return products_.gram(a, b) + prior_at(a, b) * (1.0 / g_);
}

double ModelScorer::s_entry(int a, int b) { return prior_at(a, b) * (1.0 / g_); }

double ModelScorer::flip_score(int D, double vv, double logdet_q, double logdet_s) const {
    const double base = -static_cast<double>(data_.n) * kLogSqrt2Pi + 0.5 * data_.sum_log_wt;
    if (D < 1) return base - 0.5 * data_.zwz;
    const double half_logdet =
        g_prior_ ? 0.5 * static_cast<double>(D) * std::log(1.0 / (static_cast<double>(n_) * g_ + 1.0))
                 : 0.5 * (logdet_s - logdet_q);
    return base + half_logdet - 0.5 * (data_.zwz - vv);
}

bool ModelScorer::begin_flips(const std::vector<int>& included) {
    if (!options_.incremental || !options_.reject_singular) return false;
    for (int j = 0; j < p_; ++j)
        if (b0_[j] != 0.0) return false;
    fq_.clear();
    fs_.clear();
    order_.clear();
    pos_.assign(static_cast<std::size_t>(p_), -1);
    v_.clear();
    vv_ = logdet_q_ = logdet_s_ = 0.0;
    pending_.valid = false;
    swap_.valid = false;
    swap_.removal_current = false;
    // the working model's covariates are the first members: their products
    // with each other in one pass (fused kernel)
    for (const int j : included) products_.admit(j);
    products_.fill(included);
    // the working model, one covariate at a time, in ascending order (so
    // that its pivots are those the whole-model check saw)
    building_ = true;
    for (const int j : included) {
        score_flip(j, true);
        if (!accept_flip()) {
            building_ = false;
            return false;
        }
    }
    building_ = false;
    return true;
}

bool ModelScorer::score_append(int j, const GrowingFactor& fq, const GrowingFactor& fs,
                               const std::vector<int>& order, const std::vector<double>& v,
                               double vv, double logdet_q, double logdet_s, Pending& pd) {
    const int D = static_cast<int>(order.size());
    products_.fill_row(j, order);
    qcol_.resize(static_cast<std::size_t>(D));
    for (int a = 0; a < D; ++a) qcol_[a] = q_entry(order[a], j);
    const double d = q_entry(j, j);
    const double u2 = fq.solve_column(qcol_.data(), d, wq_);
    if (!(u2 > 0.0) || !(u2 >= kPivotShare * d)) return false;
    pd.uq = std::sqrt(u2);
    double wv = 0.0;
    for (int a = 0; a < D; ++a) wv += wq_[a] * v[a];
    pd.vj = (products_.zprod(j) - wv) / pd.uq;
    pd.vv = vv + pd.vj * pd.vj;
    pd.logdet_q = logdet_q + std::log(u2);
    pd.logdet_s = logdet_s;
    if (s_factored()) {
        for (int a = 0; a < D; ++a) qcol_[a] = s_entry(order[a], j);
        const double us2 = fs.solve_column(qcol_.data(), s_entry(j, j), ws_);
        if (!(us2 > 0.0)) return false;
        pd.us = std::sqrt(us2);
        pd.logdet_s += std::log(us2);
    } else if (!g_prior_) {
        const double sj = s_entry(j, j);
        if (!(sj > 0.0)) return false;
        pd.logdet_s += std::log(sj);
    }
    return true;
}

double ModelScorer::score_flip(int j, bool add) {
    swap_.valid = false;
    Pending& pd = pending_;
    pd = Pending();
    pd.j = j;
    pd.add = add;
    const int D = static_cast<int>(order_.size());
    const auto singular = [&] {
        if (!building_ && options_.singular != nullptr) ++*options_.singular;
        return -INFINITY;
    };
    if (add) {
        if (!score_append(j, fq_, fs_, order_, v_, vv_, logdet_q_, logdet_s_, pd)) return singular();
        pd.valid = true;
        return flip_score(D + 1, pd.vv, pd.logdet_q, pd.logdet_s);
    }
    pd.k = pos_[j];
    if (pd.k < 0) return -INFINITY;  // not in the working model: nothing to remove
    fq_.unit_solve(pd.k, list_);
    double yy = 0.0, yv = 0.0;
    for (int a = pd.k; a < D; ++a) {
        yy += list_[a] * list_[a];
        yv += list_[a] * v_[a];
    }
    pd.vv = vv_ - yv * yv / yy;
    pd.logdet_q = logdet_q_ + std::log(yy);
    pd.logdet_s = logdet_s_;
    if (s_factored()) {
        fs_.unit_solve(pd.k, list_);
        double ys = 0.0;
        for (int a = pd.k; a < D; ++a) ys += list_[a] * list_[a];
        pd.logdet_s += std::log(ys);
    } else if (!g_prior_) {
        pd.logdet_s -= std::log(s_entry(j, j));
    }
    pd.valid = true;
    return flip_score(D - 1, pd.vv, pd.logdet_q, pd.logdet_s);
}

bool ModelScorer::accept_flip() {
    Pending& pd = pending_;
    if (!pd.valid) return false;
    pd.valid = false;
    swap_.removal_current = false;
    if (pd.add) {
        fq_.append(wq_, pd.uq);
        v_.push_back(pd.vj);
        products_.admit(pd.j);
        if (s_factored()) fs_.append(ws_, pd.us);
        pos_[pd.j] = static_cast<int>(order_.size());
        order_.push_back(pd.j);
    } else {
        fq_.remove(pd.k, &v_);
        if (s_factored()) fs_.remove(pd.k, nullptr);
        order_.erase(order_.begin() + pd.k);
        pos_[pd.j] = -1;
        for (std::size_t a = static_cast<std::size_t>(pd.k); a < order_.size(); ++a)
            pos_[order_[a]] = static_cast<int>(a);
    }
    // sums from the factors themselves, so that rounding does not build up
    vv_ = 0.0;
    for (const double x : v_) vv_ += x * x;
    logdet_q_ = fq_.log_det();
    logdet_s_ = s_factored() ? fs_.log_det() : pd.logdet_s;
    return true;
}

// A swap is a removal followed by an addition, both on copies of the
// factors (the working ones stay as they are until accept_swap()): removing
// position k of j rotates the copies as accept_flip() would, then l's row
// and column are appended to them as in score_flip().  The size, and so the
// determinant term of the g-prior form, does not change.
double ModelScorer::score_swap(int j, int l) {
    pending_.valid = false;
    PendingSwap& sw = swap_;
    sw.valid = false;
    const int k = pos_[j];
    if (k < 0 || pos_[l] >= 0) return -INFINITY;
    const int D = static_cast<int>(order_.size());
    if (!sw.removal_current || sw.removed != j) {
        sw.fq.assign(fq_);
        sw.v = v_;
        sw.fq.remove(k, &sw.v);
        sw.logdet_s = 0.0;
        if (s_factored()) {
            sw.fs.assign(fs_);
            sw.fs.remove(k, nullptr);
            sw.logdet_s = sw.fs.log_det();
        } else if (!g_prior_) {
            sw.logdet_s = logdet_s_ - std::log(s_entry(j, j));
        }
        sw.order = order_;
        sw.order.erase(sw.order.begin() + k);
        sw.vv = 0.0;
        for (const double x : sw.v) sw.vv += x * x;
        sw.logdet_q = sw.fq.log_det();
        sw.removed = j;
        sw.removal_current = true;
    }
    Pending& pd = sw.add;
    pd = Pending();
    pd.j = l;
    pd.add = true;
    if (!score_append(l, sw.fq, sw.fs, sw.order, sw.v, sw.vv, sw.logdet_q, sw.logdet_s, pd)) {
        if (options_.singular != nullptr) ++*options_.singular;
        return -INFINITY;
    }
    sw.j = j;
    sw.l = l;
    sw.k = k;
    sw.valid = true;
    return flip_score(D, pd.vv, pd.logdet_q, pd.logdet_s);
}

bool ModelScorer::accept_swap() {
    PendingSwap& sw = swap_;
    if (!sw.valid) return false;
    sw.valid = false;
    sw.removal_current = false;
    const Pending& pd = sw.add;
    std::swap(fq_, sw.fq);
    fq_.append(wq_, pd.uq);
    products_.admit(sw.l);  // a member of the working model from now on
    v_.swap(sw.v);
    v_.push_back(pd.vj);
    if (s_factored()) {
        std::swap(fs_, sw.fs);
        fs_.append(ws_, pd.us);
    }
    order_.swap(sw.order);
    pos_[sw.j] = -1;
    for (std::size_t a = static_cast<std::size_t>(sw.k); a < order_.size(); ++a)
        pos_[order_[a]] = static_cast<int>(a);
    pos_[sw.l] = static_cast<int>(order_.size());
    order_.push_back(sw.l);
    vv_ = 0.0;
    for (const double x : v_) vv_ += x * x;
    logdet_q_ = fq_.log_det();
    logdet_s_ = s_factored() ? fs_.log_det() : pd.logdet_s;
    return true;
}

}  // namespace search
}  // namespace nembral
