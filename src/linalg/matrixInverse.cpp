// matrixInverse.cpp -- inverse of a symmetric positive-definite matrix in
// place: Cholesky factor of the upper triangle (dpotrf "U"), inverse from the
// factor (dpotri "U"), then the upper triangle mirrored into the lower one.
// Reads only the upper triangle; needs no scratch.  The exported routine
// refuses k < 1 ("matrixInverse: 'k' must be at least 1, got %d").
#include "linalg/blas.h"
#include "linalg/boundary.h"
#include "linalg/cholesky.h"
#include "nembral.h"

namespace nembral {

void matrix_inverse(double* A, int k) {
    // k < 1 would be refused by LAPACK's own argument check (lda >= 1),
    // which reports through R's error routine and would skip our frames;
    // refuse it here with the same message the info test would give.
    if (k < 1) fail("Error in Lapack function dpotrf, while in function matrixInverse.\n");
    if (blas::potrf('U', k, A, k) != 0)
        fail("Error in Lapack function dpotrf, while in function matrixInverse.\n");
    if (blas::potri('U', k, A, k) != 0)
        fail("Error in Lapack function dpotri, while in function matrixInverse.\n");
    makeSymmetric(A, k);
}

}  // namespace nembral

extern "C" void matrixInverse(double* A, int k) {
    nembral::guarded([&] {
        if (k < 1) nembral::failf("matrixInverse: 'k' must be at least 1, got %d", k);
        nembral::matrix_inverse(A, k);
    });
}
