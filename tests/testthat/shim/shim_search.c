/* .Call wrappers of the model-search routines, for the tests.
 *
 * t_Vgam_Bgam and t_Pgam copy their inputs and return new vectors.
 * t_betaGAM writes into the R vectors it is given (beta, GAM, lambda and the
 * length-one outputs), so that a test can inspect them also after the call
 * has ended in an error; the R side hands it fresh vectors. */
#include <R.h>
#include <Rinternals.h>
#include "nembral.h"

SEXP t_Vgam_Bgam(SEXP Xgam, SEXP D, SEXP P0gam, SEXP g, SEXP b0gam, SEXP lambda, SEXP z) {
    int d = Rf_asInteger(D), n = LENGTH(z);
    SEXP V = PROTECT(Rf_allocVector(REALSXP, (R_xlen_t)d * d));
    SEXP B = PROTECT(Rf_allocVector(REALSXP, d));
    SEXP out = PROTECT(Rf_allocVector(VECSXP, 2));
    Vgam_Bgam_update(REAL(V), REAL(B), d, n, REAL(Xgam), REAL(P0gam), Rf_asReal(g), REAL(b0gam),
                     REAL(lambda), REAL(z));
    SET_VECTOR_ELT(out, 0, V);
    SET_VECTOR_ELT(out, 1, B);
    UNPROTECT(3);
    return out;
}

/* LambdaInv is passed as NULL: the routine must not read it. */
SEXP t_Pgam(SEXP D, SEXP Xgam, SEXP b0gam, SEXP z, SEXP lambdaInv, SEXP Vgam, SEXP kind) {
    double r = Pgam_update(Rf_asInteger(D), LENGTH(z), REAL(Xgam), REAL(b0gam), REAL(z),
                           REAL(lambdaInv), NULL, REAL(Vgam), CHAR(STRING_ELT(kind, 0))[0]);
    return Rf_ScalarReal(r);
}

SEXP t_betaGAM(SEXP n, SEXP p, SEXP X, SEXP b0, SEXP P0, SEXP g, SEXP Pi, SEXP beta, SEXP GAM,
               SEXP lambda, SEXP z, SEXP neighbours, SEXP temperature, SEXP numneighs,
               SEXP selected, SEXP logprior, SEXP logpost, SEXP D, SEXP quad) {
    GetRNGstate();
    betaGAM_update(Rf_asInteger(n), Rf_asInteger(p), REAL(X), REAL(b0), REAL(P0), Rf_asReal(g),
                   REAL(Pi), REAL(beta), INTEGER(GAM), REAL(lambda), REAL(z), INTEGER(neighbours),
                   Rf_asReal(temperature), INTEGER(numneighs), INTEGER(selected), REAL(logprior),
                   REAL(logpost), INTEGER(D), REAL(quad));
    PutRNGstate();
    return R_NilValue;
}

/* Many calls in a row on the same arrays (for the large-n test and the
 * benchmark); returns the number of times each covariate was in the final
 * model of a call. */
SEXP t_betaGAM_chain(SEXP reps, SEXP n, SEXP p, SEXP X, SEXP b0, SEXP P0, SEXP g, SEXP Pi,
                     SEXP beta, SEXP GAM, SEXP lambda, SEXP z, SEXP neighbours) {
    int R = Rf_asInteger(reps), pp = Rf_asInteger(p), nn, sel, D;
    double lpr, lpo, q;
    SEXP counts = PROTECT(Rf_allocVector(INTSXP, pp));
    for (int j = 0; j < pp; ++j) INTEGER(counts)[j] = 0;
    GetRNGstate();
    for (int r = 0; r < R; ++r) {
        betaGAM_update(Rf_asInteger(n), pp, REAL(X), REAL(b0), REAL(P0), Rf_asReal(g), REAL(Pi),
                       REAL(beta), INTEGER(GAM), REAL(lambda), REAL(z), INTEGER(neighbours), 1.0,
                       &nn, &sel, &lpr, &lpo, &D, &q);
        for (int j = 0; j < pp; ++j) INTEGER(counts)[j] += INTEGER(GAM)[j];
    }
    PutRNGstate();
    UNPROTECT(1);
    return counts;
}
