// growing_factor.cpp -- see growing_factor.h.
#include "search/growing_factor.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

namespace nembral {
namespace search {

// Forward substitution on U'w = q, reading column i as row i of U'. If the factor holds the single
// pivot 2, then q = {2}, d = 5 gives w = {1} and returns 4. An empty factor returns d unchanged.
double GrowingFactor::solve_column(const double* q, double d, std::vector<double>& w) const {
    const int D = size();
    w.resize(static_cast<std::size_t>(D));
    double ww = 0.0;
    for (int i = 0; i < D; ++i) {
        const std::vector<double>& col = cols_[i];
        double acc = q[i];
        for (int l = 0; l < i; ++l) acc -= col[l] * w[l];
        w[i] = acc / col[i];
        ww += w[i] * w[i];
    }
    return d - ww;
}

// w must have size() entries, and u is the pivot itself, the square root of what solve_column()
// returns.
void GrowingFactor::append(const std::vector<double>& w, double u) {
    if (static_cast<int>(cols_.size()) == size_) cols_.emplace_back();
    std::vector<double>& col = cols_[static_cast<std::size_t>(size_)];
    col.assign(w.begin(), w.end());
    col.push_back(u);
    ++size_;
}

void GrowingFactor::assign(const GrowingFactor& other) {
    if (this == &other) return;
    // Grows only: shrinking here would free the spare columns.
    if (cols_.size() < static_cast<std::size_t>(other.size_))
        cols_.resize(static_cast<std::size_t>(other.size_));
    for (int l = 0; l < other.size_; ++l) cols_[l].assign(other.cols_[l].begin(), other.cols_[l].end());
    size_ = other.size_;
}

void GrowingFactor::unit_solve(int k, std::vector<double>& y) const {
    const int D = size();
    y.assign(static_cast<std::size_t>(D), 0.0);
    y[k] = 1.0 / cols_[k][k];
    for (int i = k + 1; i < D; ++i) {
        const std::vector<double>& col = cols_[i];
        double acc = 0.0;
        // Entries of y before k are zero, so the sum can start at k.
        for (int l = k; l < i; ++l) acc -= col[l] * y[l];
        y[i] = acc / col[i];
    }
}

void GrowingFactor::remove(int k, std::vector<double>* v) {
    // column k goes behind the others, to the spare storage
    std::rotate(cols_.begin() + k, cols_.begin() + k + 1, cols_.begin() + size_);
    // Must follow the rotate, whose range still includes the deleted column.
    --size_;
    const int D = size();  // columns left; column i >= k now holds rows 0..i+1
    for (int i = k; i < D; ++i) {
        std::vector<double>& ci = cols_[i];
        const double a = ci[i], b = ci[i + 1];
        // With columns (2) and (1, 2), removing position 0 leaves a = 1, b = 2, so the new pivot
        // is sqrt(5).
        const double r = std::hypot(a, b);
        const double c = a / r, s = b / r;
        ci[i] = r;
        ci.pop_back();
        // Later columns still hold both rows, since their own extra entry is popped only at their
        // turn.
        for (int l = i + 1; l < D; ++l) {
            std::vector<double>& cl = cols_[l];
            const double x = cl[i], y = cl[i + 1];
            cl[i] = c * x + s * y;
            cl[i + 1] = c * y - s * x;
        }
        if (v != nullptr) {
            const double x = (*v)[i], y = (*v)[i + 1];
            (*v)[i] = c * x + s * y;
            (*v)[i + 1] = c * y - s * x;
        }
    }
    // The last entry now belongs to the row that the rotations emptied.
    if (v != nullptr) v->pop_back();
}

// Summing logs avoids overflow of the product, and squaring makes a pivot's sign irrelevant.
double GrowingFactor::log_det() const {
    double s = 0.0;
    for (int l = 0; l < size(); ++l) s += std::log(cols_[l][l] * cols_[l][l]);
    return s;
}

}  // namespace search
}  // namespace nembral
