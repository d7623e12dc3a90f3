// trunclogis.cpp -- one draw from the logistic distribution with location mu
// and scale s truncated at the point b: lefttrunclogis keeps (b, +inf),
// righttrunclogis keeps (-inf, b).
//
// Inversion with one uniform u.  With x = (b - mu)/s and F the standard
// logistic distribution function the draws are
//     above b:  mu + s Q(F(x) + (1 - F(x)) u),
//     below b:  mu + s Q(u F(x)).
// Both probabilities are carried as the logarithm of the tail that lies
// beyond the draw, away from b:
//     above b:  ln P(X > q) = ln(1 - F(x)) + ln(1 - u)   -> upper-tail quantile
//     below b:  ln P(X < q) = ln F(x) + ln u             -> lower-tail quantile
// with ln F and ln(1 - F) from Rf_plogis(.., log = 1) and the quantile from
// Rf_qlogis(.., log = 1).  Far in a tail (F rounds to 1 from x ~ 36.7, F
// underflows to 0 below x ~ -745) nothing rounds to 0 or 1: the draw stays
// finite and on its side of b.  In the ordinary range it agrees with the
// plain-probability formulas above to rounding.  Should the excess over b be
// below the resolution of the result, the draw is the next double beyond b.
// A NaN or infinite location gives a NaN or infinite draw, left to the
// caller's guard.
//
// Draws: exactly one Rf_runif(0, 1) per call, after the distribution
// function.  Reads and writes no arrays, allocates nothing.
#include <cmath>

#include "latent/latent.h"
#include "linalg/boundary.h"
#include "linalg/host.h"
#include "nembral.h"

namespace nembral {

double draw_above(double mu, double s, double b) {
    const double x = (b - mu) / s;
    // ln P(X > x) for the standard logistic
    const double log_upper = Rf_plogis(x, 0.0, 1.0, /*lower_tail=*/0, /*log_p=*/1);
    const double u = Rf_runif(0.0, 1.0);
    // ln P(X > q) = ln P(X > x) + ln(1 - u)
    const double q = Rf_qlogis(log_upper + std::log1p(-u), 0.0, 1.0, 0, 1);
    double z = q * s + mu;
    if (z <= b && std::isfinite(z)) z = std::nextafter(b, HUGE_VAL);
    return z;
}

double draw_below(double mu, double s, double b) {
    const double x = (b - mu) / s;
    // ln P(X < x) for the standard logistic
    const double log_lower = Rf_plogis(x, 0.0, 1.0, /*lower_tail=*/1, /*log_p=*/1);
    const double u = Rf_runif(0.0, 1.0);
    // ln P(X < q) = ln P(X < x) + ln u
    const double q = Rf_qlogis(log_lower + std::log(u), 0.0, 1.0, 1, 1);
    double z = q * s + mu;
    if (z >= b && std::isfinite(z)) z = std::nextafter(b, -HUGE_VAL);
    return z;
}

}  // namespace nembral

extern "C" double lefttrunclogis(double location, double scale, double point) {
    double z = 0.0;
    nembral::guarded([&] { z = nembral::draw_above(location, scale, point); });
    return z;
}

extern "C" double righttrunclogis(double location, double scale, double point) {
    double z = 0.0;
    nembral::guarded([&] { z = nembral::draw_below(location, scale, point); });
    return z;
}
