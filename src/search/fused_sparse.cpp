// fused_sparse.cpp -- the fused kernel of the cross-product cache over a
// compressed design (see fused_products.cpp for what is kept and when).
//
// A candidate's products are gathered over its own entries: for each listed
// row i, with u = x_c[i] w[i], the sums of u z[i], u x_c[i], x_c[i]^2 and,
// for every member m, u y_m[i] and x_c[i] y_m[i], where y_m is the member's
// column copied out to all n rows while it is a member (its entries
// scattered into zeros; a dense column, the intercept's, is read in place).
// A pass so costs O(entries of its candidates x members), the copies O(n)
// per member and call.
//
// The sums are those of the dense kernel: row i goes to lane i mod 4 of the
// span of kSpanRows rows that holds it, each lane adds its rows in
// ascending order, the spans' lane sums are added in span order and the
// lanes as (l0 + l1) + (l2 + l3).  The rows the list leaves out would add
// exact zeros there, so a compressed design's products are bit for bit
// those of the same design held densely.  With several threads the
// candidates are shared out, each computed whole by one task: the values do
// not depend on the number of threads.
#include <algorithm>
#include <cstddef>
#include <vector>

#include "linalg/parallel_blocks.h"
#include "search/model_scorer.h"

namespace nembral {
namespace search {
namespace {

constexpr std::size_t kSpanRows = 128 * 512;  // the dense kernel's span (fused_products.cpp)

inline double lanes(const double* a) { return (a[0] + a[1]) + (a[2] + a[3]); }

}  // namespace

const double* CrossProducts::member_column(int m) {
    const int j = members_[static_cast<std::size_t>(m)];
    if (X_.dense_column(j)) return X_.column(j);
    if (copy_of_.size() <= static_cast<std::size_t>(m))
        copy_of_.resize(static_cast<std::size_t>(m) + 1, -1);
    int& c = copy_of_[static_cast<std::size_t>(m)];
    if (c < 0) {
        c = static_cast<int>(copied_.size());
        copied_.push_back(j);
        if (copies_.size() <= static_cast<std::size_t>(c)) copies_.emplace_back();
        std::vector<double>& y = copies_[static_cast<std::size_t>(c)];
        y.assign(n_, 0.0);
        const ColumnEntries e = X_.entries(j);
        for (int k = 0; k < e.len; ++k) y[static_cast<std::size_t>(e.rows[k])] = e.values[k];
    }
    return copies_[static_cast<std::size_t>(c)].data();
}

void CrossProducts::clear_member_columns() {
    copy_of_.clear();
    copied_.clear();
}

void CrossProducts::run_sparse_pass(const std::vector<int>& slots, int lo, int hi, bool self,
                                    bool plain) {
    const int count = static_cast<int>(slots.size());
    if (count == 0) return;
    const int M = hi > lo ? hi - lo : 0;
    std::vector<const double*>& y = members_cols_;
    y.resize(static_cast<std::size_t>(M));
    for (int m = 0; m < M; ++m) y[static_cast<std::size_t>(m)] = member_column(lo + m);
    const double* const* ym = y.data();

    // sums per lane: weighted and plain with each member, then z, self, plain self
    const std::size_t width = static_cast<std::size_t>(M) * 4 * (plain ? 2 : 1) + 12;
    // threads only for a pass worth them (about a quarter of a million
    // multiply-adds), one task per candidate
    double work = 0.0;
    for (const int s : slots) work += static_cast<double>(X_.entries(covariate_[s]).len);
    work *= static_cast<double>(M + 3);
    const int threads = work >= 262144.0 ? threads_ : 1;
    const int tasks = std::min(threads, count);
    if (static_cast<int>(sparse_scratch_.size()) < tasks)
        sparse_scratch_.resize(static_cast<std::size_t>(tasks));

    const auto one = [&](int c, SparseScratch& sc) {
        const int s = slots[static_cast<std::size_t>(c)];
        const ColumnEntries x = X_.entries(covariate_[s]);
        sc.acc.assign(2 * width, 0.0);
        double* cur = sc.acc.data();
        double* tot = cur + width;
        double* wc = cur;
        double* pc = cur + static_cast<std::size_t>(M) * 4;  // with plain only
        double* zc = cur + width - 12;
        double* dc = zc + 4;
        double* qc = zc + 8;
        const auto fold = [&] {
            for (std::size_t k = 0; k < width; ++k) {
                tot[k] += cur[k];
                cur[k] = 0.0;
            }
        };
        std::size_t span = static_cast<std::size_t>(-1);
        for (int k = 0; k < x.len; ++k) {
            const std::size_t i = static_cast<std::size_t>(x.row(k));
            const std::size_t sp = i / kSpanRows;
            if (sp != span) {
                if (span != static_cast<std::size_t>(-1)) fold();
                span = sp;
            }
            const double xv = x.values[k];
            const double u = xv * wt_[i];
            const std::size_t l = i & 3;
            if (self) {
                zc[l] += u * z_[i];
                dc[l] += u * xv;
                if (plain) qc[l] += xv * xv;
            }
            for (int m = 0; m < M; ++m) wc[4 * static_cast<std::size_t>(m) + l] += u * ym[m][i];
            if (plain)
                for (int m = 0; m < M; ++m)
                    pc[4 * static_cast<std::size_t>(m) + l] += xv * ym[m][i];
        }
        if (span != static_cast<std::size_t>(-1)) fold();
        const double* wt = tot;
        const double* pt = tot + static_cast<std::size_t>(M) * 4;
        const double* zt = tot + width - 12;
        if (self) {
            zprod_[s] = lanes(zt);
            diag_[s] = lanes(zt + 4);
            if (plain) pdiag_[s] = lanes(zt + 8);
        }
        double* row = row_[s].data();
        for (int m = 0; m < M; ++m) row[lo + m] = lanes(wt + 4 * static_cast<std::size_t>(m));
        if (plain) {
            double* prow = prow_[s].data();
            for (int m = 0; m < M; ++m) prow[lo + m] = lanes(pt + 4 * static_cast<std::size_t>(m));
        }
    };
    if (tasks <= 1) {
        for (int c = 0; c < count; ++c) one(c, sparse_scratch_[0]);
        return;
    }
    // task t takes the candidates t, t + tasks, ...: its scratch its own
    for_blocks(tasks, tasks, [&](long t) {
        for (int c = static_cast<int>(t); c < count; c += tasks)
            one(c, sparse_scratch_[static_cast<std::size_t>(t)]);
    });
}

}  // namespace search
}  // namespace nembral
