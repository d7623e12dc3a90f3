// search.h -- internal pieces of the model search: the prior form, the
// posterior moments of one model from its D-by-D cross-products, and the
// log marginal density of z scored from the same D-by-D algebra.
//
// Notation used throughout the folder, for one model with D included
// covariates (columns Xgam of X), observation variances lambda and
// Lambda = diag(lambda):
//
//   A = Xgam' Lambda^-1 Xgam            (D by D)
//   c = Xgam' Lambda^-1 z               (D)
//   S = prior precision                 ordinary form: P0gam / g
//                                       g-prior form:  A / (n g)
//   Q = A + S = Vgam^-1                 posterior precision
//
// No routine of the folder forms an n-by-n matrix.
#ifndef NEMBRAL_SEARCH_H
#define NEMBRAL_SEARCH_H

#include <cstddef>
#include <vector>

namespace nembral {
namespace search {

// The g-prior form is chosen by a first prior element equal to 0 (either
// sign of zero); any other value, NaN included, selects the ordinary form.
inline bool is_g_prior(const double* prior) { return prior[0] == 0.0; }

// Posterior precision Q = A + S and prior precision S of one model, formed
// exactly as the posterior-moment computation forms them.
//   A: D by D, full; P0gam: D by D prior matrix (ordinary form only).
// Writes Q and S (D*D each).
void precisions(const double* A, const double* P0gam, bool g_prior, double g, int n, int D,
                double* Q, double* S);

// Vgam = Q^-1 (in place over Q: pass Q in Vgam) and Bgam = Vgam (S b0gam + c).
// Throws the matrixInverse messages when Q is not positive definite.
void moments_from_precision(double* Vgam, double* Bgam, const double* S, const double* b0gam,
                            const double* c, int D);

// With the front end's options, a pivot of Q that keeps less than this share
// of its diagonal entry is numerical dependence, not information: the model
// is as singular as one whose factorisation fails.
constexpr double kPivotShare = 1e-10;

// Quantities of the data that every model score shares within one call.
struct DataTerms {
    int n = 0;
    double sum_log_wt = 0.0;  // sum_i log(1/lambda_i)
    double zwz = 0.0;         // sum_i z_i^2 / lambda_i
};

// Log density of z under N(Xgam b0gam, Lambda + Xgam S^-1 Xgam') from the
// D-by-D algebra (determinant lemma and Woodbury):
//   -n c0 + (1/2) sum log(1/lambda_i) + (1/2)(log det S - log det Q)
//   - (1/2)(r' Lambda^-1 r - b' Q^-1 b),   r = z - Xgam b0gam, b = c - A b0gam.
// D = 0 scores z under N(0, Lambda).  Q and S are overwritten by their
// Cholesky factors; work needs 2*D doubles.  Throws
//   the matrixInverse dpotrf message when Q is not positive definite,
//   the Zchol message when S is not (the marginal precision then is not).
struct MarginalOptions {
    bool throw_if_singular = true;  // false: a failed factorisation scores -Inf
    double s_over_q = 0.0;          // > 0: S = s_over_q Q, S is not factored
    bool singular = false;          // out: set when a factorisation failed
};
double log_marginal(const DataTerms& data, const double* A, const double* c, const double* b0gam,
                    double* Q, double* S, int D, double* work, MarginalOptions& options);

}  // namespace search
}  // namespace nembral

#endif
