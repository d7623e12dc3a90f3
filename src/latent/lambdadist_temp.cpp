// lambdadist_temp.cpp -- one mixing variance lambda given the residual
// magnitude r = |z - eta| >= 0 and the temperature t, by rejection from a
// generalised inverse Gaussian proposal with the series tests of
// series_tests.cpp as the acceptance step.
//
// One try, r' = r / t:
//   Y ~ N(0, 1) (a standard normal: the series tests below are built for
//   a proposal from its square).  If Y is exactly 0 the try proposes
//   nothing: it counts as a try and the previous candidate and decision
//   stay in force.
//   w = Y*Y; the inverse-Gaussian root is
//       v = 1 + (w - sqrt((4r + w) w)) / (2r) = 4r / (sqrt(4r + w) + |Y|)^2,
//   formed in the second way, which has no cancellation and no 0/0; it lies
//   in [0, 1).  U ~ U(0, 1):
//       U <= 1/(1 + v):  lambda = r'/v = (sqrt(4r + w) + |Y|)^2 / (4t),
//       otherwise:       lambda = v r'.
//   For r = 0 this is the limit of the proposal, lambda = w/t with
//   probability 1, and for a tiny r it never divides by an underflowed v.
//   U2 ~ U(0, 1); the candidate is accepted by local_right(U2, lambda, t)
//   when lambda > 1.0, by local_left otherwise.
// Tries repeat while the latest decision is reject or fewer than min_tries
// tries have been made; the candidate of the latest try that proposed is
// returned.  So the result is the candidate of the first accepted try from
// the min_tries-th on (or of an earlier one followed only by tries with
// Y == 0).  The tries are independent, so every min_tries gives the same
// law; the exported routine keeps 100 (kMinTries), the R front end 1.
//
// Work: a try whose result a later proposing try overwrites never reaches
// the result, so a proposing try only keeps its three draws; the candidate
// and its test are computed when the loop test needs the decision (from
// the 100th try on), for the latest proposing try.  The draws and the
// result are exactly those of evaluating every try.
//
// Draws, per try and in this order: Rf_rnorm(0, 1) for Y, then, unless Y is
// exactly 0, Rf_runif(0, 1) for U and Rf_runif(0, 1) for U2.  At least 100
// tries.  A residual or temperature outside its domain (r not in [0, inf),
// t not in (0, inf)) gives NaN at once, without a draw.
//
// At most kMaxTries tries (ten million, about two seconds): a call whose
// tries are all rejected by then returns NaN.  At temperature 1 (the
// sampler's) at least a quarter of the tries accept, whatever r, so the
// bound is never met there; far from 1 the acceptance rate falls so fast
// (about 5e-7 per try at r = 1, t = 0.003; none that can be measured at
// t = 1e-3 or t = 1e3) that without the bound the call would not end.
// Every kInterruptEvery tries the loop checks for a user interrupt
// (check_interrupt, which throws Interrupted to the caller's boundary);
// an ordinary call ends long before the first check.
// Allocates nothing; fails only by an interrupt.  The threaded sweep of the
// R front end draws the same tries from a block stream (block_stream.h),
// without interrupt checks: its loop ends at kMaxTries.
#include <cmath>

#include "latent/block_stream.h"
#include "latent/latent.h"
#include "linalg/boundary.h"
#include "linalg/host.h"
#include "nembral.h"

namespace nembral {

namespace {

struct Try {
    double Y, U, U2;
};

// Candidate and decision of one proposing try; h = (sqrt(4r + w) + |Y|)/2,
// formed as sqrt(r + w/4) + |Y|/2 so that no finite r overflows.
int evaluate(const Try& d, double r, double rt, double t, double* lambda) {
    const double w = d.Y * d.Y;
    const double h = std::sqrt(r + 0.25 * w) + 0.5 * std::fabs(d.Y);
    const double h2 = h * h;
    const double v = r / h2;
    *lambda = d.U <= 1.0 / (v + 1.0) ? h2 / t : v * rt;
    return *lambda > 1.0 ? accept_right(d.U2, *lambda, t) : accept_left(d.U2, *lambda, t);
}

// The generator behind the tries: R's, with its interrupt checks, or a
// block stream of the threaded sweep (no R call: no interrupt check either;
// the kMaxTries bound ends the loop).
struct RSource {
    static constexpr bool interrupts = true;
    double norm() { return Rf_rnorm(0.0, 1.0); }
    double unif() { return Rf_runif(0.0, 1.0); }
};
struct StreamSource {
    static constexpr bool interrupts = false;
    BlockStream& s;
    double norm() { return s.norm(); }
    double unif() { return s.unif(); }
};

template <class Source>
double mixing_variance(double r, double t, long min_tries, Source src) {
    // outside 0 <= r < inf, 0 < t < inf no try could ever be accepted
    if (!(r >= 0.0 && r < HUGE_VAL && t > 0.0 && t < HUGE_VAL)) return NAN;
    const double rt = (1.0 / t) * r;
    const long max_tries = min_tries > kMaxTries ? min_tries : kMaxTries;
    double lambda = 0.0;
    int decision = 0;
    Try latest{0.0, 0.0, 0.0};
    bool pending = false;  // latest proposing try not evaluated yet
    for (long i = 1;; ++i) {
        if (Source::interrupts && i % kInterruptEvery == 0) check_interrupt();
        const double Y = src.norm();
        if (Y != 0.0) {
            const double U = src.unif();
            const double U2 = src.unif();
            latest = Try{Y, U, U2};
            pending = true;
        }
        if (i < min_tries) continue;  // the loop goes on whatever the decision
        if (pending) {
            decision = evaluate(latest, r, rt, t, &lambda);
            pending = false;
        }
        if (decision != 0) return lambda;
        if (i >= max_tries) return NAN;
    }
}

}  // namespace

double draw_mixing_variance(double r, double t, long min_tries) {
    return mixing_variance(r, t, min_tries, RSource{});
}

double draw_mixing_variance(double r, double t, long min_tries, BlockStream& stream) {
    return mixing_variance(r, t, min_tries, StreamSource{stream});
}

}  // namespace nembral

extern "C" double lambdadist_temp(double r, double t) {
    double lambda = 0.0;
    nembral::guarded([&] { lambda = nembral::draw_mixing_variance(r, t, nembral::kMinTries); });
    return lambda;
}
