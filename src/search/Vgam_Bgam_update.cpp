// Vgam_Bgam_update.cpp -- conditional posterior of the included coefficients.
//
// Given z and lambda the model is normal linear, z = Xgam beta + e with
// e_i ~ N(0, lambda_i), and the D included coefficients have the normal
// conditional posterior
//
//   Vgam = (A + S)^-1,   Bgam = Vgam (S b0gam + Xgam' Lambda^-1 z),
//
// with A = Xgam' Lambda^-1 Xgam and the prior precision S of the form the
// first prior element selects (see search.h).
//
// Algorithm:
//   1. Scale row i of Xgam by s_i = 1/sqrt(lambda_i) (n by D scratch; the
//      rows are scaled directly, no diagonal matrix is formed) and form
//      A = (diag(s) Xgam)' (diag(s) Xgam) with one dgemm.
//   2. Ordinary form: S = P0gam * (1/g), Q = A + S.  g-prior form:
//      Q = A * (n g + 1)/(n g), S = Q * (1/(n g + 1)) = A/(n g).
//   3. Vgam = Q^-1 by the Cholesky inverse (matrixInverse).
//   4. v = S b0gam + Xgam' w, w_i = (1/lambda_i) z_i; Bgam = Vgam v.
//
// Reads Xgam, the prior matrix (only its first element in the g-prior form),
// b0gam, lambda, z; writes Vgam (D by D, both triangles) and Bgam.  Draws no
// random numbers.  D < 1 is the empty model: nothing to write.  Otherwise
// n < 1 is refused ("Vgam_Bgam_update: 'n' must be at least 1, got %d")
// before any BLAS call, whose own argument check would end the call
// through R's error routine past our frames.
// Cost O(n D^2 + D^3), scratch n D + 2 D^2 + 2 D + n doubles.
#include <cmath>
#include <cstddef>
#include <vector>

#include "linalg/blas.h"
#include "linalg/boundary.h"
#include "linalg/cholesky.h"
#include "nembral.h"
#include "search/search.h"

namespace nembral {
namespace search {

void precisions(const double* A, const double* P0gam, bool g_prior, double g, int n, int D,
                double* Q, double* S) {
    const std::size_t dd = static_cast<std::size_t>(D) * static_cast<std::size_t>(D);
    if (!g_prior) {
        const double r = 1.0 / g;
        for (std::size_t k = 0; k < dd; ++k) {
            S[k] = P0gam[k] * r;
            Q[k] = A[k] + S[k];
        }
    } else {
        const double ng = static_cast<double>(n) * g;
        const double f = (ng + 1.0) / ng;
        const double shrink = 1.0 / (ng + 1.0);
        for (std::size_t k = 0; k < dd; ++k) {
            Q[k] = f * A[k];
            S[k] = Q[k] * shrink;
        }
    }
}

void moments_from_precision(double* Vgam, double* Bgam, const double* S, const double* b0gam,
                            const double* c, int D) {
    matrix_inverse(Vgam, D);
    std::vector<double> v(c, c + D);
    blas::gemv('N', D, D, 1.0, S, D, b0gam, 1.0, v.data());  // v = S b0gam + c
    blas::gemv('N', D, D, 1.0, Vgam, D, v.data(), 0.0, Bgam);
}

namespace {

void vgam_bgam(double* Vgam, double* Bgam, int D, int n, const double* Xgam, const double* prior,
               double g, const double* b0gam, const double* lambda, const double* z) {
    if (D < 1) return;
    if (n < 1) failf("Vgam_Bgam_update: 'n' must be at least 1, got %d", n);
    const std::size_t nn = static_cast<std::size_t>(n);
    const std::size_t dd = static_cast<std::size_t>(D) * static_cast<std::size_t>(D);

    // 1. A = (diag(s) Xgam)'(diag(s) Xgam), c = Xgam' Lambda^-1 z.
    std::vector<double> scaled(nn * static_cast<std::size_t>(D));
    std::vector<double> s(nn), w(nn);
    for (std::size_t i = 0; i < nn; ++i) {
        s[i] = 1.0 / std::sqrt(lambda[i]);
        w[i] = (1.0 / lambda[i]) * z[i];
    }
    for (int j = 0; j < D; ++j) {
        const double* x = Xgam + static_cast<std::size_t>(j) * nn;
        double* y = scaled.data() + static_cast<std::size_t>(j) * nn;
        for (std::size_t i = 0; i < nn; ++i) y[i] = s[i] * x[i];
    }
    std::vector<double> A(dd);
    blas::gemm('T', 'N', D, D, n, 1.0, scaled.data(), n, scaled.data(), n, 0.0, A.data(), D);
    std::vector<double> c(D);
    blas::gemv('T', n, D, 1.0, Xgam, n, w.data(), 0.0, c.data());

    // 2.-4. Precisions, inverse, mean.
    std::vector<double> S(dd);
    precisions(A.data(), prior, is_g_prior(prior), g, n, D, Vgam, S.data());
    moments_from_precision(Vgam, Bgam, S.data(), b0gam, c.data(), D);
}

}  // namespace
}  // namespace search
}  // namespace nembral

extern "C" void Vgam_Bgam_update(double* Vgam, double* Bgam, int D, int n, const double* Xgam,
                                 const double* P0gam, double g, const double* b0gam,
                                 const double* lambda, const double* z) {
    nembral::guarded(
        [&] { nembral::search::vgam_bgam(Vgam, Bgam, D, n, Xgam, P0gam, g, b0gam, lambda, z); });
}
