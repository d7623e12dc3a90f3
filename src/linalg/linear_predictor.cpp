// linear_predictor.cpp -- the linear predictor of the included covariates,
// one daxpy per included column (the order of a column-by-column dgemv).
#include "linalg/linear_predictor.h"

#include <cstddef>

#include "linalg/blas.h"

namespace nembral {

void linear_predictor(const double* X, int n, int p, const int* GAM, const double* beta,
                      double* eta) {
    for (int i = 0; i < n; ++i) eta[i] = 0.0;
    for (int j = 0; j < p; ++j)
        if (GAM[j] == 1)
            blas::axpy(n, beta[j], X + static_cast<std::size_t>(j) * static_cast<std::size_t>(n), eta);
}

}  // namespace nembral
