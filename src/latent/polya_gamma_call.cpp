// polya_gamma_call.cpp -- the .Call entry nembral_rpg(c) for the tests and
// benchmarks: one PG(1, c[i]) draw for each element of the double vector c,
// in order, from draw_polya_gamma (polya_gamma.cpp).
//
// Draws: those of draw_polya_gamma for c[0], c[1], ... in turn, between one
// GetRNGstate() and one PutRNGstate().  A non-double c is an R error before
// anything is drawn; NaN or infinite elements give NaN without a draw.  No
// C++ object lives in this frame, so R's error jump crosses nothing.
#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

#include "latent/polya_gamma.h"
#include "latent/polya_gamma_call.h"

extern "C" SEXP nembral_rpg(SEXP c) {
    if (TYPEOF(c) != REALSXP) Rf_error("nembral_rpg: 'c' must be a double vector");
    const R_xlen_t n = XLENGTH(c);
    SEXP out = PROTECT(Rf_allocVector(REALSXP, n));
    const double* cc = REAL(c);
    double* draws = REAL(out);
    GetRNGstate();
    for (R_xlen_t i = 0; i < n; ++i) draws[i] = nembral::draw_polya_gamma(cc[i]);
    PutRNGstate();
    UNPROTECT(1);
    return out;
}
