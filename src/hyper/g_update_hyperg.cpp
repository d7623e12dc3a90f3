// g_update_hyperg.cpp -- Metropolis step on log g under a beta-prime prior.
//
// Target of x = g, written on the log scale lx = log x:
//   T(x, lx) = -D/2 lx - quad / (2 x)                       coefficients
//            + (a - 1) lx - lbeta(a, b) - (a + b) log(1 + x)  beta-prime(a, b)
//            + lx                                            d x / d lx
// so that a symmetric normal walk on lx, accepted with probability
// min(1, exp(T' - T)), leaves the conditional of g invariant.  The proposal
// is scored with the normal draw itself as its logarithm.
//
// Reads   a_g = a, b_g = b, D, quad, sd_g.
// Writes  *g when the step is accepted; otherwise leaves it as it was.
// Draws   Rf_rnorm(log g, sd_g), then Rf_runif(0, 1), accepted or not.
// No scratch.  A ratio that is not a number rejects.  D < 0 is refused
// ("g_update_hyperg: 'D' must be at least 0, got %d") before any draw.
#include <cmath>

#include "linalg/boundary.h"
#include "hyper/hyper.h"
#include "nembral.h"

namespace nembral {

namespace {

double log_target(double x, double lx, double a, double b, int D, double quad) {
    const double minus_half_d = static_cast<double>(-D) * 0.5;
    return minus_half_d * lx - quad / (x + x) +
           ((a - 1.0) * lx - Rf_lbeta(a, b) - (a + b) * std::log(1.0 + x)) + lx;
}

}  // namespace

void g_update_hyperg(double* g, double a_g, double b_g, int D, double quad, double sd_g) {
    // 1.-2. Random walk on the log scale.
    const double l = std::log(*g);
    const double l_new = Rf_rnorm(l, sd_g);
    const double g_new = std::exp(l_new);

    // 3.-5. Ratio of the targets on the log scale.
    const double ratio = std::exp(log_target(g_new, l_new, a_g, b_g, D, quad) -
                                  log_target(*g, l, a_g, b_g, D, quad));

    // 6.-7. Accept or keep.
    const double u = Rf_runif(0.0, 1.0);
    if (ratio > u) *g = g_new;
}

}  // namespace nembral

extern "C" void g_update_hyperg(double* g, double a_g, double b_g, int D, double quad,
                                double sd_g) {
    nembral::guarded([&] {
        if (D < 0) nembral::failf("g_update_hyperg: 'D' must be at least 0, got %d", D);
        nembral::g_update_hyperg(g, a_g, b_g, D, quad, sd_g);
    });
}
