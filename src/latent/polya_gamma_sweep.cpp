// polya_gamma_sweep.cpp -- the latent sweep of the Polya-Gamma augmentation
// (Polson, Scott & Windle 2013), the R front end's second latent scheme.
//
// With kappa_i = y_i - 1/2 and omega_i ~ PG(1, eta_i),
//   P(y_i | eta_i) = e^{kappa_i eta_i} / (1 + e^{eta_i})
//                  = 2^-1 E[exp(kappa_i eta_i - omega_i eta_i^2 / 2)],
// so given omega the likelihood of the coefficients is that of a Gaussian
// regression of z_i = kappa_i / omega_i on x_i with variance 1 / omega_i:
// exactly what the model search scores, with lambda_i = 1 / omega_i.  The
// conditional of omega_i given the coefficients is PG(1, eta_i).
//
//   eta = X beta over the included covariates, plus the offset when given
//   for i = 0 .. n-1, in order:
//     omega_i  = PG(1, eta_i) draw;  lambda_i = 1 / omega_i
//     z_i      = (y_i - 1/2) / omega_i   (y_i > 0 counts as 1, else 0)
//   loglik = sum_i log P(y_i | eta_i)
//
// Reads X, y, beta, GAM and the offset; writes lambda, z, eta (n each) and
// *loglik.  Draws the PG draws of the observations in order.
#include <cmath>

#include "latent/latent.h"
#include "latent/polya_gamma.h"
#include "linalg/boundary.h"
#include "linalg/linear_predictor.h"

namespace nembral {

double log_plogis(double eta) {
    return eta >= 0.0 ? -std::log1p(std::exp(-eta)) : eta - std::log1p(std::exp(eta));
}
double log_plogis_lower(double eta) {
    return eta <= 0.0 ? -std::log1p(std::exp(eta)) : -eta - std::log1p(std::exp(-eta));
}

void polya_gamma_sweep(int n, int p, const Design& X, const double* y, const double* beta,
                       const int* GAM, const double* offset, double* lambda, double* z,
                       double* eta, double* loglik) {
    linear_predictor(X, GAM, beta, eta);
    if (offset != nullptr)
        for (int i = 0; i < n; ++i) eta[i] += offset[i];
    double ll = 0.0;
    for (int i = 0; i < n; ++i) {
        const double e = eta[i];
        if (!std::isfinite(e)) fail("the linear predictor is not finite; the coefficients diverged\n");
        const double omega = draw_polya_gamma(e);
        const bool success = y[i] > 0;
        lambda[i] = 1.0 / omega;
        z[i] = (success ? 0.5 : -0.5) / omega;
        ll += success ? log_plogis(e) : log_plogis_lower(e);
    }
    *loglik = ll;
}

}  // namespace nembral
