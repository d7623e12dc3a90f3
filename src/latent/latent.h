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
// The same from a block stream, on any thread: no interrupt checks (the
// loop ends at kMaxTries tries).
class BlockStream;
double draw_mixing_variance(double r, double t, long min_tries, BlockStream& stream);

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
// omega_i ~ PG(m_i, eta_i), lambda_i = 1 / omega_i and the working response
// z_i = (s_i - m_i/2) / omega_i, so that given omega the model is the same
// Gaussian regression of z on X with variances lambda that the model search
// scores.  eta (n doubles, offset included) and ll (n doubles, the
// log-likelihood of each observation, which the record reads) are written;
// loglik receives their sum.  The draws come from block streams keyed by
// `key` (block_stream.h) and do not depend on `threads`.
struct PolyaGammaOptions {
    const double* offset = nullptr;  // n doubles added to the linear predictor
    const double* trials = nullptr;  // n whole numbers >= 1 (y counts successes), or null
    int threads = 1;
    unsigned long long key = 0;
};
void polya_gamma_sweep(int n, int p, const Design& X, const double* y, const double* beta,
                       const int* GAM, const PolyaGammaOptions& options, double* lambda,
                       double* z, double* eta, double* ll, double* loglik);

// The log-likelihood of observation i at eta: log P(y_i | eta) for a 0/1
// response (trials null), s log p + (m - s) log(1 - p) with s = y_i
// successes in m = trials[i] trials otherwise (a term with a zero count is
// 0 whatever eta).
double log_likelihood(double y, const double* trials, int i, double eta);

// The logistic-mixture sweep of the R front end (mixture_sweep.cpp): the
// law of latent_sweep at temperature 1, its draws from block streams keyed
// by `key`, the same for any number of threads.  eta (n doubles, offset
// included) is written, as are lambda, z and *logLZ.
struct MixtureOptions {
    const double* offset = nullptr;
    long min_tries = 1;
    int threads = 1;
    unsigned long long key = 0;
};
void mixture_sweep(int n, int p, const Design& X, const double* y, const double* beta,
                   const int* GAM, const MixtureOptions& options, double* lambda, double* z,
                   double* eta, double* logLZ);

// eta over the rows [begin, end) of the design X (its intercept column
// included): the included columns in increasing j, one multiply-add per
// entry, then the offset (n doubles or null).  Each entry's value depends
// on its row alone.
void block_linear_predictor(const Design& X, const int* GAM, const double* beta,
                            const double* offset, int begin, int end, double* eta);

// log P(y = 1 | eta) and log P(y = 0 | eta), finite for every finite eta.
double log_plogis(double eta);
double log_plogis_lower(double eta);

}  // namespace nembral

#endif
