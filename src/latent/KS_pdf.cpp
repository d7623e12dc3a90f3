// KS_pdf.cpp -- the density f of the Kolmogorov-Smirnov distribution (the
// limit law of sqrt(n) times the Kolmogorov-Smirnov statistic), and its
// logarithm for the latent sweep.
//
// Two series for the same density (K the distribution function):
//   large x:  f(x) = 8 sum_{k>=1} (-1)^(k+1) k^2 x exp(-2 k^2 x^2),
//   small x:  f(x) = sqrt(2 pi)/x^2 sum_{k>=1} (2 c_k - 1) exp(-c_k),
//             c_k = (2k - 1)^2 pi^2 / (8 x^2),
// the second being the derivative of K(x) = sqrt(2 pi)/x sum exp(-c_k).
// The alternating series needs about 4.3/x terms and loses all relative
// accuracy to cancellation as x goes to 0; the small-x series has positive
// terms whose ratio is at most exp(-pi^2) for x < 1.  So:
//   |x| >= 1:  the alternating series, summed while the next term exceeds
//              2^-52 in magnitude (the term that fails is not added; 0 from
//              |x| ~ 4.33 on, where the first term is already below 2^-52);
//   |x| <  1:  the small-x series, to full relative precision (0 once
//              exp(-c_1) underflows, below x ~ 0.041; f(0) = 0).
// f is odd in x.  No integer arithmetic: term indices are doubles.
//
// log_ks_density(x), x > 0, is ln f on the log scale: the logarithm of the
// leading term of the series in use plus log1p of the sum of the remaining
// terms relative to it.  It is finite for every finite x > 0, also where
// f itself underflows or KS_pdf returns 0, down to x ~ 1e-154 where
// pi^2/(8 x^2) overflows and the result is -inf.  ln f(0) = -inf, ln f(inf) = -inf, NaN for x < 0 or NaN.  Each
// sum stops at its first term below 1e-18 or that is not a number.
//
// Draws nothing, allocates nothing, never fails.
#include <cmath>

#include "latent/latent.h"
#include "linalg/boundary.h"
#include "linalg/cholesky.h"
#include "nembral.h"

namespace nembral {

namespace {

constexpr double kEps = 2.220446049250313e-16;   // 2^-52
constexpr double kSqrt2Pi = 2.5066282746310002;  // sqrt(2 pi)

// Small-x series at 0 < x < 1, linear scale.
double small_x_density(double x) {
    const double a = kPi2 / (8.0 * (x * x));
    if (!(std::exp(-a) > 0.0)) return 0.0;  // every term underflows (x == 0 too)
    double sum = 0.0;
    for (double k = 1.0;; k += 1.0) {
        const double c = (2.0 * k - 1.0) * (2.0 * k - 1.0) * a;
        const double term = (2.0 * c - 1.0) * std::exp(-c);
        sum += term;
        if (term <= kEps * 1e-2 * sum) break;
    }
    return kSqrt2Pi * sum / (x * x);
}

}  // namespace

double ks_density(double x) {
    if (std::isnan(x)) return x;
    if (std::isinf(x)) return 0.0;
    if (std::fabs(x) < 1.0) {
        const double f = small_x_density(std::fabs(x));
        return x < 0.0 ? -f : f;
    }
    // Alternating series: k = 1, S = 0, a = first term.
    double k = 1.0;
    double S = 0.0;
    double a = std::exp(-2.0 * (x * x)) * x;
    if (std::fabs(a) <= kEps) return 0.0;
    do {
        k += 1.0;
        S += a;
        a = (k * k) * std::pow(-1.0, k + 1.0) * x * std::exp((-2.0 * k * k) * (x * x));
    } while (std::fabs(a) > kEps);
    return 8.0 * S;
}

double log_ks_density(double x) {
    if (!(x > 0.0)) return x == 0.0 ? -HUGE_VAL : NAN;
    if (x == HUGE_VAL) return -HUGE_VAL;
    if (x < 1.0) {
        // leading term sqrt(2 pi)/x^2 (2a - 1) e^-a, a = c_1; the others
        // relative to it: (2 c_k - 1)/(2a - 1) exp(-(c_k - a)), c_k - a = 4k(k-1)a
        const double a = kPi2 / (8.0 * (x * x));
        if (a == HUGE_VAL) return -HUGE_VAL;
        if (!(2.0 * a < HUGE_VAL))  // 2a - 1 would overflow; the other terms are 0
            return kLogSqrt2Pi - 2.0 * std::log(x) + (std::log(a) + M_LN2) - a;
        const double lead = kLogSqrt2Pi - 2.0 * std::log(x) + std::log(2.0 * a - 1.0) - a;
        double rest = 0.0;
        for (double k = 2.0;; k += 1.0) {
            const double c = (2.0 * k - 1.0) * (2.0 * k - 1.0) * a;
            const double r = (2.0 * c - 1.0) / (2.0 * a - 1.0) * std::exp(-4.0 * k * (k - 1.0) * a);
            if (std::isnan(r)) break;
            rest += r;
            if (r <= 1e-18) break;
        }
        return lead + std::log1p(rest);
    }
    // leading term 8 x e^(-2x^2); the others relative to it:
    // (-1)^(k+1) k^2 exp(-2 (k^2 - 1) x^2)
    const double x2 = x * x;
    const double lead = std::log(8.0 * x) - 2.0 * x2;
    double rest = 0.0;
    double sign = -1.0;
    for (double k = 2.0;; k += 1.0, sign = -sign) {
        const double r = k * k * std::exp(-2.0 * (k * k - 1.0) * x2);
        if (std::isnan(r)) break;
        rest += sign * r;
        if (r <= 1e-18) break;
    }
    return lead + std::log1p(rest);
}

}  // namespace nembral

extern "C" double KS_pdf(double x) {
    double f = 0.0;
    nembral::guarded([&] { f = nembral::ks_density(x); });
    return f;
}
