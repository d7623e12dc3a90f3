// series_tests.cpp -- the two alternating-series acceptance tests for one
// candidate mixing variance lambda given a uniform u and the temperature t:
// local_right for lambda > 1 and local_left for 0 < lambda <= 1.
//
// Each compares l = ln u with ln S + H, S the partial sums of a series whose
// limit is the acceptance ratio up to the factor e^H; a partial sum reached
// after subtracting a term can accept (ln S + H > l -> 1), one reached after
// adding a term can reject (l > ln S + H -> 0), and the series grows term
// by term until one of the two happens.  A comparison with NaN is false,
// so a negative partial sum decides nothing.
//
//   right:  H = lambda (t - 1)/2 - ln t,  q = e^(-lambda/2),
//           S = 1 - 2^2 q^3 + 3^2 q^8 - 4^2 q^15 + ...   (terms m^2 q^(m^2 - 1))
//   left:   H = 1/2 ln 2 + 5/2 ln pi - 5/2 ln lambda - pi^2/(2 lambda)
//               + lambda t / 2 - ln t,
//           q = e^(-pi^2/(2 lambda)),  K = lambda/pi^2,
//           S = 1 - K + 3^2 q^8 - K q^8 + 5^2 q^24 - K q^24 + ...
//
// Outside the domain (lambda not > 0, an offset or l that is NaN as for
// t <= 0, or both infinite as for u = 0 with lambda underflowing the offset)
// neither comparison could ever succeed; the candidate is rejected at once
// instead of looping for ever.
//
// A series that can no longer decide rejects as well.  After the comparison
// of each step:
//   - a power q^k that is 0 (underflowed) or a term that is not finite:
//     every later power is 0 too, S stays where it is and neither
//     comparison can change its answer, so the candidate is rejected;
//   - a partial sum that is not finite (NaN stays NaN, -inf stays -inf):
//     rejected;
//   - more than kMaxRounds rounds: rejected.  This only happens far outside
//     the stated domain, where q is 1 or within rounding of it and the terms
//     grow before they shrink (local_right at a tiny lambda, local_left at a
//     huge one); inside it the terms underflow within about twenty rounds.
// Each rule fires only where the loop would otherwise go on for ever (or
// for an astronomical number of rounds), so every decision that the plain
// series reaches is unchanged.  Series indices are doubles, so no integer
// overflow.  Draws nothing, allocates nothing.
#include <cmath>

#include "latent/latent.h"
#include "linalg/boundary.h"
#include "nembral.h"

namespace nembral {

namespace {
constexpr double kLeftConst = 3.208398304903473;       // 1/2 ln 2 + 5/2 ln pi
constexpr long kMaxRounds = 1L << 20;                   // about 0.1 s of rounds

// True when the step just taken (power qk of its term, partial sum S)
// leaves nothing for later steps to decide.
bool exhausted(double qk, double term, double S) {
    return !(qk > 0.0) || !std::isfinite(term) || !std::isfinite(S);
}

// True when no comparison of l with ln S + H can ever succeed.
bool undecidable(double lambda, double H, double l) {
    return !(lambda > 0.0) || std::isnan(H) || std::isnan(l) || (std::isinf(H) && std::isinf(l));
}
}  // namespace

int accept_right(double u, double lambda, double t) {
    const double H = 0.5 * lambda * (t - 1.0) - std::log(t);
    const double l = std::log(u);
    if (undecidable(lambda, H, l)) return 0;
    const double q = std::exp(-0.5 * lambda);
    double S = 1.0;
    double m = 0.0;
    for (long round = 0; round < kMaxRounds; ++round) {
        m += 2.0;
        const double qa = std::pow(q, m * m - 1.0);
        const double a = m * m * qa;
        S -= a;
        if (std::log(S) + H > l) return 1;
        if (exhausted(qa, a, S)) return 0;
        const double m1 = m + 1.0;
        const double qb = std::pow(q, m1 * m1 - 1.0);
        const double b = m1 * m1 * qb;
        S += b;
        if (l > std::log(S) + H) return 0;
        if (exhausted(qb, b, S)) return 0;
    }
    return 0;
}

int accept_left(double u, double lambda, double t) {
    double H = kLeftConst;
    H -= 2.5 * std::log(lambda);
    H -= kPi2 / (lambda + lambda);
    H += 0.5 * lambda * t;
    H -= std::log(t);
    const double l = std::log(u);
    if (undecidable(lambda, H, l)) return 0;
    const double q = std::exp(-kPi2 / (lambda + lambda));
    const double K = lambda / kPi2;
    double S = 1.0;
    double j = 1.0;
    for (long round = 0; round < kMaxRounds; ++round) {
        const double qa = std::pow(q, j * j - 1.0);
        const double a = K * qa;
        S -= a;
        if (std::log(S) + H > l) return 1;
        if (exhausted(qa, a, S)) return 0;
        j += 2.0;
        const double qb = std::pow(q, j * j - 1.0);
        const double b = j * j * qb;
        S += b;
        if (l > std::log(S) + H) return 0;
        if (exhausted(qb, b, S)) return 0;
    }
    return 0;
}

}  // namespace nembral

extern "C" int local_right(double u, double lambda, double t) {
    int d = 0;
    nembral::guarded([&] { d = nembral::accept_right(u, lambda, t); });
    return d;
}

extern "C" int local_left(double u, double lambda, double t) {
    int d = 0;
    nembral::guarded([&] { d = nembral::accept_left(u, lambda, t); });
    return d;
}
