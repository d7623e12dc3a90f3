// cholesky.h -- the internal, exception-raising forms of matrixInverse and
// dmvnorm, for use by the other subsystems inside the library.
#ifndef NEMBRAL_CHOLESKY_H
#define NEMBRAL_CHOLESKY_H

namespace nembral {

// In-place inverse of a k-by-k symmetric positive-definite matrix from its
// upper triangle; both triangles hold the inverse on return.  Throws Failure
// with the matrixInverse messages.
void matrix_inverse(double* A, int k);

// Gaussian density (kind == 'L': log density) of x with the given mean and
// precision.  Throws Failure("Error in Lapack function dpotrf, while
// computing Zchol.\n") when the precision is not positive definite.
double dmvnorm(const double* x, int k, const double* mean, const double* precision, char kind);

// ln sqrt(2 pi)
constexpr double kLogSqrt2Pi = 0.9189385332046728;

}  // namespace nembral

#endif
