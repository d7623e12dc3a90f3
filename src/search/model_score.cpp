// model_score.cpp -- log marginal density of z under one model, from D-by-D
// algebra only.
//
// Under the model z ~ N(Xgam b0gam, Lambda + Xgam S^-1 Xgam').  With
// A = Xgam' Lambda^-1 Xgam, Q = A + S, r = z - Xgam b0gam and
// b = Xgam' Lambda^-1 r = c - A b0gam:
//
//   log det(Lambda + Xgam S^-1 Xgam') = log det Lambda + log det Q - log det S
//                                                        (determinant lemma)
//   r' (Lambda + Xgam S^-1 Xgam')^-1 r = r' Lambda^-1 r - b' Q^-1 b
//                                                        (Woodbury)
//   r' Lambda^-1 r = z' Lambda^-1 z - 2 b0gam' c + b0gam' A b0gam
//
// so the log density is
//   -n c0 + (1/2) sum log(1/lambda_i) + (sum log diag U_S - sum log diag U_Q)
//   - (1/2)(r' Lambda^-1 r - |U_Q^-T b|^2),
// with c0 = ln sqrt(2 pi) and Q = U_Q' U_Q, S = U_S' U_S (dpotrf "U").
//
// Algorithm: factor Q (failure: the matrixInverse dpotrf message, the
// posterior precision is not positive definite), factor S (failure: the
// Zchol message, the marginal precision is then not positive definite),
// b = c - A b0gam, one triangular solve, the sum above.  O(D^3).
// Q and S are overwritten by their factors.  Draws no random numbers.
// Options: a failed factorisation may score -Inf instead of failing (the
// model then has probability 0; so does a model whose factor keeps less than
// 1e-10 of a diagonal entry of Q, numerical dependence of its columns), and when S is a known multiple s Q (the
// g-prior form) S is not factored: log det S - log det Q = D log s.
#include <cmath>
#include <cstddef>

#include "linalg/blas.h"
#include "linalg/boundary.h"
#include "linalg/cholesky.h"
#include "search/search.h"

namespace nembral {
namespace search {

double log_marginal(const DataTerms& data, const double* A, const double* c, const double* b0gam,
                    double* Q, double* S, int D, double* work, MarginalOptions& options) {
    const double base = -static_cast<double>(data.n) * kLogSqrt2Pi + 0.5 * data.sum_log_wt;
    if (D < 1) return base - 0.5 * data.zwz;  // z ~ N(0, Lambda)

    const auto singular = [&](const char* message) {
        options.singular = true;
        if (options.throw_if_singular) fail(message);
        return -INFINITY;
    };
    // With the front end's options, a pivot below kPivotShare of its
    // diagonal makes the model singular (search.h).
    const bool strict = !options.throw_if_singular;
    if (strict)
        for (int i = 0; i < D; ++i) work[i] = Q[static_cast<std::size_t>(i) * (D + 1)];
    if (blas::potrf('U', D, Q, D) != 0)
        return singular("Error in Lapack function dpotrf, while in function matrixInverse.\n");
    if (strict)
        for (int i = 0; i < D; ++i) {
            const double u = Q[static_cast<std::size_t>(i) * (D + 1)];
            if (!(u * u >= kPivotShare * work[i])) return singular("");
        }
    double half_logdet = 0.0;  // (1/2)(log det S - log det Q)
    if (options.s_over_q > 0.0) {
        // S = s Q: log det S - log det Q = D log s
        half_logdet = 0.5 * static_cast<double>(D) * std::log(options.s_over_q);
    } else {
        if (blas::potrf('U', D, S, D) != 0)
            return singular("Error in Lapack function dpotrf, while computing Zchol.\n");
        for (int i = 0; i < D; ++i) {
            const std::size_t ii = static_cast<std::size_t>(i) * static_cast<std::size_t>(D + 1);
            half_logdet += std::log(S[ii]) - std::log(Q[ii]);
        }
    }

    // b = c - A b0gam; r' Lambda^-1 r from the cached products.
    double* Ab0 = work;
    double* b = work + D;
    blas::gemv('N', D, D, 1.0, A, D, b0gam, 0.0, Ab0);
    for (int i = 0; i < D; ++i) b[i] = c[i] - Ab0[i];
    const double rwr = data.zwz - 2.0 * blas::dot(D, b0gam, c) + blas::dot(D, b0gam, Ab0);

    // b' Q^-1 b = |U_Q^-T b|^2.
    blas::trsv('U', 'T', 'N', D, Q, D, b);
    const double bqb = blas::dot(D, b, b);

    return base + half_logdet - 0.5 * (rwr - bqb);
}

}  // namespace search
}  // namespace nembral
