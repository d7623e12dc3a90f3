// linear_predictor.cpp -- the linear predictor of the included covariates,
// one daxpy per included column (the order of a column-by-column dgemv); a
// compressed column adds its listed rows only, each as daxpy adds it.
#include "linalg/linear_predictor.h"

#include <cstddef>

#include "linalg/blas.h"

namespace nembral {

void linear_predictor(const double* X, int n, int p, const int* GAM, const double* beta,
                      double* eta) {
    linear_predictor(Design(X, n, p), GAM, beta, eta);
}

void linear_predictor(const Design& X, const int* GAM, const double* beta, double* eta) {
    const int n = X.n;
    for (int i = 0; i < n; ++i) eta[i] = 0.0;
    for (int j = 0; j < X.p; ++j) {
        if (GAM[j] != 1) continue;
        if (X.dense_column(j)) {
            blas::axpy(n, beta[j], X.column(j), eta);
            continue;
        }
        const ColumnEntries e = X.entries(j);
        const double b = beta[j];
        for (int k = 0; k < e.len; ++k) eta[e.rows[k]] += b * e.values[k];
    }
}

}  // namespace nembral
