// shared_pi_update.cpp -- the beta-binomial model prior: one inclusion
// probability pi shared by the candidate covariates.
//
// With pi ~ Beta(a, b) and each of the q candidates included with
// probability pi, the conditional of pi given the inclusion vector is
//   pi | GAM ~ Beta(a + D, b + q - D),
// D the number of included candidates.  Integrating pi out gives the
// beta-binomial prior on the model size, P(gam) = B(a + D, b + q - D) / B(a, b).
//
// Reads   GAM (entries first .. p-1 are the candidates; the ones before are
//         not candidates and keep their Pi).
// Writes  Pi_j = pi for every candidate j.
// Draws   one Rf_rbeta(a + D, b + q - D).
#include "hyper/hyper.h"
#include "linalg/host.h"

namespace nembral {

double shared_pi_update(double* Pi, const int* GAM, int first, int p, double a, double b) {
    int D = 0;
    for (int j = first; j < p; ++j) D += GAM[j] == 1;
    const int q = p - first;
    const double pi = Rf_rbeta(a + D, b + (q - D));
    for (int j = first; j < p; ++j) Pi[j] = pi;
    return pi;
}

}  // namespace nembral
