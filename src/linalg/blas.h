// blas.h -- thin C++ wrappers over the BLAS and LAPACK routines nembral
// uses, so that call sites read like the algorithm and the hidden Fortran
// length arguments are passed in one place.
#ifndef NEMBRAL_BLAS_H
#define NEMBRAL_BLAS_H

#include "linalg/host.h"

namespace nembral {
namespace blas {

inline void gemm(char ta, char tb, int m, int n, int k, double alpha, const double* A, int lda,
                 const double* B, int ldb, double beta, double* C, int ldc) {
    F77_CALL(dgemm)(&ta, &tb, &m, &n, &k, &alpha, A, &lda, B, &ldb, &beta, C, &ldc FCONE FCONE);
}

inline void gemv(char trans, int m, int n, double alpha, const double* A, int lda, const double* x,
                 double beta, double* y) {
    const int one = 1;
    F77_CALL(dgemv)(&trans, &m, &n, &alpha, A, &lda, x, &one, &beta, y, &one FCONE);
}

inline double dot(int n, const double* x, const double* y) {
    const int one = 1;
    return F77_CALL(ddot)(&n, x, &one, y, &one);
}

inline void axpy(int n, double alpha, const double* x, double* y) {
    const int one = 1;
    F77_CALL(daxpy)(&n, &alpha, x, &one, y, &one);
}

inline void trmv(char uplo, char trans, char diag, int n, const double* A, int lda, double* x) {
    const int one = 1;
    F77_CALL(dtrmv)(&uplo, &trans, &diag, &n, A, &lda, x, &one FCONE FCONE FCONE);
}

inline void syrk(char uplo, char trans, int n, int k, double alpha, const double* A, int lda,
                 double beta, double* C, int ldc) {
    F77_CALL(dsyrk)(&uplo, &trans, &n, &k, &alpha, A, &lda, &beta, C, &ldc FCONE FCONE);
}

inline void trsv(char uplo, char trans, char diag, int n, const double* A, int lda, double* x) {
    const int one = 1;
    F77_CALL(dtrsv)(&uplo, &trans, &diag, &n, A, &lda, x, &one FCONE FCONE FCONE);
}

// Cholesky factorisation; returns LAPACK's info.
inline int potrf(char uplo, int n, double* A, int lda) {
    int info = 0;
    F77_CALL(dpotrf)(&uplo, &n, A, &lda, &info FCONE);
    return info;
}

// Inverse from a Cholesky factor; returns LAPACK's info.
inline int potri(char uplo, int n, double* A, int lda) {
    int info = 0;
    F77_CALL(dpotri)(&uplo, &n, A, &lda, &info FCONE);
    return info;
}

}  // namespace blas
}  // namespace nembral

#endif
