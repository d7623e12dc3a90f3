// design_summary.cpp -- one pass over the design for the R front end's
// checks of its columns, reading X in place (no copy of the design):
//   min, max     per column
//   mean         per column
//   ss           per column, sum of squares about the centre (the mean when
//                centre is TRUE, else 0)
//   proj         q x 2, sum_i x_ij w_i for the fixed weights w_i = sin(i) and
//                cos(1.7 i), i = 1..n (fingerprints of the columns)
//   cross        q x q, sum_i (x_ij - c_j)(x_ik - c_k), when full is TRUE
// X is a double matrix or a dgCMatrix of the Matrix package; the latter is
// read on its non-zeros (the rows it does not store count as zeros), and
// its cross-products are left to the caller (full must be FALSE).
// Draws no random numbers; not an exported C name.
#define R_NO_REMAP
#include <Rinternals.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace {

// The result list, its vectors for q columns allocated (cross only when
// full); protected once, for the caller to unprotect.
SEXP new_summary(int q, bool full) {
    const char* names[] = {"min", "max", "mean", "ss", "proj", "cross", ""};
    SEXP out = PROTECT(Rf_mkNamed(VECSXP, names));
    for (int k = 0; k < 4; ++k) SET_VECTOR_ELT(out, k, Rf_allocVector(REALSXP, q));
    SET_VECTOR_ELT(out, 4, Rf_allocMatrix(REALSXP, q, 2));
    if (full) SET_VECTOR_ELT(out, 5, Rf_allocMatrix(REALSXP, q, q));
    return out;
}

// The same summaries of a dgCMatrix, from its slots: for column j the
// entries p[j] .. p[j + 1] - 1 of i (0-based rows) and x.
SEXP sparse_summary(SEXP X, bool c) {
    const SEXP dim = R_do_slot(X, Rf_install("Dim"));
    const SEXP ps = R_do_slot(X, Rf_install("p")), is = R_do_slot(X, Rf_install("i"));
    const SEXP xs = R_do_slot(X, Rf_install("x"));
    if (TYPEOF(xs) != REALSXP || TYPEOF(ps) != INTSXP || TYPEOF(is) != INTSXP)
        Rf_error("design_summary: X must be a dgCMatrix");
    const int n = INTEGER(dim)[0], q = INTEGER(dim)[1];
    const int* p = INTEGER(ps);
    const int* row = INTEGER(is);
    const double* x = REAL(xs);
    SEXP out = new_summary(q, false);
    SEXP mn = VECTOR_ELT(out, 0), mx = VECTOR_ELT(out, 1), me = VECTOR_ELT(out, 2);
    SEXP ss = VECTOR_ELT(out, 3), pr = VECTOR_ELT(out, 4);
    for (int j = 0; j < q; ++j) {
        const int e0 = p[j], e1 = p[j + 1];
        // the rows not stored are zeros
        const double zeros = static_cast<double>(n - (e1 - e0));
        double lo = zeros > 0 ? 0.0 : INFINITY, hi = zeros > 0 ? 0.0 : -INFINITY;
        double sum = 0.0, p1 = 0.0, p2 = 0.0;
        for (int e = e0; e < e1; ++e) {
            const double v = x[e], t = static_cast<double>(row[e] + 1);
            lo = std::min(lo, v);
            hi = std::max(hi, v);
            sum += v;
            p1 += v * std::sin(t);
            p2 += v * std::cos(1.7 * t);
        }
        const double m = sum / static_cast<double>(n), ctr = c ? m : 0.0;
        double s2 = zeros * ctr * ctr;
        for (int e = e0; e < e1; ++e) s2 += (x[e] - ctr) * (x[e] - ctr);
        REAL(mn)[j] = lo; REAL(mx)[j] = hi; REAL(me)[j] = m; REAL(ss)[j] = s2;
        REAL(pr)[j] = p1; REAL(pr)[j + q] = p2;
    }
    UNPROTECT(1);
    return out;
}

}  // namespace

extern "C" SEXP nembral_design_summary(SEXP X, SEXP centre, SEXP full) {
    if (Rf_isS4(X) && Rf_inherits(X, "dgCMatrix")) {
        if (Rf_asLogical(full) == TRUE) Rf_error("design_summary: no cross-products of a sparse X");
        return sparse_summary(X, Rf_asLogical(centre) == TRUE);
    }
    const SEXP dim = Rf_getAttrib(X, R_DimSymbol);
    if (TYPEOF(X) != REALSXP || Rf_length(dim) != 2) Rf_error("design_summary: X must be a double matrix");
    const std::size_t n = static_cast<std::size_t>(INTEGER(dim)[0]);
    const int q = INTEGER(dim)[1];
    const bool c = Rf_asLogical(centre) == TRUE, f = Rf_asLogical(full) == TRUE;
    const double* x = REAL(X);
    SEXP out = new_summary(q, f);
    SEXP mn = VECTOR_ELT(out, 0), mx = VECTOR_ELT(out, 1), me = VECTOR_ELT(out, 2);
    SEXP ss = VECTOR_ELT(out, 3), pr = VECTOR_ELT(out, 4), cr = VECTOR_ELT(out, 5);
    std::vector<double> w1(n), w2(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i + 1);
        w1[i] = std::sin(t);
        w2[i] = std::cos(1.7 * t);
    }
    // four independent sums per quantity (row i in lane i mod 4), added at
    // the end: the loop runs at the speed of reading the column
    const std::size_t n4 = n & ~static_cast<std::size_t>(3);
    for (int j = 0; j < q; ++j) {
        const double* col = x + static_cast<std::size_t>(j) * n;
        double lo[4] = {INFINITY, INFINITY, INFINITY, INFINITY};
        double hi[4] = {-INFINITY, -INFINITY, -INFINITY, -INFINITY};
        double sum[4] = {}, p1[4] = {}, p2[4] = {};
        for (std::size_t i = 0; i < n4; i += 4)
            for (int l = 0; l < 4; ++l) {
                const double v = col[i + l];
                lo[l] = std::min(lo[l], v);
                hi[l] = std::max(hi[l], v);
                sum[l] += v;
                p1[l] += v * w1[i + l];
                p2[l] += v * w2[i + l];
            }
        for (std::size_t i = n4; i < n; ++i) {
            const double v = col[i];
            lo[0] = std::min(lo[0], v);
            hi[0] = std::max(hi[0], v);
            sum[0] += v;
            p1[0] += v * w1[i];
            p2[0] += v * w2[i];
        }
        const auto total = [](const double* a) { return (a[0] + a[1]) + (a[2] + a[3]); };
        const double m = total(sum) / static_cast<double>(n), ctr = c ? m : 0.0;
        double s2[4] = {};
        for (std::size_t i = 0; i < n4; i += 4)
            for (int l = 0; l < 4; ++l) {
                const double d = col[i + l] - ctr;
                s2[l] += d * d;
            }
        for (std::size_t i = n4; i < n; ++i) s2[0] += (col[i] - ctr) * (col[i] - ctr);
        REAL(mn)[j] = std::min(std::min(lo[0], lo[1]), std::min(lo[2], lo[3]));
        REAL(mx)[j] = std::max(std::max(hi[0], hi[1]), std::max(hi[2], hi[3]));
        REAL(me)[j] = m; REAL(ss)[j] = total(s2);
        REAL(pr)[j] = total(p1); REAL(pr)[j + q] = total(p2);
    }
    if (f) {
        double* C = REAL(cr);
        for (int j = 0; j < q; ++j) {
            const double* a = x + static_cast<std::size_t>(j) * n;
            const double ca = c ? REAL(me)[j] : 0.0;
            for (int k = 0; k <= j; ++k) {
                const double* b = x + static_cast<std::size_t>(k) * n;
                const double cb = c ? REAL(me)[k] : 0.0;
                double acc = 0.0;
                for (std::size_t i = 0; i < n; ++i) acc += (a[i] - ca) * (b[i] - cb);
                C[j + static_cast<std::size_t>(k) * q] = C[k + static_cast<std::size_t>(j) * q] = acc;
            }
        }
    }
    UNPROTECT(1);
    return out;
}
