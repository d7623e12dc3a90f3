/*
 * nembral.h -- the public interface of the nembral shared library.
 *
 * Every routine below is a plain C function exported from nembral.so.
 * Conventions shared by all of them:
 *   - matrices are column-major doubles with leading dimension equal to
 *     their row count; vectors are contiguous; counts are 32-bit ints;
 *   - an indicator vector holds one int per covariate, 1 = included;
 *   - arrays belong to the caller; outputs never overlap inputs;
 *   - routines that draw random numbers use R's generator and must be
 *     called between GetRNGstate() and PutRNGstate();
 *   - a fatal condition ends the call through Rf_error() after all scratch
 *     has been released; none of them returns an error code;
 *   - a size argument (n, p, k, D, ...) below one is answered before any
 *     BLAS or LAPACK call: a no-op where the routine's description says
 *     so, otherwise an error naming the argument ("Pgam_update: 'n' must
 *     be at least 1, got 0");
 *   - every loop ends: lambdadist_temp gives NaN after ten million rejected
 *     tries, the series tests reject what they cannot decide; long
 *     rejection runs (and logisticVS's run loop) check for a user
 *     interrupt, which ends the call through R's interrupt handling.
 *
 * logisticVS takes every argument by address (R's .C convention); all other
 * routines take sizes and scalars by value and arrays by address.
 */
#ifndef NEMBRAL_H
#define NEMBRAL_H

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define NEMBRAL_API __attribute__((visibility("default")))
#else
#define NEMBRAL_API
#endif

/* ---- sampler entry ------------------------------------------------------ */

NEMBRAL_API void logisticVS(double *X, double *y, int *n, int *p, double *b0,
                            double *P0, double *g, double *mu, double *phi,
                            double *m_mu, double *tau_mu, double *sd_mu,
                            double *a_phi, double *b_phi, double *sd_phi,
                            double *a_g, double *b_g, double *sd_g,
                            int *neighbours, int *niter, int *thin,
                            int *flagPi, int *flagMuPhi, int *gMode);

/* ---- dense matrix helpers ----------------------------------------------- */

NEMBRAL_API void diagonalize(const double *v, int k, double *out);
NEMBRAL_API void makeSymmetric(double *A, int k);
NEMBRAL_API void LowerTri_fillZeros(double *A, int k);
NEMBRAL_API void UpperTri_fillZeros(double *A, int k);
NEMBRAL_API void matrixRow(const double *A, int ld, int k, const int *row,
                           double *out);
NEMBRAL_API void matrixSubset(const double *A, const int *flags, int nrow,
                              int ncol, double *out);
NEMBRAL_API void matrixSubsetRows(const double *A, const int *flags, int nrow,
                                  int ncol, double *out);
NEMBRAL_API void vectorSubset(const double *v, const int *flags, int k,
                              double *out);
NEMBRAL_API void matrixInverse(double *A, int k);
NEMBRAL_API double dmvnorm(const double *x, int k, const double *mean,
                           const double *precision, char kind);

/* ---- model search and coefficient draw ---------------------------------- */

NEMBRAL_API void Vgam_Bgam_update(double *Vgam, double *Bgam, int D, int n,
                                  const double *Xgam, const double *P0gam,
                                  double g, const double *b0gam,
                                  const double *lambda, const double *z);
NEMBRAL_API double Pgam_update(int D, int n, const double *Xgam,
                               const double *b0gam, const double *z,
                               const double *lambdaInv,
                               const double *LambdaInv, const double *Vgam,
                               char kind);
NEMBRAL_API void betaGAM_update(int n, int p, const double *X,
                                const double *b0, const double *P0, double g,
                                const double *Pi, double *beta, int *GAM,
                                double *lambda, const double *z,
                                const int *neighbours, double temperature,
                                int *numneighs, int *selected,
                                double *logprior, double *logpost, int *D,
                                double *quad);

/* ---- latent utilities and mixing variances ------------------------------ */

NEMBRAL_API void LAMz_update(int n, int p, const double *X, const double *y,
                             const double *beta, const int *GAM,
                             double *lambda, double *z, double temperature,
                             double *logLZ);
NEMBRAL_API double lefttrunclogis(double location, double scale,
                                  double point);
NEMBRAL_API double righttrunclogis(double location, double scale,
                                   double point);
NEMBRAL_API double KS_pdf(double x);
NEMBRAL_API int local_right(double u, double lambda, double t);
NEMBRAL_API int local_left(double u, double lambda, double t);
NEMBRAL_API double lambdadist_temp(double r, double t);

/* ---- hyperparameter updates --------------------------------------------- */

NEMBRAL_API void Pi_update(double *Pi, const int *GAM, const double *mu,
                           const double *phi, int p);
NEMBRAL_API void mu_phi_update(double *mu, double *phi, const double *Pi,
                               int p, double a_phi, double b_phi,
                               const double *tau_mu, const double *m_mu,
                               double sd_mu, double sd_phi);
NEMBRAL_API void g_update_IG(double *g, double a_g, double b_g, int D,
                             double quad);
NEMBRAL_API void g_update_hyperg(double *g, double a_g, double b_g, int D,
                                 double quad, double sd_g);

#ifdef __cplusplus
}
#endif

#endif /* NEMBRAL_H */
