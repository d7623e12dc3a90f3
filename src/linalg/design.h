// design.h -- the design matrix of a run as the sampler reads it.
//
// The covariates' columns are read in place from the caller's n-by-q array
// (column-major).  With an intercept, column 0 of the design is a vector of
// n ones held once by the caller and columns 1 .. p-1 are the array's
// columns 0 .. q-1 (p = q + 1), so the intercept is never bound to a copy
// of the array.  Without one, p = q and column j is the array's column j
// (the .C entry's form: whatever the caller's X holds).
#ifndef NEMBRAL_DESIGN_H
#define NEMBRAL_DESIGN_H

#include <cstddef>

namespace nembral {

struct Design {
    const double* X = nullptr;     // n-by-(p - has_intercept) covariate columns
    int n = 0;
    int p = 0;                     // columns of the design, the intercept included
    const double* ones = nullptr;  // n ones (column 0) or null: no intercept column

    Design() = default;
    Design(const double* x, int rows, int cols, const double* unit = nullptr)
        : X(x), n(rows), p(cols), ones(unit) {}

    bool has_intercept() const { return ones != nullptr; }
    const double* column(int j) const {
        const std::size_t rows = static_cast<std::size_t>(n);
        if (ones == nullptr) return X + static_cast<std::size_t>(j) * rows;
        return j == 0 ? ones : X + static_cast<std::size_t>(j - 1) * rows;
    }
};

}  // namespace nembral

#endif
