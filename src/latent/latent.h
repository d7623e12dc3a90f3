// latent.h -- the internal forms of the latent-variable routines, for the
// latent sweep and the exported wrappers.  Only the sweep raises a Failure;
// the mixing-variance draw (and so the sweep) can throw Interrupted at its
// interrupt checks, so every caller runs under the boundary (caught).
#ifndef NEMBRAL_LATENT_H
#define NEMBRAL_LATENT_H

#include "linalg/design.h"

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

// lambdadist_temp: one mixing variance given the residual magnitude r >= 0,
// the first accepted try from the min_tries-th on.  The exported routine and
// the .C entry make at least kMinTries tries.  NaN when no try is accepted
// within kMaxTries (or min_tries, if more) tries; the loop checks for an
// interrupt every kInterruptEvery tries (throws Interrupted).
constexpr long kMinTries = 100;
constexpr long kMaxTries = 10000000;
constexpr long kInterruptEvery = 8192;
double draw_mixing_variance(double r, double t, long min_tries);

// The latent sweep behind LAMz_update; raises Failure at the guard on R.
// The R front end also passes: the minimum number of tries of each mixing
// variance, a known offset of the linear predictor (n doubles or null) and
// an array of n doubles that receives the linear predictor (offset
// included), which the record then reads instead of forming it again.
struct LatentOptions {
    long min_tries = kMinTries;
    const double* offset = nullptr;
    double* eta = nullptr;
};
void latent_sweep(int n, int p, const Design& X, const double* y, const double* beta,
                  const int* GAM, double* lambda, double* z, double t, double* logLZ,
                  const LatentOptions& options = LatentOptions());

// The Polya-Gamma sweep of the R front end: for every observation
// omega_i ~ PG(1, eta_i), lambda_i = 1 / omega_i and the working response
// z_i = (y_i - 1/2) / omega_i, so that given omega the model is the same
// Gaussian regression of z on X with variances lambda that the model search
// scores.  eta (n doubles, offset included) is written; loglik receives the
// Bernoulli log-likelihood sum_i log P(y_i | eta_i).
void polya_gamma_sweep(int n, int p, const Design& X, const double* y, const double* beta,
                       const int* GAM, const double* offset, double* lambda, double* z,
                       double* eta, double* loglik);

// log P(y = 1 | eta) and log P(y = 0 | eta), finite for every finite eta.
double log_plogis(double eta);
double log_plogis_lower(double eta);

}  // namespace nembral

#endif
