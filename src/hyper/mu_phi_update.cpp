// mu_phi_update.cpp -- Metropolis step on the mean and precision of the
// Beta prior of each inclusion probability.
//
// Hierarchy of covariate j:
//   Pi_j  ~ Beta(phi_j mu_j, (1 - mu_j) phi_j),
//   mu_j  ~ Beta(m_j tau_j, (1 - m_j) tau_j),
//   phi_j ~ Gamma(shape a_phi, rate b_phi).
// The conditional of (mu_j, phi_j) given Pi_j has the log density
//   T(x, f) = log Beta(x; m_j tau_j, (1 - m_j) tau_j)
//           + log Gamma(f; a_phi, scale 1 / b_phi)
//           + log Beta(q; f x, (1 - x) f),
// with q = Pi_j, except that a Pi_j of exactly 0 is read as 1e-07 and one
// of exactly 1 as 0.9999999 (Pi itself is never written).
//
// The step moves (log mu_j, log phi_j) together by a normal random walk,
// the walk in log mu_j folded at 0 so that mu' = exp(-|r|) <= 1.  The fold
// keeps the proposal symmetric; the change to the log scale does not leave
// the target alone, so the acceptance compares with log(u)
//   T(mu', phi') - T(mu_j, phi_j)
//     + log(mu') + log(phi') - log(mu_j) - log(phi_j),
// which makes the conditional of (mu_j, phi_j) the stationary law.
//
// Reads   Pi, tau_mu, m_mu (p entries each) and the scalar settings.
// Writes  mu_j and phi_j, both when the step is accepted, neither otherwise;
//         nothing when p < 1.
// Draws   per covariate j = 0 .. p-1 in order, accepted or not:
//         Rf_rnorm(log mu_j, sd_mu), Rf_rnorm(log phi_j, sd_phi),
//         Rf_runif(0, 1).
// No scratch.  A difference that is not a number rejects.
// mu_phi_update_cached (the R front end) keeps the target of each current
// pair between calls, so it is recomputed only when mu_j, phi_j or Pi_j
// changed; the draws and results are the same.
#include <cmath>

#include "linalg/boundary.h"
#include "hyper/hyper.h"
#include "nembral.h"

namespace nembral {

namespace {

constexpr double kPiFloor = 1e-07;
constexpr double kPiCeiling = 0.9999999;

// T(x, f) of the contract above, for one covariate.
double log_target(double x, double f, double q, double a_phi, double b_phi, double tau,
                  double m) {
    return Rf_dbeta(x, m * tau, (1.0 - m) * tau, 1) + Rf_dgamma(f, a_phi, 1.0 / b_phi, 1) +
           Rf_dbeta(q, f * x, (1.0 - x) * f, 1);
}

}  // namespace

namespace {

// One step for covariate j; t_cur is the target of the current pair.
// Returns the target of the pair it leaves.
double step(double* mu, double* phi, const double* Pi, int j, double a_phi, double b_phi,
            const double* tau_mu, const double* m_mu, double sd_mu, double sd_phi, double q,
            double t_cur) {
    // 2.-3. Proposal on the log scale, folded at 0 for the mean.
    const double log_mu = std::log(mu[j]);
    const double log_phi = std::log(phi[j]);
    const double r = Rf_rnorm(log_mu, sd_mu);
    const double mu_new = std::exp(-std::fabs(r));
    const double s = Rf_rnorm(log_phi, sd_phi);
    const double phi_new = std::exp(s);

    // 4. Log target of the proposed pair and the log-Jacobian of the move in
    //    (log mu, log phi).
    const double t_new = log_target(mu_new, phi_new, q, a_phi, b_phi, tau_mu[j], m_mu[j]);
    const double jacobian = std::log(mu_new) + std::log(phi_new) - log_mu - log_phi;

    // 5.-6. Accept or keep both together.
    const double u = Rf_runif(0.0, 1.0);
    if ((t_new - t_cur) + jacobian > std::log(u)) {
        mu[j] = mu_new;
        phi[j] = phi_new;
        return t_new;
    }
    return t_cur;
}

// 1. The probability the target sees, clamped off the ends.
double clamped(double q) { return q == 0.0 ? kPiFloor : (q == 1.0 ? kPiCeiling : q); }

}  // namespace

void mu_phi_update(double* mu, double* phi, const double* Pi, int p, double a_phi, double b_phi,
                   const double* tau_mu, const double* m_mu, double sd_mu, double sd_phi) {
    for (int j = 0; j < p; ++j) {
        const double q = clamped(Pi[j]);
        const double t_cur = log_target(mu[j], phi[j], q, a_phi, b_phi, tau_mu[j], m_mu[j]);
        step(mu, phi, Pi, j, a_phi, b_phi, tau_mu, m_mu, sd_mu, sd_phi, q, t_cur);
    }
}

void mu_phi_update_cached(double* mu, double* phi, const double* Pi, int p, double a_phi,
                          double b_phi, const double* tau_mu, const double* m_mu, double sd_mu,
                          double sd_phi, double* cache, double* key) {
    for (int j = 0; j < p; ++j) {
        const double q = clamped(Pi[j]);
        double* k = key + 3 * static_cast<long>(j);
        if (!(k[0] == mu[j] && k[1] == phi[j] && k[2] == q))
            cache[j] = log_target(mu[j], phi[j], q, a_phi, b_phi, tau_mu[j], m_mu[j]);
        cache[j] = step(mu, phi, Pi, j, a_phi, b_phi, tau_mu, m_mu, sd_mu, sd_phi, q, cache[j]);
        k[0] = mu[j];
        k[1] = phi[j];
        k[2] = q;
    }
}

}  // namespace nembral

extern "C" void mu_phi_update(double* mu, double* phi, const double* Pi, int p, double a_phi,
                              double b_phi, const double* tau_mu, const double* m_mu,
                              double sd_mu, double sd_phi) {
    nembral::guarded([&] {
        nembral::mu_phi_update(mu, phi, Pi, p, a_phi, b_phi, tau_mu, m_mu, sd_mu, sd_phi);
    });
}
