// cross_products_call.cpp -- .Call access to the cross-product cache, for
// the tests that check its sums and the benchmark of its kernels.  A probe
// (build_probe.R), not in the package.
//
// nembral_cross_products(X, intercept, wt, z, kernel, plain, members, visits, lazy,
//                        kept, threads)
//   X n-by-q, intercept TRUE: the design is (1, X) with the ones as a flag;
//   kernel "exact" or "fused", plain TRUE for the unweighted products too;
//   members: 0-based covariates admitted in turn (a working model); visits:
//   a list of 0-based covariate vectors, each handed to prepare() in turn
//   (the covariates a visit proposes; with lazy TRUE, not handed over, so
//   that each product is computed when it is asked for); an element named
//   "admit" is not a visit: its covariates join the members there, after
//   the visits before it (as an accepted addition makes a new member in the
//   middle of a sweep), and count as members in the result, after those of
//   `members`; an element named "once" is a model scored whole and dropped
//   (its covariates' products filled between mark() and release()), which
//   must leave the cache as it was.  Afterwards every
//   covariate named is asked for its products, in the order named.  With
//   kept TRUE all this is done twice, the plain products kept from the first
//   round for the second (as from one call of the sweep to the next), and
//   the second round's values are returned; threads: the fused kernel's
//   passes on up to that many threads.  Returns list(zprod = p, diag = p, gram = p x m,
//   plain = p x m (NaN without plain), plain_diag = p, held = the doubles the
//   cache holds), NaN where not asked, m = length(members).
// nembral_kernel_wide(allow): allow = FALSE keeps the fused kernel's loops on
//   their baseline form, TRUE lets them use the AVX2 form where the
//   processor has it; returns whether the AVX2 form is in use.
// nembral_stream_floor(X, cols, reps): for the benchmark, the seconds of
//   reps passes that read the listed columns once each with four sums, and
//   of reps * 1e7 multiply-adds of the fused kernel's own groups over data
//   held in cache, as list(read, fma, fmas).
#define R_NO_REMAP
#include <Rinternals.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

#include "linalg/boundary.h"
#include "search/fused_kernel.h"
#include "search/model_scorer.h"

extern "C" SEXP nembral_cross_products(SEXP X, SEXP intercept, SEXP wt, SEXP z, SEXP kernel,
                                       SEXP plain, SEXP members, SEXP visits, SEXP lazy,
                                       SEXP kept, SEXP threads) {
    using namespace nembral;
    using namespace nembral::search;
    const int n = Rf_nrows(X), q = Rf_ncols(X);
    const bool icpt = Rf_asLogical(intercept) == TRUE;
    const int p = q + (icpt ? 1 : 0);
    // members at the start, then those of the "admit" elements in turn
    SEXP vnames = Rf_getAttrib(visits, R_NamesSymbol);
    const auto named = [&](R_xlen_t v, const char* what) {
        return !Rf_isNull(vnames) && std::strcmp(CHAR(STRING_ELT(vnames, v)), what) == 0;
    };
    const auto admits = [&](R_xlen_t v) { return named(v, "admit"); };
    std::vector<int> all_members(INTEGER(members), INTEGER(members) + Rf_xlength(members));
    for (R_xlen_t v = 0; v < Rf_xlength(visits); ++v)
        if (admits(v)) {
            SEXP vi = VECTOR_ELT(visits, v);
            all_members.insert(all_members.end(), INTEGER(vi), INTEGER(vi) + Rf_xlength(vi));
        }
    const int m = static_cast<int>(all_members.size());
    SEXP zp = PROTECT(Rf_allocVector(REALSXP, p));
    SEXP dg = PROTECT(Rf_allocVector(REALSXP, p));
    SEXP pd = PROTECT(Rf_allocVector(REALSXP, p));
    SEXP gm = PROTECT(Rf_allocMatrix(REALSXP, p, m));
    SEXP pm = PROTECT(Rf_allocMatrix(REALSXP, p, m));
    double held = 0.0;
    for (int j = 0; j < p; ++j) REAL(zp)[j] = REAL(dg)[j] = REAL(pd)[j] = NAN;
    for (R_xlen_t k = 0; k < Rf_xlength(gm); ++k) REAL(gm)[k] = REAL(pm)[k] = NAN;
    char message[kMessageSize];
    const Outcome outcome = caught(
        [&] {
            if (Rf_xlength(wt) != n || Rf_xlength(z) != n) fail("wt and z must have n entries");
            std::vector<double> ones(icpt ? static_cast<std::size_t>(n) : 0, 1.0);
            const Design design(REAL(X), n, p, icpt ? ones.data() : nullptr);
            const bool fused = std::strcmp(CHAR(STRING_ELT(kernel, 0)), "fused") == 0;
            const bool keep = Rf_asLogical(kept) == TRUE;
            PlainCache cache(p);
            for (int round = 0; round < (keep ? 2 : 1); ++round) {
                CrossProducts cp(design, REAL(wt), REAL(z),
                                 fused ? CrossProducts::Kernel::fused : CrossProducts::Kernel::exact,
                                 Rf_asLogical(plain) == TRUE, keep ? &cache : nullptr,
                                 Rf_asInteger(threads));
                const int* mem = all_members.data();
                const int m0 = static_cast<int>(Rf_xlength(members));
                for (const int j : all_members)
                    if (j < 0 || j >= p) fail("members must lie in 0 .. p-1");
                std::vector<int> asked;
                for (int a = 0; a < m0; ++a) {
                    if (mem[a] < 0 || mem[a] >= p) fail("members must lie in 0 .. p-1");
                    cp.admit(mem[a]);
                    asked.push_back(mem[a]);
                }
                cp.fill(asked);
                for (R_xlen_t v = 0; v < Rf_xlength(visits); ++v) {
                    SEXP vi = VECTOR_ELT(visits, v);
                    std::vector<int> list(INTEGER(vi), INTEGER(vi) + Rf_xlength(vi));
                    for (const int j : list)
                        if (j < 0 || j >= p) fail("visits must lie in 0 .. p-1");
                    if (named(v, "once")) {
                        const CrossProducts::Mark mark = cp.mark();
                        cp.fill(list);
                        for (const int j : list) cp.zprod(j);
                        cp.release(mark);
                        continue;
                    }
                    if (admits(v)) {
                        for (const int j : list) cp.admit(j);
                        asked.insert(asked.end(), list.begin(), list.end());
                        continue;
                    }
                    if (Rf_asLogical(lazy) != TRUE) cp.prepare(list);
                    asked.insert(asked.end(), list.begin(), list.end());
                }
                for (const int j : asked) {
                    REAL(zp)[j] = cp.zprod(j);
                    REAL(dg)[j] = cp.gram(j, j);
                    if (fused && Rf_asLogical(plain) == TRUE) REAL(pd)[j] = cp.plain(j, j);
                    for (int a = 0; a < m; ++a) {
                        if (mem[a] == j) continue;
                        const std::size_t at = static_cast<std::size_t>(j) + static_cast<std::size_t>(a) * p;
                        REAL(gm)[at] = cp.gram(j, mem[a]);
                        if (fused && Rf_asLogical(plain) == TRUE) REAL(pm)[at] = cp.plain(j, mem[a]);
                    }
                }
                held = static_cast<double>(cp.held());
            }
        },
        message);
    const char* names[] = {"zprod", "diag", "gram", "plain", "plain_diag", "held", ""};
    SEXP out = PROTECT(Rf_mkNamed(VECSXP, names));
    SET_VECTOR_ELT(out, 0, zp);
    SET_VECTOR_ELT(out, 1, dg);
    SET_VECTOR_ELT(out, 2, gm);
    SET_VECTOR_ELT(out, 3, pm);
    SET_VECTOR_ELT(out, 4, pd);
    SET_VECTOR_ELT(out, 5, Rf_ScalarReal(held));
    UNPROTECT(6);
    deliver(outcome, message);
    return out;
}

extern "C" SEXP nembral_kernel_wide(SEXP allow) {
    return Rf_ScalarLogical(nembral::search::kernel_wide(Rf_asLogical(allow) == TRUE) ? 1 : 0);
}

extern "C" SEXP nembral_stream_floor(SEXP X, SEXP cols, SEXP reps) {
    using Clock = std::chrono::steady_clock;
    const std::size_t n = static_cast<std::size_t>(Rf_nrows(X));
    const int r = Rf_asInteger(reps);
    const int* c = INTEGER(cols);
    const R_xlen_t nc = Rf_xlength(cols);
    volatile double sink = 0.0;
    const Clock::time_point t0 = Clock::now();
    for (int k = 0; k < r; ++k)
        for (R_xlen_t j = 0; j < nc; ++j) {
            const double* x = REAL(X) + static_cast<std::size_t>(c[j]) * n;
            double a0 = 0.0, a1 = 0.0, a2 = 0.0, a3 = 0.0;
            std::size_t i = 0;
            for (; i + 4 <= n; i += 4) {
                a0 += x[i]; a1 += x[i + 1]; a2 += x[i + 2]; a3 += x[i + 3];
            }
            for (; i < n; ++i) a0 += x[i];
            sink = sink + (a0 + a1) + (a2 + a3);
        }
    const Clock::time_point t1 = Clock::now();
    const double fmas = 1e7 * r;
    sink = sink + nembral::search::kernel_in_cache(static_cast<long>(fmas));
    const Clock::time_point t2 = Clock::now();
    const char* names[] = {"read", "fma", "fmas", ""};
    SEXP out = PROTECT(Rf_mkNamed(VECSXP, names));
    SET_VECTOR_ELT(out, 0, Rf_ScalarReal(std::chrono::duration<double>(t1 - t0).count()));
    SET_VECTOR_ELT(out, 1, Rf_ScalarReal(std::chrono::duration<double>(t2 - t1).count()));
    SET_VECTOR_ELT(out, 2, Rf_ScalarReal(fmas));
    UNPROTECT(1);
    return out;
}
