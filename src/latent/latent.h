// latent.h -- the internal forms of the latent-variable routines, for the
// latent sweep and the exported wrappers.  None of them throws; only the
// sweep raises a Failure.
#ifndef NEMBRAL_LATENT_H
#define NEMBRAL_LATENT_H

namespace nembral {

constexpr double kPi2 = 9.869604401089358;  // pi^2

// lefttrunclogis / righttrunclogis: one logistic(mu, s) draw above / below b.
double draw_above(double mu, double s, double b);
double draw_below(double mu, double s, double b);

// KS_pdf: the Kolmogorov-Smirnov density at x (odd in x, 0 from |x| ~ 4.33).
double ks_density(double x);
// ln of the Kolmogorov-Smirnov density at x > 0, finite for every finite x > 0.
double log_ks_density(double x);

// local_right / local_left: alternating-series acceptance tests, 1 = accept.
int accept_right(double u, double lambda, double t);
int accept_left(double u, double lambda, double t);

// lambdadist_temp: one mixing variance given the residual magnitude r >= 0.
double draw_mixing_variance(double r, double t);

// The latent sweep behind LAMz_update; raises Failure at the guard on R.
void latent_sweep(int n, int p, const double* X, const double* y, const double* beta,
                  const int* GAM, double* lambda, double* z, double t, double* logLZ);

}  // namespace nembral

#endif
