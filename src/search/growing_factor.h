// growing_factor.h -- an upper Cholesky factor U (M = U'U) kept column by
// column, so that a row and column can be appended to M or deleted from it
// in O(D^2) instead of refactoring in O(D^3).
//
// Column l of U holds rows 0..l.  Appending (q, d), where q holds the new
// column's entries against the present ones and d its diagonal, adds the
// column (w, u) with U'w = q and u^2 = d - |w|^2.  Deleting position k
// removes column k; the columns after it then have one entry below the
// diagonal, which Givens rotations of neighbouring rows remove.  The same
// rotations applied to a vector v keep U'v fixed, so a solution v of
// U'v = c follows the factor through both operations.  Draws nothing.
//
// The columns' storage outlives them: a deleted column, and every column
// after clear(), keeps its capacity for the next append(), so that a factor
// kept from one sweep to the next grows and shrinks without allocating once
// it has been as large as it gets (assign() copies into it the same way).
#ifndef NEMBRAL_GROWING_FACTOR_H
#define NEMBRAL_GROWING_FACTOR_H

#include <vector>

namespace nembral {
namespace search {

class GrowingFactor {
public:
    int size() const { return size_; }
    void clear() { size_ = 0; }

    // Becomes a copy of `other`, in the storage it already has.
    void assign(const GrowingFactor& other);

    // w = U^-T q (q: size() entries); returns d - |w|^2, the square of the
    // pivot the column (q, d) would get.
    double solve_column(const double* q, double d, std::vector<double>& w) const;

    // Appends the column (w, u) found by solve_column.
    void append(const std::vector<double>& w, double u);

    // y = U^-T e_k: zero before k.  |y|^2 is (M^-1)_kk.
    void unit_solve(int k, std::vector<double>& y) const;

    // Deletes position k; v (size() entries, or null) is rotated along and
    // loses its last entry.
    void remove(int k, std::vector<double>* v);

    // log det M = sum of log u_ll^2.
    double log_det() const;

private:
    // columns 0 .. size_-1 are the factor's; those after it are spare storage
    std::vector<std::vector<double>> cols_;
    int size_ = 0;
};

}  // namespace search
}  // namespace nembral

#endif
