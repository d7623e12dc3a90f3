// linear_predictor.h -- eta = X beta over the included covariates only.
#ifndef NEMBRAL_LINEAR_PREDICTOR_H
#define NEMBRAL_LINEAR_PREDICTOR_H

#include "linalg/design.h"

namespace nembral {

// eta_i = sum over j with GAM_j == 1 of X_ij beta_j (0 when none is
// included), summed in increasing j.  Entries of beta whose GAM is not 1 are
// never read.  X is n by p; eta holds n doubles.  O(n D), no scratch.
void linear_predictor(const double* X, int n, int p, const int* GAM, const double* beta,
                      double* eta);
// The same over a design's columns (its intercept column included).
void linear_predictor(const Design& X, const int* GAM, const double* beta, double* eta);

}  // namespace nembral

#endif
