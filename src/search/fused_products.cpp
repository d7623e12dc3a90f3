// fused_products.cpp -- the fused kernel of the cross-product cache
// (CrossProducts::Kernel::fused, see model_scorer.h).
//
// What is kept.  Every covariate met in the call has a slot with its
// products with z and with itself, and a row of its products with the
// members -- the covariates that have been in a working model of the call,
// numbered in the order they were admitted.  The product of two covariates
// lives in one place: for a member and a non-member in the non-member's row,
// for two members in the row of the one admitted later.  A row is always
// complete from its first entry on: it covers the members 0 .. k-1 for some
// k, and a member's row covers at least the members admitted before it.
// So the cache is O(met x members) doubles, whatever the number of pairs
// the sweep looks at.
//
// How it is computed.  The covariates that need products are taken in
// blocks of up to kBlock; one pass over the rows, in chunks of kRows rows,
// computes everything they lack: per chunk the weighted columns x_c w are
// formed once, and each member's chunk is read once for the whole block
// (from memory), then from cache by each group of four candidates.  A group
// keeps four sums per product, one per lane of rows (row i goes to lane
// i mod 4), as sixteen named accumulators that the compiler keeps in vector
// registers; the lanes are added as (l0 + l1) + (l2 + l3) at the end.  So
// a product is
//     sum over rows of (x_c[i] w[i]) x_m[i]   (c the row's owner),
// summed in one fixed order that depends neither on the block, nor on the
// group, nor on the chunk; a padded group repeats its last candidate and
// drops the copies.  Plain products x_c[i] x_m[i] (commutative, so the same
// from either side) come from the same passes when asked for.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "search/fused_kernel.h"
#include "search/model_scorer.h"

namespace nembral {
namespace search {
namespace {

constexpr std::size_t kRows = 512;  // rows per chunk (a multiple of the lanes)
constexpr int kBlock = 16;          // candidates sharing one read of the members
constexpr int kGroup = 4;           // candidates per accumulator group
constexpr int kAcc = 16;            // accumulators per group: 4 candidates x 4 lanes
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The same over any number of rows: the last len mod 4 rows as a block of
// four padded with zeros on both sides (u v + 0 * 0 adds nothing), so that
// row i still goes to lane i mod 4.
inline void dot_group(const double* u0, const double* u1, const double* u2, const double* u3,
                      const double* y, std::size_t len, double* a) {
    const std::size_t len4 = len & ~static_cast<std::size_t>(3);
    kernel_group(u0, u1, u2, u3, y, len4, a);
    if (len4 < len) {
        double t[5][4] = {};
        for (std::size_t i = len4; i < len; ++i) {
            t[0][i - len4] = u0[i]; t[1][i - len4] = u1[i]; t[2][i - len4] = u2[i];
            t[3][i - len4] = u3[i]; t[4][i - len4] = y[i];
        }
        kernel_group(t[0], t[1], t[2], t[3], t[4], 4, a);
    }
}

inline void dot_own(const double* u0, const double* u1, const double* u2, const double* u3,
                    const double* v0, const double* v1, const double* v2, const double* v3,
                    std::size_t len, double* a) {
    const std::size_t len4 = len & ~static_cast<std::size_t>(3);
    kernel_own(u0, u1, u2, u3, v0, v1, v2, v3, len4, a);
    if (len4 < len) {
        double t[8][4] = {};
        for (std::size_t i = len4; i < len; ++i) {
            const std::size_t r = i - len4;
            t[0][r] = u0[i]; t[1][r] = u1[i]; t[2][r] = u2[i]; t[3][r] = u3[i];
            t[4][r] = v0[i]; t[5][r] = v1[i]; t[6][r] = v2[i]; t[7][r] = v3[i];
        }
        kernel_own(t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7], 4, a);
    }
}

inline double lanes(const double* a) { return (a[0] + a[1]) + (a[2] + a[3]); }

}  // namespace

std::size_t CrossProducts::held() const {
    std::size_t k = zprod_.size() + diag_.size() + pdiag_.size();
    for (const auto& r : gram_) k += r.size();
    for (const auto& r : row_) k += r.size();
    for (const auto& r : prow_) k += r.size();
    return k;
}

double kernel_in_cache(long fmas) {
    // 4 x 512 + 512 doubles: in the first-level cache
    const std::size_t rows = 512, st = rows + 16;
    std::vector<double> u(4 * st), y(rows), a(kAcc, 0.0);
    for (std::size_t i = 0; i < u.size(); ++i) u[i] = 1.0 / static_cast<double>(i + 1);
    for (std::size_t i = 0; i < y.size(); ++i) y[i] = 0.5 / static_cast<double>(i + 1);
    const long per = 4 * static_cast<long>(rows);
    for (long done = 0; done < fmas; done += per)
        dot_group(u.data(), u.data() + st, u.data() + 2 * st, u.data() + 3 * st, y.data(), rows,
                  a.data());
    double s = 0.0;
    for (const double v : a) s += v;
    return s;
}

int CrossProducts::fused_slot(int j) {
    int s = slot_of_[j];
    if (s >= 0) return s;
    s = static_cast<int>(covariate_.size());
    slot_of_[j] = s;
    covariate_.push_back(j);
    zprod_.push_back(kNaN);
    diag_.push_back(kNaN);
    row_.emplace_back();
    if (plain_) {
        pdiag_.push_back(kNaN);
        prow_.emplace_back();
    }
    return s;
}

int CrossProducts::target(int s) const {
    const int m = member_of_[covariate_[s]];
    return m >= 0 ? m : static_cast<int>(members_.size());
}

void CrossProducts::admit(int j) {
    if (kernel_ != Kernel::fused || member_of_[j] >= 0) return;
    fused_slot(j);
    member_of_[j] = static_cast<int>(members_.size());
    members_.push_back(j);
}

int CrossProducts::owner(int j, int k, int* index) {
    int mj = member_of_[j], mk = member_of_[k];
    if (mj < 0 && mk < 0) {
        // two non-members (models scored whole, outside the flips): the
        // one met first joins the members
        const int sj = fused_slot(j), sk = fused_slot(k);
        admit(sj <= sk ? j : k);
        mj = member_of_[j];
        mk = member_of_[k];
    }
    int own;
    if (mj >= 0 && mk >= 0) {
        own = mj > mk ? j : k;
        *index = mj > mk ? mk : mj;
    } else if (mk >= 0) {
        own = j;
        *index = mk;
    } else {
        own = k;
        *index = mj;
    }
    const int s = fused_slot(own);
    if (static_cast<int>(row_[s].size()) <= *index) complete(s);
    return s;
}

double CrossProducts::plain(int j, int k) {
    if (!plain_) return kNaN;
    if (j == k) {
        const int s = fused_slot(j);
        if (std::isnan(pdiag_[s])) complete(s);
        return pdiag_[s];
    }
    int m = 0;
    const int s = owner(j, k, &m);
    return prow_[s][m];
}

void CrossProducts::complete(int s) {
    const int hi = target(s);
    const int lo = std::min(static_cast<int>(row_[s].size()), hi);
    const bool self = std::isnan(zprod_[s]);
    if (self || lo < hi) fused_pass(&s, 1, lo, hi, self);
}

void CrossProducts::prepare(const std::vector<int>& covariates) {
    if (kernel_ != Kernel::fused) return;
    fresh_.clear();
    stale_.clear();
    int stale_hi = 0;
    for (const int j : covariates) {
        const int s = fused_slot(j);
        const int hi = target(s);
        const int size = static_cast<int>(row_[s].size());
        if (std::isnan(zprod_[s])) {
            if (std::find(fresh_.begin(), fresh_.end(), s) != fresh_.end()) continue;
            fresh_.push_back(s);
        } else if (size < hi) {
            if (std::find(stale_.begin(), stale_.end(), s) != stale_.end()) continue;
            stale_.push_back(s);
            stale_hi = std::max(stale_hi, hi);
        }
    }
    // the covariates met first: everything, from the first member on
    for (std::size_t b = 0; b < fresh_.size(); b += kBlock) {
        const int count = static_cast<int>(std::min<std::size_t>(kBlock, fresh_.size() - b));
        int hi = 0;
        for (int c = 0; c < count; ++c) hi = std::max(hi, target(fresh_[b + c]));
        fused_pass(fresh_.data() + b, count, 0, hi, true);
    }
    // those met before: the members admitted since
    for (std::size_t b = 0; b < stale_.size(); b += kBlock) {
        const int count = static_cast<int>(std::min<std::size_t>(kBlock, stale_.size() - b));
        int lo = stale_hi, hi = 0;
        for (int c = 0; c < count; ++c) {
            const int s = stale_[b + c];
            lo = std::min(lo, static_cast<int>(row_[s].size()));
            hi = std::max(hi, target(s));
        }
        fused_pass(stale_.data() + b, count, lo, hi, false);
    }
}

// Products of the slots[0 .. count-1] (count <= kBlock) with the members
// lo .. hi-1, and (self) with z and themselves; rows are extended to hi.
void CrossProducts::fused_pass(const int* slots, int count, int lo, int hi, bool self) {
    const int groups = (count + kGroup - 1) / kGroup;
    const int padded = groups * kGroup;
    const int M = hi > lo ? hi - lo : 0;
    const double* x[kBlock];
    for (int c = 0; c < padded; ++c) x[c] = column(covariate_[slots[c < count ? c : count - 1]]);
    std::vector<const double*> y(static_cast<std::size_t>(M));
    for (int m = 0; m < M; ++m) y[m] = column(members_[lo + m]);

    // the plain products, when an earlier call left every one of them
    bool plain = plain_;
    if (plain && kept_ != nullptr) {
        bool all = true;
        double v = 0.0;
        for (int c = 0; c < count && all; ++c) {
            const int j = covariate_[slots[c]];
            if (self || std::isnan(pdiag_[slots[c]])) all = kept_->find(j, j, &v);
            for (int m = 0; m < M && all; ++m) all = kept_->find(j, members_[lo + m], &v);
        }
        if (all) {
            for (int c = 0; c < count; ++c) {
                const int s = slots[c], j = covariate_[s];
                if (self || std::isnan(pdiag_[s])) kept_->find(j, j, &pdiag_[s]);
                std::vector<double>& prow = prow_[s];
                if (static_cast<int>(prow.size()) < hi) prow.resize(static_cast<std::size_t>(hi), kNaN);
                for (int m = 0; m < M; ++m) kept_->find(j, members_[lo + m], &prow[lo + m]);
            }
            plain = false;
        }
    }

    // accumulators: [group][member][16], then z, self, plain self per group
    const std::size_t per = static_cast<std::size_t>(groups) * static_cast<std::size_t>(M) * kAcc;
    const std::size_t selfs = static_cast<std::size_t>(groups) * kAcc;
    acc_.assign((plain ? 2 : 1) * per + 3 * selfs, 0.0);
    double* wacc = acc_.data();
    double* pacc = wacc + per;                    // used only with plain
    double* zacc = acc_.data() + (plain ? 2 : 1) * per;
    double* dacc = zacc + selfs;
    double* qacc = dacc + selfs;
    buf_.resize(static_cast<std::size_t>(padded) * kRows);

    for (std::size_t i0 = 0; i0 < n_; i0 += kRows) {
        const std::size_t len = std::min(kRows, n_ - i0);
        const double* w = wt_ + i0;
        // the weighted columns of the chunk, with their products with z and
        // with their own columns where they are wanted
        if (self) {
            const std::size_t len4 = len & ~static_cast<std::size_t>(3);
            for (int g = 0; g < groups; ++g) {
                const double* xs[kGroup];
                double* us[kGroup];
                for (int c = 0; c < kGroup; ++c) {
                    xs[c] = x[kGroup * g + c] + i0;
                    us[c] = buf_.data() + static_cast<std::size_t>(kGroup * g + c) * kRows;
                }
                kernel_weigh_self(xs, w, z_ + i0, len4, us, zacc + g * kAcc, dacc + g * kAcc);
                if (len4 < len) {
                    for (int c = 0; c < kGroup; ++c)
                        for (std::size_t i = len4; i < len; ++i) us[c][i] = xs[c][i] * w[i];
                    dot_group(us[0] + len4, us[1] + len4, us[2] + len4, us[3] + len4,
                              z_ + i0 + len4, len - len4, zacc + g * kAcc);
                    dot_own(us[0] + len4, us[1] + len4, us[2] + len4, us[3] + len4, xs[0] + len4,
                            xs[1] + len4, xs[2] + len4, xs[3] + len4, len - len4, dacc + g * kAcc);
                }
            }
        } else {
            for (int c = 0; c < padded; ++c)
                weigh(x[c] + i0, w, len, buf_.data() + static_cast<std::size_t>(c) * kRows);
        }
        for (int g = 0; g < groups; ++g) {
            const double* u0 = buf_.data() + static_cast<std::size_t>(kGroup * g) * kRows;
            const double* u1 = u0 + kRows;
            const double* u2 = u1 + kRows;
            const double* u3 = u2 + kRows;
            const double* x0 = x[kGroup * g] + i0;
            const double* x1 = x[kGroup * g + 1] + i0;
            const double* x2 = x[kGroup * g + 2] + i0;
            const double* x3 = x[kGroup * g + 3] + i0;
            if (self && plain) dot_own(x0, x1, x2, x3, x0, x1, x2, x3, len, qacc + g * kAcc);
            for (int m = 0; m < M; ++m) {
                const double* ym = y[m] + i0;
                const std::size_t at = (static_cast<std::size_t>(g) * M + m) * kAcc;
                dot_group(u0, u1, u2, u3, ym, len, wacc + at);
                if (plain) dot_group(x0, x1, x2, x3, ym, len, pacc + at);
            }
        }
    }

    for (int c = 0; c < count; ++c) {
        const int s = slots[c];
        const int g = c / kGroup, k = c % kGroup;
        const std::size_t off = static_cast<std::size_t>(k) * 4;
        if (self) {
            zprod_[s] = lanes(zacc + g * kAcc + off);
            diag_[s] = lanes(dacc + g * kAcc + off);
            if (plain) pdiag_[s] = lanes(qacc + g * kAcc + off);
        }
        std::vector<double>& row = row_[s];
        if (static_cast<int>(row.size()) < hi) row.resize(static_cast<std::size_t>(hi), kNaN);
        for (int m = 0; m < M; ++m)
            row[lo + m] = lanes(wacc + (static_cast<std::size_t>(g) * M + m) * kAcc + off);
        if (plain) {
            std::vector<double>& prow = prow_[s];
            if (static_cast<int>(prow.size()) < hi) prow.resize(static_cast<std::size_t>(hi), kNaN);
            for (int m = 0; m < M; ++m)
                prow[lo + m] = lanes(pacc + (static_cast<std::size_t>(g) * M + m) * kAcc + off);
            if (kept_ != nullptr) {
                // for the next calls: this call's members, replacing the
                // products with those of an earlier one
                const int j = covariate_[s];
                keep_.clear();
                keep_.emplace_back(j, pdiag_[s]);
                for (std::size_t m = 0; m < prow.size(); ++m)
                    if (!std::isnan(prow[m])) keep_.emplace_back(members_[m], prow[m]);
                kept_->keep(j, keep_);
            }
        }
    }
}

}  // namespace search
}  // namespace nembral
