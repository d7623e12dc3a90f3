/* Every exported routine that takes a size, called by name with the sizes
 * given (which may be 0 or negative) and harmless data: arrays of ones,
 * index arrays of zeros, each wide enough for the sizes.  Returns the
 * routine's result where it has one (Pgam_update, dmvnorm, the logLZ of
 * LAMz_update, the g of the g updates), otherwise 0; used by the table of
 * sizes below one.  The generator is bracketed as usual. */
#include <string.h>
#include <R.h>
#include <Rinternals.h>
#include "nembral.h"

static double *ones(size_t k) {
    double *v = (double *)R_alloc(k, sizeof(double));
    for (size_t i = 0; i < k; i++) v[i] = 1.0;
    return v;
}
static int *zeros(size_t k) {
    int *v = (int *)R_alloc(k, sizeof(int));
    memset(v, 0, k * sizeof(int));
    return v;
}

SEXP t_size_case(SEXP which, SEXP s1, SEXP s2) {
    const char *w = CHAR(STRING_ELT(which, 0));
    int a = Rf_asInteger(s1), b = Rf_asInteger(s2);
    size_t m = 1;
    if ((size_t)abs(a) > m) m = (size_t)abs(a);
    if ((size_t)abs(b) > m) m = (size_t)abs(b);
    size_t cells = m * m + 8;
    double *d1 = ones(cells), *d2 = ones(cells), *d3 = ones(cells), *d4 = ones(cells);
    double *d5 = ones(cells), *d6 = ones(cells), *d7 = ones(cells);
    int *i1 = zeros(cells), *i2 = zeros(cells);
    int k1 = 0, k2 = 0, k3 = 0;
    double x1 = 0, x2 = 0, x3 = 0, r = 0, g = 2.0;
    GetRNGstate();
    if (!strcmp(w, "Vgam_Bgam_update"))            /* D = a, n = b */
        Vgam_Bgam_update(d1, d2, a, b, d3, d4, 1.0, d5, d6, d7);
    else if (!strcmp(w, "Pgam_update"))            /* D = a, n = b */
        r = Pgam_update(a, b, d1, d2, d3, d4, NULL, d5, 'L');
    else if (!strcmp(w, "betaGAM_update"))         /* n = a, p = b */
        betaGAM_update(a, b, d1, d2, d3, 1.0, d4, d5, i1, d6, d7, i2, 1.0, &k1, &k2, &x1, &x2,
                       &k3, &x3);
    else if (!strcmp(w, "LAMz_update")) {         /* n = a, p = b */
        r = -1;
        LAMz_update(a, b, d1, d2, d3, i1, d4, d5, 1.0, &r);
    } else if (!strcmp(w, "Pi_update"))            /* p = a */
        Pi_update(d1, i1, d2, d3, a);
    else if (!strcmp(w, "mu_phi_update"))          /* p = a */
        mu_phi_update(d1, d2, d3, a, 2.0, 1.0, d4, d5, 0.5, 0.5);
    else if (!strcmp(w, "g_update_IG")) {          /* D = a */
        g_update_IG(&g, 2.0, 2.0, a, 1.0);
        r = g;
    } else if (!strcmp(w, "g_update_hyperg")) {    /* D = a */
        g_update_hyperg(&g, 2.0, 2.0, a, 1.0, 0.5);
        r = g;
    } else if (!strcmp(w, "dmvnorm"))              /* k = a */
        r = dmvnorm(d1, a, d2, d3, 'L');
    else if (!strcmp(w, "matrixInverse"))          /* k = a */
        matrixInverse(d1, a);
    else if (!strcmp(w, "diagonalize"))            /* k = a */
        diagonalize(d1, a, d2);
    else if (!strcmp(w, "makeSymmetric"))          /* k = a */
        makeSymmetric(d1, a);
    else if (!strcmp(w, "LowerTri_fillZeros"))     /* k = a */
        LowerTri_fillZeros(d1, a);
    else if (!strcmp(w, "UpperTri_fillZeros"))     /* k = a */
        UpperTri_fillZeros(d1, a);
    else if (!strcmp(w, "matrixRow"))              /* ld = a, k = b */
        matrixRow(d1, a, b, i1, d2);
    else if (!strcmp(w, "matrixSubset"))           /* nrow = a, ncol = b */
        matrixSubset(d1, i1, a, b, d2);
    else if (!strcmp(w, "matrixSubsetRows"))       /* nrow = a, ncol = b */
        matrixSubsetRows(d1, i1, a, b, d2);
    else if (!strcmp(w, "vectorSubset"))           /* k = a */
        vectorSubset(d1, i1, a, d2);
    else
        Rf_error("no size case for %s", w);
    PutRNGstate();
    return Rf_ScalarReal(r);
}
