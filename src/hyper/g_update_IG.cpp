// g_update_IG.cpp -- inverse-gamma draw of the prior scale g.
//
// With the D included coefficients Gaussian about b0 with precision P0 / g
// and g ~ inverse-gamma(shape a_g, scale b_g), the conditional of g is
// inverse-gamma with
//   shape a_g + D / 2,   scale b_g + quad / 2,
// quad being the quadratic form of the coefficients under P0.  It is drawn
// as 1 / x with x ~ Gamma(shape, rate).
//
// Reads   a_g, b_g, D, quad.
// Writes  *g, always (also when the draw repeats the old value).
// Draws   one Rf_rgamma(shape, 1 / rate).
// No scratch.  D = 0 (the empty model) is a plain draw from the prior's
// conditional; D < 0 is refused ("g_update_IG: 'D' must be at least 0,
// got %d") before anything is drawn.
#include "linalg/boundary.h"
#include "hyper/hyper.h"
#include "nembral.h"

namespace nembral {

void g_update_IG(double* g, double a_g, double b_g, int D, double quad) {
    const double shape = static_cast<double>(D) * 0.5 + a_g;
    const double rate = quad * 0.5 + b_g;
    const double x = Rf_rgamma(shape, 1.0 / rate);
    *g = 1.0 / x;
}

}  // namespace nembral

extern "C" void g_update_IG(double* g, double a_g, double b_g, int D, double quad) {
    nembral::guarded([&] {
        if (D < 0) nembral::failf("g_update_IG: 'D' must be at least 0, got %d", D);
        nembral::g_update_IG(g, a_g, b_g, D, quad);
    });
}
