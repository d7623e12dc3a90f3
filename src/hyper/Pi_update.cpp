// Pi_update.cpp -- conjugate draw of the prior inclusion probabilities.
//
// Each Pi_j has a Beta prior with mean mu_j and precision phi_j, that is
// Beta(mu_j phi_j, (1 - mu_j) phi_j); given the indicator GAM_j its
// conditional is
//
//   Pi_j | GAM_j ~ Beta(mu_j phi_j + GAM_j, (1 - mu_j) phi_j + 1 - GAM_j).
//
// Reads   GAM, mu, phi (p entries each).
// Writes  every entry of Pi; nothing when p < 1.
// Draws   one Rf_rbeta(a, b) per covariate, j = 0 .. p-1 in order (the host's
//         Beta draw returns 0 or 1 for a zero parameter, as R's rbeta does).
// No scratch.
#include "linalg/boundary.h"
#include "hyper/hyper.h"
#include "nembral.h"

namespace nembral {

void Pi_update(double* Pi, const int* GAM, const double* mu, const double* phi, int p) {
    for (int j = 0; j < p; ++j) {
        const double gam = static_cast<double>(GAM[j]);
        const double a = mu[j] * phi[j] + gam;
        const double b = ((1.0 - mu[j]) * phi[j] + 1.0) - gam;
        Pi[j] = Rf_rbeta(a, b);
    }
}

}  // namespace nembral

extern "C" void Pi_update(double* Pi, const int* GAM, const double* mu, const double* phi, int p) {
    nembral::guarded([&] { nembral::Pi_update(Pi, GAM, mu, phi, p); });
}
