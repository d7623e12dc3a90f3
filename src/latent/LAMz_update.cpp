// LAMz_update.cpp -- the latent sweep: for every observation a new latent
// utility z_i and mixing variance lambda_i given the inclusion vector GAM and
// the coefficients beta, and the latent log-density sum logLZ.
//
//   eta   = X beta over the included covariates (in increasing covariate
//           order; 0 when none is included)
//   s     = sqrt(t)
//   for i = 0 .. n-1, in order:
//     z_i      = draw above 0 when y_i > 0, draw below 0 otherwise (y_i <= 0
//                or NaN), logistic(eta_i, s) truncated at 0; stored at once
//     R        = |z_i - eta_i|; R infinite, NaN or above 1e10 stops the call
//                with "Object R is (close to) infinite or NaN.\n"
//     lambda_i = lambdadist_temp(R, t); a NaN (no try accepted within the
//                bound of lambdadist_temp.cpp, as at temperatures far from 1)
//                stops the call with "LAMz_update: no mixing variance was
//                accepted for observation %d in %ld tries (temperature %g)\n";
//                otherwise stored
//     logLZ   += ln phi(z_i; eta_i, sqrt(lambda_i t))
//                + ln f(sqrt(lambda_i)/2) - 1/2 ln(16 lambda_i)
// with f the Kolmogorov-Smirnov density: lambda = (2 psi)^2 with psi
// Kolmogorov-Smirnov has log density ln f(sqrt(lambda)/2) - 1/2 ln(16 lambda).
// ln f is taken on the log scale, so every term is finite.
//
// Reads X (n x p), y, beta and GAM; writes z, lambda (previous contents not
// read) and *logLZ.  On the guard's failure z holds new values for
// observations 0..i, lambda for 0..i-1, and logLZ is not written.  p < 1
// with n >= 1 is refused ("LAMz_update: 'p' must be at least 1, got %d");
// the mixing-variance draw checks for interrupts in long rejection runs.
// Draws, observation by observation: the one Rf_runif of the truncated draw,
// then those of lambdadist_temp.  Scratch, allocated once per call: eta
// (n doubles), unless the caller lends it.  With n < 1 nothing is drawn and
// logLZ is 0.  The R front end's options (latent.h) change the minimum
// number of tries of each mixing variance (the law is the same) and add a
// known offset to eta.
#include <cmath>
#include <cstddef>
#include <vector>

#include "latent/latent.h"
#include "linalg/boundary.h"
#include "linalg/linear_predictor.h"
#include "linalg/host.h"
#include "nembral.h"

namespace nembral {

void latent_sweep(int n, int p, const Design& X, const double* y, const double* beta,
                  const int* GAM, double* lambda, double* z, double t, double* logLZ,
                  const LatentOptions& options) {
    if (n < 1) {
        *logLZ = 0.0;
        return;
    }
    if (p < 1) failf("LAMz_update: 'p' must be at least 1, got %d", p);
    // 1-4. linear predictor of the included covariates (those flagged 1)
    std::vector<double> own;
    double* eta = options.eta;
    if (eta == nullptr) {
        own.resize(static_cast<std::size_t>(n));
        eta = own.data();
    }
    linear_predictor(X, GAM, beta, eta);
    if (options.offset != nullptr)
        for (int i = 0; i < n; ++i) eta[i] += options.offset[i];

    // 5-7. one observation at a time
    const double s = std::sqrt(t);
    double T1 = 0.0;  // mixing-variance terms
    double T2 = 0.0;  // normal terms
    for (int i = 0; i < n; ++i) {
        const double e = eta[i];
        const double zi = y[i] > 0 ? draw_above(e, s, 0.0) : draw_below(e, s, 0.0);
        z[i] = zi;
        const double R = std::fabs(zi - e);
        if (!(R <= 1e10)) fail("Object R is (close to) infinite or NaN.\n");
        const double li = draw_mixing_variance(R, t, options.min_tries);
        if (std::isnan(li))
            failf("LAMz_update: no mixing variance was accepted for observation %d in %ld tries "
                  "(temperature %g)\n",
                  i + 1, options.min_tries > kMaxTries ? options.min_tries : kMaxTries, t);
        lambda[i] = li;
        T1 += log_ks_density(0.5 * std::sqrt(li)) - 0.5 * std::log(16.0 * li);
        T2 += Rf_dnorm4(zi, e, std::sqrt(li * t), 1);
    }
    *logLZ = T1 + T2;
}

}  // namespace nembral

extern "C" void LAMz_update(int n, int p, const double* X, const double* y, const double* beta,
                            const int* GAM, double* lambda, double* z, double temperature,
                            double* logLZ) {
    nembral::guarded(
        [&] {
            nembral::latent_sweep(n, p, nembral::Design(X, n, p), y, beta, GAM, lambda, z,
                                  temperature, logLZ);
        });
}
