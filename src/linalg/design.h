// design.h -- the design matrix of a run as the sampler reads it.
//
// The covariates' columns are read in place from the caller's storage, in
// one of two forms:
//   dense:      an n-by-q array (column-major);
//   compressed: q columns of compressed storage, the rows of column j being
//               rowidx[colptr[j] .. colptr[j+1]) (0-based, ascending) with
//               their values beside them; the rows not listed hold zero.
// With an intercept, column 0 of the design is a dense vector of n values
// (ones, or the rows' weights of a weighted copy) held once by the caller
// and columns 1 .. p-1 are the covariates 0 .. q-1 (p = q + 1), so the
// intercept is never bound to a copy of the covariates.  Without one, p = q
// and column j is covariate j (the .C entry's form: whatever its X holds).
//
// A compressed design has no column(j) for its covariates: its readers go
// through entries(j), which gives any column -- dense or not -- as a list of
// rows and values, and leave out the rows that hold zero.  Every sum that a
// reader forms in row order over all rows is then the same sum over the
// listed rows (a product with a zero adds an exact zero), so the two forms
// of one design give the same values wherever the reader keeps that order.
#ifndef NEMBRAL_DESIGN_H
#define NEMBRAL_DESIGN_H

#include <cstddef>

namespace nembral {

// One column as rows and values: rows null means every row 0 .. len-1 in
// turn (a dense column), else the len listed rows, ascending.
struct ColumnEntries {
    const int* rows = nullptr;
    const double* values = nullptr;
    int len = 0;
    bool dense() const { return rows == nullptr; }
    int row(int k) const { return rows == nullptr ? k : rows[k]; }
};

struct Design {
    const double* X = nullptr;     // dense: n-by-(p - has_intercept) covariate columns
    int n = 0;
    int p = 0;                     // columns of the design, the intercept included
    const double* ones = nullptr;  // column 0 (n values) or null: no intercept column
    // compressed covariates (X null): q + 1 column starts, then the rows and
    // values of the non-zero entries
    const int* colptr = nullptr;
    const int* rowidx = nullptr;
    const double* values = nullptr;

    Design() = default;
    Design(const double* x, int rows, int cols, const double* unit = nullptr)
        : X(x), n(rows), p(cols), ones(unit) {}
    static Design compressed(const int* colptr, const int* rowidx, const double* values,
                             int rows, int cols, const double* unit = nullptr) {
        Design d;
        d.n = rows;
        d.p = cols;
        d.ones = unit;
        d.colptr = colptr;
        d.rowidx = rowidx;
        d.values = values;
        return d;
    }

    bool has_intercept() const { return ones != nullptr; }
    bool sparse() const { return colptr != nullptr; }
    // Column j is held densely (every column of a dense design, the
    // intercept's of a compressed one).
    bool dense_column(int j) const { return colptr == nullptr || (ones != nullptr && j == 0); }
    // A dense column's n values (dense_column(j) only).
    const double* column(int j) const {
        const std::size_t rows = static_cast<std::size_t>(n);
        if (ones == nullptr) return X + static_cast<std::size_t>(j) * rows;
        return j == 0 ? ones : X + static_cast<std::size_t>(j - 1) * rows;
    }
    // Any column as rows and values.
    ColumnEntries entries(int j) const {
        ColumnEntries e;
        if (dense_column(j)) {
            e.values = column(j);
            e.len = n;
            return e;
        }
        const int k = ones != nullptr ? j - 1 : j;
        const int lo = colptr[k];
        e.rows = rowidx + lo;
        e.values = values + lo;
        e.len = colptr[k + 1] - lo;
        return e;
    }
};

}  // namespace nembral

#endif
