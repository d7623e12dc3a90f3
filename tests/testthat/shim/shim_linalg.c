/* .Call wrappers of the dense matrix helpers, for the tests.  Inputs are
 * copied before the call, so R's vectors are never written; results come back
 * as new vectors. */
#include <R.h>
#include <Rinternals.h>
#include "nembral.h"

static SEXP copy_real(SEXP x) { return Rf_duplicate(Rf_coerceVector(x, REALSXP)); }

SEXP t_diagonalize(SEXP v, SEXP out) {
    SEXP o = PROTECT(copy_real(out));
    diagonalize(REAL(v), LENGTH(v), REAL(o));
    UNPROTECT(1);
    return o;
}

SEXP t_inplace(SEXP which, SEXP A, SEXP k) {
    SEXP o = PROTECT(copy_real(A));
    const char *w = CHAR(STRING_ELT(which, 0));
    int kk = Rf_asInteger(k);
    if (w[0] == 'S') makeSymmetric(REAL(o), kk);
    else if (w[0] == 'L') LowerTri_fillZeros(REAL(o), kk);
    else UpperTri_fillZeros(REAL(o), kk);
    UNPROTECT(1);
    return o;
}

SEXP t_matrixRow(SEXP A, SEXP ld, SEXP k, SEXP row, SEXP out) {
    SEXP o = PROTECT(copy_real(out));
    int r = Rf_asInteger(row);
    matrixRow(REAL(A), Rf_asInteger(ld), Rf_asInteger(k), &r, REAL(o));
    UNPROTECT(1);
    return o;
}

SEXP t_matrixSubset(SEXP A, SEXP flags, SEXP nrow, SEXP ncol, SEXP out) {
    SEXP o = PROTECT(copy_real(out));
    matrixSubset(REAL(A), INTEGER(flags), Rf_asInteger(nrow), Rf_asInteger(ncol), REAL(o));
    UNPROTECT(1);
    return o;
}

SEXP t_matrixSubsetRows(SEXP A, SEXP flags, SEXP nrow, SEXP ncol, SEXP out) {
    SEXP o = PROTECT(copy_real(out));
    matrixSubsetRows(REAL(A), INTEGER(flags), Rf_asInteger(nrow), Rf_asInteger(ncol), REAL(o));
    UNPROTECT(1);
    return o;
}

SEXP t_vectorSubset(SEXP v, SEXP flags, SEXP out) {
    SEXP o = PROTECT(copy_real(out));
    vectorSubset(REAL(v), INTEGER(flags), LENGTH(v), REAL(o));
    UNPROTECT(1);
    return o;
}

SEXP t_matrixInverse(SEXP A, SEXP k) {
    SEXP o = PROTECT(copy_real(A));
    matrixInverse(REAL(o), Rf_asInteger(k));
    UNPROTECT(1);
    return o;
}

/* dmvnorm on the caller's own vectors (not copies), so that a test can check
 * that they are left unchanged. */
SEXP t_dmvnorm(SEXP x, SEXP mean, SEXP precision, SEXP kind) {
    double r = dmvnorm(REAL(x), LENGTH(x), REAL(mean), REAL(precision),
                       CHAR(STRING_ELT(kind, 0))[0]);
    return Rf_ScalarReal(r);
}
