// matrix_helpers.cpp -- the eight layout helpers: build a diagonal matrix,
// mirror or clear a triangle, copy a row, and cut out the columns, rows or
// entries flagged by an indicator vector.
//
// Layout: column-major, leading dimension = row count, entry (i, j) at
// i + j*rows.  Positions are formed in 64-bit arithmetic (std::size_t), so a
// matrix may have more than 2^31 - 1 elements even though every count in the
// interface is a 32-bit int.  Selections keep flags equal to exactly 1, in
// ascending order.  A size below one (k, ld, nrow, ncol) means an empty
// matrix: nothing is written (and no position is formed).  Copies are exact; nothing here
// allocates, fails or draws.
#include <cstddef>

#include "nembral.h"

namespace {
using std::size_t;
inline size_t at(int i, int j, int rows) {
    return static_cast<size_t>(i) + static_cast<size_t>(j) * static_cast<size_t>(rows);
}
}  // namespace

extern "C" {

void diagonalize(const double* v, int k, double* out) {
    if (k <= 0) return;
    const size_t kk = static_cast<size_t>(k) * static_cast<size_t>(k);
    for (size_t t = 0; t < kk; ++t) out[t] = 0.0;
    for (int i = 0; i < k; ++i) out[at(i, i, k)] = v[i];
}

void makeSymmetric(double* A, int k) {
    // entry (i, j) below the diagonal takes the value of (j, i) above it
    for (int i = 1; i < k; ++i)
        for (int j = 0; j < i; ++j) A[at(i, j, k)] = A[at(j, i, k)];
}

void LowerTri_fillZeros(double* A, int k) {
    // clears the strictly upper triangle, leaving a lower-triangular matrix
    for (int j = 1; j < k; ++j)
        for (int i = 0; i < j; ++i) A[at(i, j, k)] = 0.0;
}

void UpperTri_fillZeros(double* A, int k) {
    // clears the strictly lower triangle, leaving an upper-triangular matrix
    for (int i = 1; i < k; ++i)
        for (int j = 0; j < i; ++j) A[at(i, j, k)] = 0.0;
}

void matrixRow(const double* A, int ld, int k, const int* row, double* out) {
    if (k <= 0 || ld <= 0) return;
    const int r = *row;
    for (int j = 0; j < k; ++j) out[j] = A[at(r, j, ld)];
}

void matrixSubset(const double* A, const int* flags, int nrow, int ncol, double* out) {
    if (nrow <= 0) return;
    int t = 0;
    for (int j = 0; j < ncol; ++j) {
        if (flags[j] != 1) continue;
        const double* src = A + at(0, j, nrow);
        double* dst = out + at(0, t, nrow);
        for (int i = 0; i < nrow; ++i) dst[i] = src[i];
        ++t;
    }
}

void matrixSubsetRows(const double* A, const int* flags, int nrow, int ncol, double* out) {
    if (nrow <= 0 || ncol <= 0) return;
    int s = 0;
    for (int i = 0; i < nrow; ++i) s += flags[i];
    for (int j = 0; j < ncol; ++j) {
        int t = 0;
        for (int i = 0; i < nrow; ++i) {
            if (flags[i] != 1) continue;
            out[at(t, j, s)] = A[at(i, j, nrow)];
            ++t;
        }
    }
}

void vectorSubset(const double* v, const int* flags, int k, double* out) {
    int t = 0;
    for (int i = 0; i < k; ++i)
        if (flags[i] == 1) out[t++] = v[i];
}

}  // extern "C"
