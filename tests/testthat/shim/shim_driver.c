/* An independent replay of a sampler run, composed from the exported
 * building blocks, for checking the driver's schedule: the start-up draws,
 * then per iteration the updates in their order under the switches.  Returns
 * the state after every iteration, to be compared with the trace files. */
#include <R.h>
#include <Rinternals.h>
#include <Rmath.h>
#include <stdlib.h>
#include "nembral.h"

/* Scans the list in order and takes the first element with this name. Rf_asReal coerces it, so
   integer or logical settings work too. An unknown name ends in Rf_error, which does not return. */
static double num(SEXP a, const char *name) {
    SEXP names = Rf_getAttrib(a, R_NamesSymbol);
    for (int k = 0; k < LENGTH(a); k++)
        if (!strcmp(CHAR(STRING_ELT(names, k)), name)) return Rf_asReal(VECTOR_ELT(a, k));
    Rf_error("no argument %s", name);
    return 0;
}
/* Hands back the list element itself, not a copy. It needs no PROTECT while the list is reachable,
   and writing through it would change the caller's data. */
static SEXP arg(SEXP a, const char *name) {
    SEXP names = Rf_getAttrib(a, R_NamesSymbol);
    for (int k = 0; k < LENGTH(a); k++)
        if (!strcmp(CHAR(STRING_ELT(names, k)), name)) return VECTOR_ELT(a, k);
    Rf_error("no argument %s", name);
    return R_NilValue;
}

SEXP t_replay(SEXP a) {
    int n = (int)num(a, "n"), p = (int)num(a, "p"), niter = (int)num(a, "niter");
    int flagPi = (int)num(a, "flagPi"), flagMuPhi = (int)num(a, "flagMuPhi"), gMode = (int)num(a, "gMode");
    double *X = REAL(arg(a, "X")), *y = REAL(arg(a, "y"));
    /* Duplicated because mu_phi_update writes both in place. */
    SEXP mu = PROTECT(Rf_duplicate(arg(a, "mu"))), phi = PROTECT(Rf_duplicate(arg(a, "phi")));
    double g = num(a, "g");
    SEXP outGAM = PROTECT(Rf_allocMatrix(INTSXP, p, niter));
    SEXP outBeta = PROTECT(Rf_allocMatrix(REALSXP, p, niter));
    SEXP outScal = PROTECT(Rf_allocMatrix(REALSXP, 4, niter)); /* g, logprior+logLZ, numneighs, selected */
    double *Pi = (double *)R_alloc(p, sizeof(double)), *beta = (double *)R_alloc(p, sizeof(double));
    int *GAM = (int *)R_alloc(p, sizeof(int));
    double *z = (double *)R_alloc(n, sizeof(double)), *lambda = (double *)R_alloc(n, sizeof(double));
    int D = 0, numneighs = 0, selected = 0;
    double quad = 0, logprior = 0, logpost = 0, logLZ = 0;

    GetRNGstate();
    /* One uniform per covariate, all drawn before the normals below; reordering the draws would
       change the replay under the same seed. With Pi 0.3, a draw of 0.2 includes the covariate and
       0.4 leaves it out. */
    for (int j = 0; j < p; j++) {
        Pi[j] = REAL(mu)[j];
        double u = Rf_runif(0, 1);
        beta[j] = 0;
        GAM[j] = Pi[j] > u;
        D += GAM[j];
    }
    /* The sign of z follows y: a draw of -0.7 gives 0.7 for y = 1 and -0.7 for y = 0. */
    for (int i = 0; i < n; i++) {
        double r = fabs(Rf_rnorm(0, 1));
        z[i] = y[i] > 0 ? r : -r;
        lambda[i] = 1;
    }
    for (int it = 0; it < niter; it++) {
        if (flagMuPhi == 1)
            mu_phi_update(REAL(mu), REAL(phi), Pi, p, num(a, "a_phi"), num(a, "b_phi"),
                          REAL(arg(a, "tau_mu")), REAL(arg(a, "m_mu")), num(a, "sd_mu"), num(a, "sd_phi"));
        if (flagPi == 1) Pi_update(Pi, GAM, REAL(mu), REAL(phi), p);
        /* Uses the g of the previous iteration; the D and quad it leaves feed the g update below. */
        betaGAM_update(n, p, X, REAL(arg(a, "b0")), REAL(arg(a, "P0")), g, Pi, beta, GAM, lambda, z,
                       INTEGER(arg(a, "neighbours")), 1.0, &numneighs, &selected, &logprior,
                       &logpost, &D, &quad);
        /* Runs on the new beta and GAM; its lambda and z serve the next iteration's model search. */
        LAMz_update(n, p, X, y, beta, GAM, lambda, z, 1.0, &logLZ);
        /* Any other gMode keeps g fixed. */
        if (gMode == 1) g_update_IG(&g, num(a, "a_g"), num(a, "b_g"), D, quad);
        else if (gMode == 2) g_update_hyperg(&g, num(a, "a_g"), num(a, "b_g"), D, quad, num(a, "sd_g"));
        for (int j = 0; j < p; j++) {
            /* The cast keeps the column-major offset from overflowing int. With p = 3, it = 2 and
               j = 1 the cell is 7. */
            INTEGER(outGAM)[(R_xlen_t)it * p + j] = GAM[j];
            REAL(outBeta)[(R_xlen_t)it * p + j] = beta[j];
        }
        double *s = REAL(outScal) + (R_xlen_t)it * 4;
        /* g is the value after its update, while logprior was computed before it. */
        s[0] = g; s[1] = logprior + logLZ; s[2] = numneighs; s[3] = selected;
    }
    PutRNGstate();
    SEXP out = PROTECT(Rf_allocVector(VECSXP, 5));
    SET_VECTOR_ELT(out, 0, outGAM);
    SET_VECTOR_ELT(out, 1, outBeta);
    SET_VECTOR_ELT(out, 2, outScal);
    /* mu and phi hold only their final state, not a path. */
    SET_VECTOR_ELT(out, 3, mu);
    SET_VECTOR_ELT(out, 4, phi);
    SEXP nm = PROTECT(Rf_allocVector(STRSXP, 5));
    const char *names[] = {"GAM", "beta", "scalars", "mu", "phi"};
    for (int k = 0; k < 5; k++) SET_STRING_ELT(nm, k, Rf_mkChar(names[k]));
    Rf_setAttrib(out, R_NamesSymbol, nm);
    UNPROTECT(7);
    return out;
}
