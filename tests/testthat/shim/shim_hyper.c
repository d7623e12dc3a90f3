/* .Call wrappers of the hyperparameter updates, for the tests.  Each brackets
 * the routine with GetRNGstate()/PutRNGstate(), so set.seed() in R fixes the
 * draws and R code can replay them.  Inputs are copied; results come back as
 * new vectors.  The *_chain wrappers repeat one step nsteps times and return
 * the path, so a chain test costs one .Call. */
#include <R.h>
#include <Rinternals.h>
#include "nembral.h"

static SEXP copy_real(SEXP x) { return Rf_duplicate(Rf_coerceVector(x, REALSXP)); }

/* Pi_update(Pi, GAM, mu, phi, p); returns the new Pi. */
SEXP t_Pi_update(SEXP Pi, SEXP GAM, SEXP mu, SEXP phi, SEXP p) {
    SEXP o = PROTECT(copy_real(Pi));
    SEXP gam = PROTECT(Rf_coerceVector(GAM, INTSXP));
    GetRNGstate();
    Pi_update(REAL(o), INTEGER(gam), REAL(mu), REAL(phi), Rf_asInteger(p));
    PutRNGstate();
    UNPROTECT(2);
    return o;
}

/* nsteps calls of mu_phi_update with p = length(mu) covariates; returns
 * list(mu = p x nsteps, phi = p x nsteps, Pi = the Pi array after the
 * calls).  nsteps = 1 with an explicit p (which may be <= 0) is one plain
 * call; then mu and phi come back as vectors of the input length. */
SEXP t_mu_phi_chain(SEXP mu, SEXP phi, SEXP Pi, SEXP p, SEXP a_phi, SEXP b_phi, SEXP tau_mu,
                    SEXP m_mu, SEXP sd_mu, SEXP sd_phi, SEXP nsteps) {
    int k = LENGTH(mu), ns = Rf_asInteger(nsteps), pp = Rf_asInteger(p);
    SEXP m = PROTECT(copy_real(mu)), f = PROTECT(copy_real(phi)), q = PROTECT(copy_real(Pi));
    SEXP mo = PROTECT(Rf_allocMatrix(REALSXP, k, ns)), fo = PROTECT(Rf_allocMatrix(REALSXP, k, ns));
    GetRNGstate();
    for (int s = 0; s < ns; ++s) {
        mu_phi_update(REAL(m), REAL(f), REAL(q), pp, Rf_asReal(a_phi), Rf_asReal(b_phi),
                      REAL(tau_mu), REAL(m_mu), Rf_asReal(sd_mu), Rf_asReal(sd_phi));
        for (int j = 0; j < k; ++j) {
            REAL(mo)[(R_xlen_t)s * k + j] = REAL(m)[j];
            REAL(fo)[(R_xlen_t)s * k + j] = REAL(f)[j];
        }
    }
    PutRNGstate();
    SEXP out = PROTECT(Rf_allocVector(VECSXP, 3));
    SET_VECTOR_ELT(out, 0, mo);
    SET_VECTOR_ELT(out, 1, fo);
    SET_VECTOR_ELT(out, 2, q);
    SEXP nm = PROTECT(Rf_allocVector(STRSXP, 3));
    SET_STRING_ELT(nm, 0, Rf_mkChar("mu"));
    SET_STRING_ELT(nm, 1, Rf_mkChar("phi"));
    SET_STRING_ELT(nm, 2, Rf_mkChar("Pi"));
    Rf_setAttrib(out, R_NamesSymbol, nm);
    UNPROTECT(7);
    return out;
}

/* ndraws calls of g_update_IG on the same g; returns the g after each. */
SEXP t_g_update_IG(SEXP g, SEXP a_g, SEXP b_g, SEXP D, SEXP quad, SEXP ndraws) {
    int nd = Rf_asInteger(ndraws);
    double gg = Rf_asReal(g);
    SEXP o = PROTECT(Rf_allocVector(REALSXP, nd));
    GetRNGstate();
    for (int s = 0; s < nd; ++s) {
        g_update_IG(&gg, Rf_asReal(a_g), Rf_asReal(b_g), Rf_asInteger(D), Rf_asReal(quad));
        REAL(o)[s] = gg;
    }
    PutRNGstate();
    UNPROTECT(1);
    return o;
}

/* length(g) independent chains of g_update_hyperg, nsteps steps each, the
 * chains stepped in turn; returns the length(g) x nsteps path. */
SEXP t_g_hyperg_chain(SEXP g, SEXP a_g, SEXP b_g, SEXP D, SEXP quad, SEXP sd_g, SEXP nsteps) {
    int k = LENGTH(g), ns = Rf_asInteger(nsteps);
    SEXP gg = PROTECT(copy_real(g));
    SEXP o = PROTECT(Rf_allocMatrix(REALSXP, k, ns));
    GetRNGstate();
    for (int s = 0; s < ns; ++s)
        for (int j = 0; j < k; ++j) {
            g_update_hyperg(REAL(gg) + j, Rf_asReal(a_g), Rf_asReal(b_g), Rf_asInteger(D),
                            Rf_asReal(quad), Rf_asReal(sd_g));
            REAL(o)[(R_xlen_t)s * k + j] = REAL(gg)[j];
        }
    PutRNGstate();
    UNPROTECT(2);
    return o;
}
