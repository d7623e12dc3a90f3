/* .Call wrappers of the latent-variable routines, for the tests.  Wrappers
 * of routines that draw open and close R's random-state bracket around the
 * whole call, so set.seed() in R fixes the draws and R can replay them.
 *
 * A scripted uniform stream for RNGkind("user-supplied"): t_script_stream()
 * sets the values that unif_rand() returns next, t_script_used() tells how
 * many have been consumed.  Past the end of the script a small xorshift
 * generator takes over, so a routine that needs more draws still ends. */
#include <stdint.h>
#include <R.h>
#include <Rinternals.h>
#include "nembral.h"

SEXP t_lefttrunclogis(SEXP mu, SEXP s, SEXP b, SEXP n) {
    int m = Rf_asInteger(n);
    double mu_ = Rf_asReal(mu), s_ = Rf_asReal(s), b_ = Rf_asReal(b);
    SEXP o = PROTECT(Rf_allocVector(REALSXP, m));
    GetRNGstate();
    for (int i = 0; i < m; i++) REAL(o)[i] = lefttrunclogis(mu_, s_, b_);
    PutRNGstate();
    UNPROTECT(1);
    return o;
}

SEXP t_righttrunclogis(SEXP mu, SEXP s, SEXP b, SEXP n) {
    int m = Rf_asInteger(n);
    double mu_ = Rf_asReal(mu), s_ = Rf_asReal(s), b_ = Rf_asReal(b);
    SEXP o = PROTECT(Rf_allocVector(REALSXP, m));
    GetRNGstate();
    for (int i = 0; i < m; i++) REAL(o)[i] = righttrunclogis(mu_, s_, b_);
    PutRNGstate();
    UNPROTECT(1);
    return o;
}

SEXP t_KS_pdf(SEXP x) {
    int m = LENGTH(x);
    SEXP o = PROTECT(Rf_allocVector(REALSXP, m));
    for (int i = 0; i < m; i++) REAL(o)[i] = KS_pdf(REAL(x)[i]);
    UNPROTECT(1);
    return o;
}

/* local_right (which = "R") or local_left (which = "L") on vectors u and
 * lambda of the same length and a scalar t. */
SEXP t_local(SEXP which, SEXP u, SEXP lambda, SEXP t) {
    int m = LENGTH(u);
    int right = CHAR(STRING_ELT(which, 0))[0] == 'R';
    double t_ = Rf_asReal(t);
    SEXP o = PROTECT(Rf_allocVector(INTSXP, m));
    for (int i = 0; i < m; i++)
        INTEGER(o)[i] = right ? local_right(REAL(u)[i], REAL(lambda)[i], t_)
                              : local_left(REAL(u)[i], REAL(lambda)[i], t_);
    UNPROTECT(1);
    return o;
}

/* One lambdadist_temp draw per entry of r, in order. */
SEXP t_lambdadist_temp(SEXP r, SEXP t) {
    int m = LENGTH(r);
    double t_ = Rf_asReal(t);
    SEXP o = PROTECT(Rf_allocVector(REALSXP, m));
    GetRNGstate();
    for (int i = 0; i < m; i++) REAL(o)[i] = lambdadist_temp(REAL(r)[i], t_);
    PutRNGstate();
    UNPROTECT(1);
    return o;
}

/* LAMz_update on copies; returns list(z, lambda, logLZ).  z and lambda start
 * as NaN, so entries the call does not write show. */
SEXP t_LAMz_update(SEXP X, SEXP y, SEXP beta, SEXP GAM, SEXP t) {
    int n = LENGTH(y), p = LENGTH(beta);
    SEXP z = PROTECT(Rf_allocVector(REALSXP, n));
    SEXP lambda = PROTECT(Rf_allocVector(REALSXP, n));
    for (int i = 0; i < n; i++) REAL(z)[i] = REAL(lambda)[i] = R_NaN;
    double logLZ = R_NaN;
    GetRNGstate();
    LAMz_update(n, p, REAL(X), REAL(y), REAL(beta), INTEGER(GAM), REAL(lambda), REAL(z),
                Rf_asReal(t), &logLZ);
    PutRNGstate();
    SEXP o = PROTECT(Rf_allocVector(VECSXP, 3));
    SEXP nm = PROTECT(Rf_allocVector(STRSXP, 3));
    SET_VECTOR_ELT(o, 0, z);
    SET_VECTOR_ELT(o, 1, lambda);
    SET_VECTOR_ELT(o, 2, Rf_ScalarReal(logLZ));
    SET_STRING_ELT(nm, 0, Rf_mkChar("z"));
    SET_STRING_ELT(nm, 1, Rf_mkChar("lambda"));
    SET_STRING_ELT(nm, 2, Rf_mkChar("logLZ"));
    Rf_setAttrib(o, R_NamesSymbol, nm);
    UNPROTECT(4);
    return o;
}

/* ---- scripted uniform stream -------------------------------------------- */

#define SCRIPT_MAX 8192
static double script[SCRIPT_MAX];
static int script_len = 0, script_pos = 0;
static uint64_t fallback = 88172645463325252ULL;
static double current;

SEXP t_script_stream(SEXP v) {
    int m = LENGTH(v);
    if (m > SCRIPT_MAX) Rf_error("script too long");
    for (int i = 0; i < m; i++) script[i] = REAL(v)[i];
    script_len = m;
    script_pos = 0;
    return R_NilValue;
}

SEXP t_script_used(void) { return Rf_ScalarInteger(script_pos); }

double *user_unif_rand(void) {
    if (script_pos < script_len) {
        current = script[script_pos];
    } else {
        fallback ^= fallback << 13;
        fallback ^= fallback >> 7;
        fallback ^= fallback << 17;
        current = ((double)(fallback >> 11) + 0.5) / 9007199254740992.0;
    }
    script_pos++;
    return &current;
}
