// mixture_sweep.cpp -- the logistic-mixture latent sweep of the R front end
// on fixed blocks of observations, over threads.
//
// The law is that of latent_sweep (LAMz_update.cpp) at temperature 1: per
// observation, in its block's order,
//   z_i      = logistic(eta_i, 1) draw truncated to (0, inf) if y_i > 0,
//              else to (-inf, 0), by inversion with one uniform
//   lambda_i = mixing variance given |z_i - eta_i| (draw_mixing_variance,
//              at least min_tries tries)
//   logLZ   += ln KS(sqrt(lambda_i) / 2) - ln(16 lambda_i) / 2
//              + ln N(z_i; eta_i, lambda_i)
// but the draws come from the block streams of block_stream.h under the
// caller's key, so that they are the same for any number of threads, and
// every function used is the library's own (no R call on a worker).  logLZ
// is the sum of the block sums in block order.  The guards of latent_sweep
// raise the same messages, for the first observation in order that fails.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "latent/block_stream.h"
#include "latent/latent.h"
#include "linalg/boundary.h"
#include "linalg/parallel_blocks.h"

namespace nembral {

namespace {

// Standard logistic quantiles from the log of a tail probability lp < 0:
// ln(1 - F(q)) = lp resp. ln F(q) = lp.
double upper_quantile(double lp) { return std::log(-std::expm1(lp)) - lp; }
double lower_quantile(double lp) { return lp - std::log(-std::expm1(lp)); }

// Logistic(mu, 1) truncated to (0, inf) resp. (-inf, 0), by inversion of
// the tail beyond the draw (as trunclogis.cpp, with the library's own
// distribution functions); the next double beyond 0 if the draw rounds to it.
double above_zero(double mu, BlockStream& s) {
    const double q = upper_quantile(log_plogis_lower(-mu) + std::log1p(-s.unif()));
    double z = q + mu;
    if (z <= 0.0 && std::isfinite(z)) z = std::nextafter(0.0, HUGE_VAL);
    return z;
}
double below_zero(double mu, BlockStream& s) {
    const double q = lower_quantile(log_plogis(-mu) + std::log(s.unif()));
    double z = q + mu;
    if (z >= 0.0 && std::isfinite(z)) z = std::nextafter(0.0, -HUGE_VAL);
    return z;
}

constexpr double kLogSqrt2Pi = 0.9189385332046728;  // ln sqrt(2 pi)

}  // namespace

void mixture_sweep(int n, int, const Design& X, const double* y, const double* beta,
                   const int* GAM, const MixtureOptions& o, double* lambda, double* z,
                   double* eta, double* logLZ) {
    const long blocks = (static_cast<long>(n) + kBlockRows - 1) / kBlockRows;
    std::vector<double> block_sum(static_cast<std::size_t>(blocks), 0.0);
    // per block: 0, or 1 + the observation whose residual is not finite, or
    // -(1 + the observation without an accepted mixing variance)
    std::vector<long> failed(static_cast<std::size_t>(blocks), 0);
    for_blocks(blocks, o.threads, [&](long b) {
        const int begin = static_cast<int>(b * kBlockRows);
        const int end = static_cast<int>(std::min<long>(n, (b + 1) * kBlockRows));
        block_linear_predictor(X, GAM, beta, o.offset, begin, end, eta);
        BlockStream stream(o.key, static_cast<std::uint64_t>(b));
        double sum = 0.0;
        for (int i = begin; i < end; ++i) {
            const double e = eta[i];
            const double zi = y[i] > 0 ? above_zero(e, stream) : below_zero(e, stream);
            z[i] = zi;
            const double R = std::fabs(zi - e);
            if (!(R <= 1e10)) {
                failed[b] = 1 + i;
                return;
            }
            const double li = draw_mixing_variance(R, 1.0, o.min_tries, stream);
            if (std::isnan(li)) {
                failed[b] = -(1 + static_cast<long>(i));
                return;
            }
            lambda[i] = li;
            const double d = zi - e;
            sum += log_ks_density(0.5 * std::sqrt(li)) - 0.5 * std::log(16.0 * li) -
                   0.5 * d * d / li - 0.5 * std::log(li) - kLogSqrt2Pi;
        }
        block_sum[b] = sum;
    });
    double total = 0.0;
    for (long b = 0; b < blocks; ++b) {
        if (failed[b] > 0) fail("Object R is (close to) infinite or NaN.\n");
        if (failed[b] < 0)
            failf("LAMz_update: no mixing variance was accepted for observation %ld in %ld tries "
                  "(temperature %g)\n",
                  -failed[b], o.min_tries > kMaxTries ? o.min_tries : kMaxTries, 1.0);
        total += block_sum[b];
    }
    *logLZ = total;
}

}  // namespace nembral
