// dmvnorm.cpp -- multivariate normal density from a mean and a precision.
//
//   r = -k ln sqrt(2 pi) + sum_i ln L_ii - q/2,   q = |L' (x - mean)|^2,
//
// with precision = L L' (dpotrf "L" on a scratch copy).  No inverse and no
// determinant other than the factor's diagonal is formed.  The caller's
// arrays are never written, also when the factorisation fails.
// Scratch: k doubles for the difference, k*k for the factor, released
// before the call returns (on the error path too).  The exported routine
// refuses k < 1 ("dmvnorm: 'k' must be at least 1, got %d"); inside the
// library k < 1 is a precision that is not positive definite.
#include <cmath>
#include <cstddef>
#include <vector>

#include "linalg/blas.h"
#include "linalg/boundary.h"
#include "linalg/cholesky.h"
#include "nembral.h"

namespace nembral {

double dmvnorm(const double* x, int k, const double* mean, const double* precision, char kind) {
    if (k < 1) fail("Error in Lapack function dpotrf, while computing Zchol.\n");
    const std::size_t kk = static_cast<std::size_t>(k) * static_cast<std::size_t>(k);
    std::vector<double> d(k);
    for (int i = 0; i < k; ++i) d[i] = x[i] - mean[i];
    std::vector<double> F(precision, precision + kk);

    if (blas::potrf('L', k, F.data(), k) != 0)
        fail("Error in Lapack function dpotrf, while computing Zchol.\n");

    blas::trmv('L', 'T', 'N', k, F.data(), k, d.data());  // d := L' d
    const double q = blas::dot(k, d.data(), d.data());

    double S = 0.0;
    for (int i = 0; i < k; ++i) S += std::log(F[static_cast<std::size_t>(i) * (k + 1)]);

    const double r = (static_cast<double>(-k) * kLogSqrt2Pi + S) - 0.5 * q;
    return kind == 'L' ? r : std::exp(r);
}

}  // namespace nembral

extern "C" double dmvnorm(const double* x, int k, const double* mean, const double* precision,
                          char kind) {
    double r = 0.0;
    nembral::guarded([&] {
        if (k < 1) nembral::failf("dmvnorm: 'k' must be at least 1, got %d", k);
        r = nembral::dmvnorm(x, k, mean, precision, kind);
    });
    return r;
}
