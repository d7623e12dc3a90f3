// Pgam_update.cpp -- density of z under one model, with the included
// coefficients integrated out, given the model's posterior covariance Vgam.
//
// z ~ N(Xgam b0gam, Lambda + Xgam S^-1 Xgam'), whose precision is
//   M = Lambda^-1 - Lambda^-1 Xgam Vgam Xgam' Lambda^-1.
// M is never formed.  With Vgam = L L' (dpotrf "L") and
// A = Xgam' Lambda^-1 Xgam,
//   log det M = sum log(1/lambda_i) + log det(I - L' A L)      (Sylvester)
//   r' M r    = sum r_i^2/lambda_i - |L' Xgam' Lambda^-1 r|^2,  r = z - Xgam b0gam,
// and I - L' A L = L' S L is symmetric positive definite when M is; it is
// factored by Cholesky, and its failure is the failure of M's.
//
//   result = -n c0 + (1/2) log det M - (1/2) r' M r   (c0 = ln sqrt(2 pi)),
// the log density when kind is 'L', otherwise its exponential.
//
// Reads Xgam (n by D), b0gam, z, lambdaInv (the reciprocals 1/lambda_i) and
// Vgam; the dense n-by-n LambdaInv argument is not read.  Writes nothing.
// Errors: "Error in Lapack function dpotrf, while computing Lgam. info = %d\n"
// when Vgam is not positive definite, "Error in Lapack function dpotrf, while
// computing Zchol.\n" when M is not.  D < 1 scores z under N(0, Lambda).
// n < 1 is refused first ("Pgam_update: 'n' must be at least 1, got %d"),
// so no BLAS argument check ever sees an empty dimension.
// Cost O(n D^2 + D^3), scratch n D + n + 3 D^2 + 2 D doubles.  No draws.
#include <cmath>
#include <cstddef>
#include <vector>

#include "linalg/blas.h"
#include "linalg/boundary.h"
#include "linalg/cholesky.h"
#include "nembral.h"

namespace nembral {
namespace search {
namespace {

double pgam(int D, int n, const double* Xgam, const double* b0gam, const double* z,
            const double* lambdaInv, const double* Vgam, char kind) {
    if (n < 1) failf("Pgam_update: 'n' must be at least 1, got %d", n);
    const std::size_t nn = static_cast<std::size_t>(n);
    double sum_log_wt = 0.0;
    for (std::size_t i = 0; i < nn; ++i) sum_log_wt += std::log(lambdaInv[i]);

    // r = z - Xgam b0gam
    std::vector<double> r(z, z + nn);
    if (D >= 1) blas::gemv('N', n, D, -1.0, Xgam, n, b0gam, 1.0, r.data());
    double rwr = 0.0;
    for (std::size_t i = 0; i < nn; ++i) rwr += r[i] * r[i] * lambdaInv[i];

    double logdet_m = sum_log_wt;
    double rmr = rwr;
    if (D >= 1) {
        const std::size_t dd = static_cast<std::size_t>(D) * static_cast<std::size_t>(D);

        // Vgam = L L', strictly upper triangle cleared.
        std::vector<double> L(Vgam, Vgam + dd);
        const int info = blas::potrf('L', D, L.data(), D);
        if (info != 0) failf("Error in Lapack function dpotrf, while computing Lgam. info = %d\n", info);
        LowerTri_fillZeros(L.data(), D);

        // Xw = Lambda^-1 Xgam (rows scaled), A = Xgam' Xw.
        std::vector<double> Xw(nn * static_cast<std::size_t>(D));
        for (int j = 0; j < D; ++j) {
            const double* x = Xgam + static_cast<std::size_t>(j) * nn;
            double* y = Xw.data() + static_cast<std::size_t>(j) * nn;
            for (std::size_t i = 0; i < nn; ++i) y[i] = lambdaInv[i] * x[i];
        }
        std::vector<double> A(dd), T(dd), C(dd, 0.0);
        blas::gemm('T', 'N', D, D, n, 1.0, Xgam, n, Xw.data(), n, 0.0, A.data(), D);

        // C = I - L' A L, factored.
        blas::gemm('N', 'N', D, D, D, 1.0, A.data(), D, L.data(), D, 0.0, T.data(), D);
        for (int i = 0; i < D; ++i) C[static_cast<std::size_t>(i) * (D + 1)] = 1.0;
        blas::gemm('T', 'N', D, D, D, -1.0, L.data(), D, T.data(), D, 1.0, C.data(), D);
        if (blas::potrf('L', D, C.data(), D) != 0)
            fail("Error in Lapack function dpotrf, while computing Zchol.\n");
        for (int i = 0; i < D; ++i) logdet_m += 2.0 * std::log(C[static_cast<std::size_t>(i) * (D + 1)]);

        // u = L' Xgam' Lambda^-1 r
        std::vector<double> u(D);
        blas::gemv('T', n, D, 1.0, Xw.data(), n, r.data(), 0.0, u.data());
        blas::trmv('L', 'T', 'N', D, L.data(), D, u.data());
        rmr -= blas::dot(D, u.data(), u.data());
    }

    const double lr = (-static_cast<double>(n) * kLogSqrt2Pi + 0.5 * logdet_m) - 0.5 * rmr;
    return kind == 'L' ? lr : std::exp(lr);
}

}  // namespace
}  // namespace search
}  // namespace nembral

extern "C" double Pgam_update(int D, int n, const double* Xgam, const double* b0gam,
                              const double* z, const double* lambdaInv, const double* LambdaInv,
                              const double* Vgam, char kind) {
    (void)LambdaInv;  // the diagonal is read from lambdaInv
    double r = 0.0;
    nembral::guarded(
        [&] { r = nembral::search::pgam(D, n, Xgam, b0gam, z, lambdaInv, Vgam, kind); });
    return r;
}
