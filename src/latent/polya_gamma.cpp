// polya_gamma.cpp -- provisional PG(1, c) draw by a truncated sum of its
// infinite-convolution representation (replaced by the exact sampler).
#include <cmath>

#include "latent/polya_gamma.h"
#include "linalg/host.h"

namespace nembral {

double draw_polya_gamma(double c) {
    if (!std::isfinite(c)) return NAN;
    const double c2 = c * c / (4.0 * M_PI * M_PI);
    double s = 0.0;
    for (int k = 1; k <= 200; ++k) {
        const double d = (k - 0.5) * (k - 0.5) + c2;
        s += exp_rand() / d;
    }
    return s / (2.0 * M_PI * M_PI);
}

}  // namespace nembral
