// chain_stats.cpp -- convergence diagnostics of one quantity's draws, a
// matrix of iterations by chains, with the definitions of the posterior
// package (Vehtari, Gelman, Simpson, Carpenter and Buerkner 2021,
// "Rank-normalization, folding, and localization: an improved R-hat"):
//
//   nembral_quantity_stats(m, max_lag) -> c(rhat, ess_bulk, ess_tail, status)
//     rhat      the larger of the split R-hats of the rank-normalised draws
//               and of the rank-normalised folded draws |m - median(m)|
//     ess_bulk  the effective sample size of the rank-normalised split draws
//     ess_tail  the smaller of the effective sample sizes of the indicators
//               m <= q05 and m <= q95 (the 5% and 95% quantiles, type 7)
//   nembral_mcse_mean(m, max_lag) -> c(mcse, status)
//     mcse      sd(m) / sqrt(ess of the split draws)
//
// NA where posterior gives NA: draws all the same, split chains of fewer
// than three draws, an indicator that never changes.  status 1 means "not
// computed here": a draw that is not finite, or an effective sample size
// that needs autocovariances beyond max_lag lags; the caller then uses the
// posterior package itself.
//
// The steps, as posterior takes them:
// - split chains: the first and the last floor(N/2) draws of each chain as
//   two chains (the middle draw of an odd N left out);
// - rank normalisation: z = qnorm((r - 3/8) / (S - 3/4 + 1)) of the
//   average ranks r of the S pooled split draws (ties share the mean of
//   their positions); the ranks come from a radix sort of the draws, and
//   those of the folded draws from a merge of that order;
// - effective sample size: Geyer's initial monotone sequence over the
//   chains' mean autocorrelations.  The autocovariances are direct sums,
//   computed lag by lag only as far as the sequence goes (O(S x lags),
//   where a Fourier transform costs O(S log S) for every lag at once).
//   They equal posterior's to rounding (relative 1e-12 and below), not bit
//   for bit; the ranks, z-values, medians and quantiles are the same bits.
//
// Single-threaded; calls R only on the caller's thread (qnorm, allocation
// of the result).  Every loop is bounded by the draws and max_lag.  Not an
// exported C name.
#define R_NO_REMAP
#include <Rinternals.h>
#include <Rmath.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace {

using std::size_t;

// R's mean(): a long double sum, divided, then corrected by the mean of
// the residuals (for the median of an even number of draws, where the
// bits decide which folded draws tie).
double r_mean(const double* x, size_t n) {
    long double s = 0.0L;
    for (size_t i = 0; i < n; ++i) s += x[i];
    s /= static_cast<long double>(n);
    if (std::isfinite(static_cast<double>(s))) {
        long double t = 0.0L;
        for (size_t i = 0; i < n; ++i) t += x[i] - s;
        s += t / static_cast<long double>(n);
    }
    return static_cast<double>(s);
}

// sum of x, or of x * y, in four lanes (the loop runs at the speed of
// reading the draws)
double sum4(const double* x, size_t n) {
    double part[4] = {0.0, 0.0, 0.0, 0.0};
    const size_t n4 = n & ~static_cast<size_t>(3);
    for (size_t i = 0; i < n4; i += 4)
        for (int u = 0; u < 4; ++u) part[u] += x[i + u];
    for (size_t i = n4; i < n; ++i) part[0] += x[i];
    return (part[0] + part[1]) + (part[2] + part[3]);
}

double dot4(const double* x, const double* y, size_t n) {
    double part[4] = {0.0, 0.0, 0.0, 0.0};
    const size_t n4 = n & ~static_cast<size_t>(3);
    for (size_t i = 0; i < n4; i += 4)
        for (int u = 0; u < 4; ++u) part[u] += x[i + u] * y[i + u];
    for (size_t i = n4; i < n; ++i) part[0] += x[i] * y[i];
    return (part[0] + part[1]) + (part[2] + part[3]);
}

// mean and variance (denominator n - 1) of x, in two passes
void mean_var(const double* x, size_t n, double& mean, double& var) {
    mean = sum4(x, n) / static_cast<double>(n);
    double part[4] = {0.0, 0.0, 0.0, 0.0};
    const size_t n4 = n & ~static_cast<size_t>(3);
    for (size_t i = 0; i < n4; i += 4)
        for (int u = 0; u < 4; ++u) {
            const double d = x[i + u] - mean;
            part[u] += d * d;
        }
    for (size_t i = n4; i < n; ++i) part[0] += (x[i] - mean) * (x[i] - mean);
    var = ((part[0] + part[1]) + (part[2] + part[3])) / static_cast<double>(n - 1);
}

bool is_constant(const double* x, size_t n) {
    const auto mm = std::minmax_element(x, x + n);
    return std::fabs(*mm.second - *mm.first) < DBL_EPSILON;
}

// Positions 0..n-1 ordered by v (ties in any order), by a least
// significant digit radix sort of the values' bit patterns, 11 bits a pass;
// passes in which every value has the same digit are skipped.  -0 sorts
// with 0, as they compare equal.
void radix_order(const double* v, size_t n, std::vector<std::uint32_t>& order) {
    constexpr int kBits = 11, kPasses = 6;
    constexpr std::uint64_t kMask = (1u << kBits) - 1u;
    std::vector<std::uint64_t> key(n), key2(n);
    for (size_t i = 0; i < n; ++i) {
        const double d = v[i] == 0.0 ? 0.0 : v[i];
        std::uint64_t b;
        std::memcpy(&b, &d, sizeof b);
        key[i] = (b >> 63) ? ~b : (b | (std::uint64_t{1} << 63));
    }
    std::vector<size_t> count(static_cast<size_t>(kPasses) << kBits, 0);
    size_t* c0 = count.data();
    for (size_t i = 0; i < n; ++i) {
        const std::uint64_t k = key[i];
        ++c0[k & kMask];
        ++c0[(1u << kBits) + ((k >> kBits) & kMask)];
        ++c0[(2u << kBits) + ((k >> (2 * kBits)) & kMask)];
        ++c0[(3u << kBits) + ((k >> (3 * kBits)) & kMask)];
        ++c0[(4u << kBits) + ((k >> (4 * kBits)) & kMask)];
        ++c0[(5u << kBits) + ((k >> (5 * kBits)) & kMask)];
    }
    order.resize(n);
    for (size_t i = 0; i < n; ++i) order[i] = static_cast<std::uint32_t>(i);
    std::vector<std::uint32_t> order2(n);
    for (int p = 0; p < kPasses; ++p) {
        size_t* c = &count[static_cast<size_t>(p) << kBits];
        if (n == 0 || c[(key[0] >> (p * kBits)) & kMask] == n) continue;  // one digit for all
        size_t at = 0;
        for (size_t b = 0; b <= kMask; ++b) {
            const size_t k = c[b];
            c[b] = at;
            at += k;
        }
        for (size_t i = 0; i < n; ++i) {
            const size_t to = c[(key[i] >> (p * kBits)) & kMask]++;
            key2[to] = key[i];
            order2[to] = order[i];
        }
        key.swap(key2);
        order.swap(order2);
    }
}

// qnorm((r - 3/8) / (S - 3/4 + 1)) of the ranks r = 1..S, computed once
// for each rank asked for (posterior's z-values: the same operations, so
// the same bits).  The bulk and the folded draws of a quantity share them,
// and so do the quantities of a process, which all have the same S.
class NormalScores {
  public:
    double operator()(double r, size_t S) {
        if (S != S_) {
            S_ = S;
            z_.assign(S, NA_REAL);
        }
        const double denom = static_cast<double>(S) - 0.75 + 1.0;
        const size_t i = static_cast<size_t>(r);
        if (static_cast<double>(i) != r) return Rf_qnorm5((r - 0.375) / denom, 0.0, 1.0, 1, 0);
        if (ISNAN(z_[i - 1])) z_[i - 1] = Rf_qnorm5((r - 0.375) / denom, 0.0, 1.0, 1, 0);
        return z_[i - 1];
    }

  private:
    size_t S_ = 0;
    std::vector<double> z_;
};

NormalScores normal_scores;

// The z-values of the average ranks of w[order[0..S-1]] (sorted): z[j] for
// the draw at position j.
void rank_normal(const double* w, const std::vector<std::uint32_t>& order, double* z) {
    const size_t S = order.size();
    for (size_t a = 0; a < S;) {
        size_t b = a + 1;
        while (b < S && w[order[b]] == w[order[a]]) ++b;
        const double r = static_cast<double>(a + 1) + static_cast<double>(b - a - 1) / 2.0;
        const double zr = normal_scores(r, S);
        for (size_t k = a; k < b; ++k) z[order[k]] = zr;
        a = b;
    }
}

// Split R-hat of x, N draws by K chains.
double rhat(const double* x, size_t N, size_t K) {
    if (is_constant(x, N * K)) return NA_REAL;
    std::vector<double> mean(K), var(K);
    for (size_t k = 0; k < K; ++k) mean_var(x + k * N, N, mean[k], var[k]);
    const double n = static_cast<double>(N);
    double m, between, within, v;
    mean_var(mean.data(), K, m, v);
    between = n * v;
    within = sum4(var.data(), K) / static_cast<double>(K);
    return std::sqrt((between / within + n - 1.0) / n);
}

// The effective sample size of x, N draws by K chains.  Sets `too_long`
// (and returns NA) when the sequence needs more than max_lag lags.
double ess(const double* x, size_t N, size_t K, size_t max_lag, bool& too_long) {
    if (N < 3 || is_constant(x, N * K)) return NA_REAL;
    const double n = static_cast<double>(N);
    std::vector<double> yc(N * K), var(K), colmean(K), ss0(K);
    for (size_t k = 0; k < K; ++k) {
        const double* c = x + k * N;
        mean_var(c, N, colmean[k], var[k]);
        double* y = &yc[k * N];
        for (size_t i = 0; i < N; ++i) y[i] = c[i] - colmean[k];
    }
    // the chains' lag-l autocovariances, averaged over the chains
    // (posterior's scale: lag 0 is var * (N - 1) / N)
    std::vector<double> acov_mean;
    const auto lag = [&](size_t l) -> double {
        while (acov_mean.size() <= l) {
            const size_t at = acov_mean.size();
            double s = 0.0;
            for (size_t k = 0; k < K; ++k) {
                if (var[k] == 0.0) continue;
                const double* y = &yc[k * N];
                const double sum = dot4(y, y + at, N - at);
                if (at == 0) ss0[k] = sum;
                s += sum / ss0[k] * var[k] * (n - 1.0) / n;
            }
            acov_mean.push_back(s / static_cast<double>(K));
        }
        return acov_mean[l];
    };
    const double within = lag(0) * n / (n - 1.0);
    double var_plus = within * (n - 1.0) / n;
    if (K > 1) {
        double m, v;
        mean_var(colmean.data(), K, m, v);
        var_plus += v;
    }
    std::vector<double> rho(std::min(N, max_lag + 2), 0.0);
    long t = 0;
    double even = 1.0, odd = 1.0 - (within - lag(1)) / var_plus;
    rho[0] = even;
    rho[1] = odd;
    const long last = static_cast<long>(N) - 5;
    while (t < last && !std::isnan(even + odd) && even + odd > 0.0) {
        t += 2;
        if (static_cast<size_t>(t) + 1 > max_lag) {
            too_long = true;
            return NA_REAL;
        }
        even = 1.0 - (within - lag(t)) / var_plus;
        odd = 1.0 - (within - lag(t + 1)) / var_plus;
        if (even + odd >= 0.0) {
            rho[t] = even;
            rho[t + 1] = odd;
        }
    }
    const long max_t = t;
    if (even > 0.0) rho[max_t] = even;
    // the initial monotone sequence: no pair sum above the one before
    for (t = 0; t <= max_t - 4;) {
        t += 2;
        if (rho[t] + rho[t + 1] > rho[t - 2] + rho[t - 1]) {
            rho[t] = (rho[t - 2] + rho[t - 1]) / 2.0;
            rho[t + 1] = rho[t];
        }
    }
    // posterior sums rho[1:max_t], which is rho[1] alone for max_t = 0
    long double sum = 0.0L;
    for (long i = 0; i < std::max(max_t, 1L); ++i) sum += rho[i];
    const double total = n * static_cast<double>(K);
    double tau = -1.0 + 2.0 * static_cast<double>(sum) + rho[max_t];
    tau = std::max(tau, 1.0 / std::log10(total));
    return total / tau;
}

// The draws of a quantity, N iterations by K chains (column-major): a
// double matrix read in place, or assembled from the chains' own records
// (see locate() in runs_source(), R/fit.R), a list of
//   first   per chain, the first kept record (from 0); n kept from there
//   value   per chain, a numeric vector by record (logprob, size), less
//           `shift`; or, with `index`, the coefficients of the entries
//   index   per chain, the column of each entry (from 0), record by record
//   size    per chain, the entries of each record
//   column  the column whose coefficient (or, without `value`, whose
//           indicator) is wanted; 0 in a record that does not include it
struct Draws {
    const double* m = nullptr;
    size_t N = 0, K = 0, h = 0;  // iterations, chains, draws in each half
    std::vector<double> own;

    explicit Draws(SEXP x) {
        if (TYPEOF(x) == VECSXP) {
            assemble(x);
        } else {
            const SEXP dim = Rf_getAttrib(x, R_DimSymbol);
            if (TYPEOF(x) != REALSXP || Rf_length(dim) != 2) throw std::invalid_argument("the draws must be a double matrix or a list of the chains' records");
            m = REAL(x);
            N = static_cast<size_t>(INTEGER(dim)[0]);
            K = static_cast<size_t>(INTEGER(dim)[1]);
        }
        h = N / 2;
        if (N < 2 || K < 1 || N * K > 0xFFFFFFFFu) throw std::invalid_argument("the draws must have at least two rows and one column, and fewer than 2^32 entries");
    }

    static SEXP field(SEXP x, const char* name) {
        const SEXP names = Rf_getAttrib(x, R_NamesSymbol);
        for (R_xlen_t i = 0; i < Rf_xlength(x); ++i)
            if (std::strcmp(CHAR(STRING_ELT(names, i)), name) == 0) return VECTOR_ELT(x, i);
        return R_NilValue;
    }
    static double at(SEXP v, R_xlen_t i) { return TYPEOF(v) == INTSXP ? INTEGER(v)[i] : REAL(v)[i]; }
    static bool numeric(SEXP v) { return TYPEOF(v) == INTSXP || TYPEOF(v) == REALSXP; }

    void assemble(SEXP x) {
        const SEXP first = field(x, "first"), value = field(x, "value"), index = field(x, "index"),
                   size = field(x, "size");
        if (TYPEOF(first) != INTSXP) throw std::invalid_argument("`first` must be an integer vector");
        K = static_cast<size_t>(Rf_xlength(first));
        N = static_cast<size_t>(Rf_asInteger(field(x, "n")));
        const bool sparse = index != R_NilValue;
        const auto chains = [&](SEXP l) {
            return TYPEOF(l) == VECSXP && static_cast<size_t>(Rf_xlength(l)) == K;
        };
        if ((sparse && (!chains(index) || !chains(size) || (value != R_NilValue && !chains(value)))) ||
            (!sparse && !chains(value)))
            throw std::invalid_argument("the chains' records must be lists with one element per chain");
        own.assign(N * K, 0.0);
        const double shift = sparse ? 0.0 : Rf_asReal(field(x, "shift"));
        const int column = sparse ? Rf_asInteger(field(x, "column")) : 0;
        for (size_t k = 0; k < K; ++k) {
            const R_xlen_t f = INTEGER(first)[k];
            double* out = &own[k * N];
            if (!sparse) {
                const SEXP v = VECTOR_ELT(value, k);
                if (!numeric(v) || f < 0 || f + static_cast<R_xlen_t>(N) > Rf_xlength(v)) throw std::invalid_argument("a chain has fewer records than asked for");
                for (size_t i = 0; i < N; ++i) out[i] = at(v, f + static_cast<R_xlen_t>(i)) - shift;
                continue;
            }
            const SEXP ix = VECTOR_ELT(index, k), sz = VECTOR_ELT(size, k),
                       cf = value == R_NilValue ? R_NilValue : VECTOR_ELT(value, k);
            if (TYPEOF(ix) != INTSXP || TYPEOF(sz) != INTSXP || (cf != R_NilValue && TYPEOF(cf) != REALSXP) ||
                (cf != R_NilValue && Rf_xlength(cf) != Rf_xlength(ix)) || f < 0 || f + static_cast<R_xlen_t>(N) > Rf_xlength(sz))
                throw std::invalid_argument("a chain's records do not match their sizes");
            R_xlen_t e = 0;
            const R_xlen_t entries = Rf_xlength(ix);
            for (R_xlen_t r = 0; r < f + static_cast<R_xlen_t>(N); ++r) {
                const R_xlen_t end = e + INTEGER(sz)[r];
                if (INTEGER(sz)[r] < 0 || end > entries) throw std::invalid_argument("a chain's records do not match their sizes");
                if (r >= f)
                    for (R_xlen_t u = e; u < end; ++u)
                        if (INTEGER(ix)[u] == column) out[r - f] = cf == R_NilValue ? 1.0 : REAL(cf)[u];
                e = end;
            }
        }
        m = own.data();
    }

    size_t size() const { return N * K; }
    bool finite() const {
        for (size_t i = 0; i < size(); ++i)
            if (!std::isfinite(m[i])) return false;
        return true;
    }
    // position of draw e among the split draws (h rows by 2K columns), or
    // -1 for a middle draw left out
    long split_at(size_t e) const {
        const size_t c = e / N, i = e % N;
        if (i < h) return static_cast<long>(c * h + i);
        if (i >= N - h) return static_cast<long>((K + c) * h + (i - (N - h)));
        return -1;
    }
    // the split draws of f(draw), in the split chains' order
    template <class F>
    std::vector<double> split(F f) const {
        std::vector<double> out(2 * K * h);
        for (size_t c = 0; c < K; ++c) {
            const double* col = m + c * N;
            double* first = &out[c * h];
            double* second = &out[(K + c) * h];
            for (size_t i = 0; i < h; ++i) {
                first[i] = f(col[i]);
                second[i] = f(col[N - h + i]);
            }
        }
        return out;
    }
};

// R's quantile(x, p, type = 7) from the sorted values
double quantile7(const std::vector<double>& sorted, double p) {
    const size_t n = sorted.size();
    const double index = 1.0 + static_cast<double>(n - 1) * p;
    const double lo = std::floor(index), hi = std::ceil(index);
    double q = sorted[static_cast<size_t>(lo) - 1];
    const double xh = sorted[static_cast<size_t>(hi) - 1];
    if (index > lo && xh != q) {
        const double g = index - lo;
        q = (1.0 - g) * q + g * xh;
    }
    return q;
}

// R's median() from the sorted values (the mean of the middle two, by
// R's mean, for an even number)
double median(const std::vector<double>& sorted) {
    const size_t n = sorted.size(), half = (n + 1) / 2;
    if (n % 2 == 1) return sorted[half - 1];
    return r_mean(&sorted[half - 1], 2);
}

void quantity_stats(const Draws& d, size_t max_lag, double* out) {
    out[0] = out[1] = out[2] = NA_REAL;
    out[3] = 0.0;
    const size_t S = d.size();
    if (!d.finite()) {
        out[3] = 1.0;
        return;
    }
    bool same = true;
    for (size_t e = 1; e < S && same; ++e) same = d.m[e] == d.m[0];
    if (same) return;
    std::vector<std::uint32_t> order;
    radix_order(d.m, S, order);
    std::vector<double> sorted(S);
    for (size_t k = 0; k < S; ++k) sorted[k] = d.m[order[k]];
    const double med = median(sorted), q05 = quantile7(sorted, 0.05), q95 = quantile7(sorted, 0.95);
    const size_t N2 = d.h, K2 = 2 * d.K, S2 = N2 * K2;
    // bulk: the z-values of the split draws, ranked in the sorted order
    // of all draws with the middle ones left out
    std::vector<double> raw = d.split([](double v) { return v; });
    std::vector<std::uint32_t> sub;
    sub.reserve(S2);
    for (size_t k = 0; k < S; ++k) {
        const long s = d.split_at(order[k]);
        if (s >= 0) sub.push_back(static_cast<std::uint32_t>(s));
    }
    std::vector<double> zb(S2), zt(S2);
    rank_normal(raw.data(), sub, zb.data());
    // tail: the folded draws |v - med|, in order without a second sort:
    // the draws below the median, from the largest down, merged with those
    // from the median up (each sequence is in order of its folded values)
    std::vector<double> fold(S2);
    for (size_t k = 0; k < S2; ++k) fold[k] = std::fabs(raw[k] - med);
    std::vector<std::uint32_t> folded(S2);
    {
        size_t below = 0;
        while (below < S2 && raw[sub[below]] < med) ++below;
        size_t i = below, j = below, at = 0;  // i: next below (taken downwards), j: next above
        while (i > 0 || j < S2) {
            if (j == S2 || (i > 0 && fold[sub[i - 1]] <= fold[sub[j]])) folded[at++] = sub[--i];
            else folded[at++] = sub[j++];
        }
    }
    rank_normal(fold.data(), folded, zt.data());
    const double rb = rhat(zb.data(), N2, K2), rt = rhat(zt.data(), N2, K2);
    out[0] = (ISNAN(rb) || ISNAN(rt)) ? NA_REAL : std::max(rb, rt);
    bool too_long = false;
    out[1] = ess(zb.data(), N2, K2, max_lag, too_long);
    const std::vector<double> i05 = d.split([q05](double v) { return v <= q05 ? 1.0 : 0.0; });
    const std::vector<double> i95 = d.split([q95](double v) { return v <= q95 ? 1.0 : 0.0; });
    const double e05 = ess(i05.data(), N2, K2, max_lag, too_long);
    const double e95 = ess(i95.data(), N2, K2, max_lag, too_long);
    out[2] = (ISNAN(e05) || ISNAN(e95)) ? NA_REAL : std::min(e05, e95);
    if (too_long) out[0] = out[1] = out[2] = NA_REAL, out[3] = 1.0;
}

void mcse_mean(const Draws& d, size_t max_lag, double* out) {
    out[0] = NA_REAL;
    out[1] = 0.0;
    if (!d.finite()) {
        out[1] = 1.0;
        return;
    }
    bool too_long = false;
    const std::vector<double> raw = d.split([](double v) { return v; });
    const double e = ess(raw.data(), d.h, 2 * d.K, max_lag, too_long);
    if (too_long) {
        out[1] = 1.0;
        return;
    }
    double m, v;
    mean_var(d.m, d.size(), m, v);
    out[0] = ISNAN(e) ? NA_REAL : std::sqrt(v) / std::sqrt(e);
}

// The entries' boundary: the message of an exception is copied out, and
// R's error raised once every C++ object of the call is gone.
template <class F>
SEXP call(SEXP m, SEXP max_lag, int len, F f) {
    char err[256] = "";
    SEXP out = PROTECT(Rf_allocVector(REALSXP, len));
    const double ml = Rf_asReal(max_lag);
    try {
        if (!(ml >= 2)) throw std::invalid_argument("max_lag must be at least 2");
        f(Draws(m), static_cast<size_t>(std::min(ml, 1e15)), REAL(out));
    } catch (const std::exception& e) {
        std::snprintf(err, sizeof err, "%s", e.what());
    }
    UNPROTECT(1);
    if (err[0]) Rf_error("chain statistics: %s", err);
    return out;
}

}  // namespace

extern "C" SEXP nembral_quantity_stats(SEXP m, SEXP max_lag) {
    return call(m, max_lag, 4, quantity_stats);
}

extern "C" SEXP nembral_mcse_mean(SEXP m, SEXP max_lag) {
    return call(m, max_lag, 2, mcse_mean);
}
