// sparse_draws.cpp -- the chains' coefficient draws as the slots of a
// compressed-column matrix (records by columns, the records of all chains
// stacked in chain order):
//
//   nembral_sparse_draws(index, coef, size, p) -> list(i, p, x)
//     index, coef, size  per chain: the column (from 0) and coefficient of
//                        each entry, record by record, and the number of
//                        entries of each record
//     p                  the number of columns
//
// A counting sort by column in two passes over the entries: the counts give
// the column pointers, then each entry goes to the next free place of its
// column, so that every column's records stay ascending (a record names a
// column at most once).  The result is that of a stable sort of the entries
// by column; only the three slots are allocated.
//
//   nembral_column_counts(index, size, first, p) -> numeric p
//     the number of records from `first` on (per chain, from 0) that
//     include each column: the kept records' inclusion counts
//
// Not exported C names.
#define R_NO_REMAP
#include <Rinternals.h>

#include <climits>
#include <cstddef>
#include <cstdio>
#include <stdexcept>
#include <vector>

extern "C" SEXP nembral_sparse_draws(SEXP index, SEXP coef, SEXP size, SEXP ncol) {
    char err[256] = "";
    const R_xlen_t K = Rf_xlength(index);
    const int p = Rf_asInteger(ncol);
    R_xlen_t nnz = 0, rows = 0;
    bool ok = TYPEOF(index) == VECSXP && TYPEOF(coef) == VECSXP && TYPEOF(size) == VECSXP &&
              Rf_xlength(coef) == K && Rf_xlength(size) == K && p >= 0 && p != NA_INTEGER;
    for (R_xlen_t k = 0; ok && k < K; ++k) {
        const SEXP ix = VECTOR_ELT(index, k), cf = VECTOR_ELT(coef, k), sz = VECTOR_ELT(size, k);
        ok = TYPEOF(ix) == INTSXP && TYPEOF(cf) == REALSXP && TYPEOF(sz) == INTSXP &&
             Rf_xlength(ix) == Rf_xlength(cf);
        if (!ok) break;
        R_xlen_t total = 0;
        for (R_xlen_t r = 0; r < Rf_xlength(sz); ++r) total += INTEGER(sz)[r];
        ok = total == Rf_xlength(ix);
        nnz += total;
        rows += Rf_xlength(sz);
    }
    if (!ok || nnz > INT_MAX || rows > INT_MAX)
        Rf_error("sparse_draws: the chains' entries do not match their records");
    const char* names[] = {"i", "p", "x", ""};
    SEXP out = PROTECT(Rf_mkNamed(VECSXP, names));
    SEXP I = Rf_allocVector(INTSXP, nnz);
    SET_VECTOR_ELT(out, 0, I);
    SEXP P = Rf_allocVector(INTSXP, static_cast<R_xlen_t>(p) + 1);
    SET_VECTOR_ELT(out, 1, P);
    SEXP X = Rf_allocVector(REALSXP, nnz);
    SET_VECTOR_ELT(out, 2, X);
    try {
        std::vector<R_xlen_t> next(static_cast<std::size_t>(p) + 1, 0);
        for (R_xlen_t k = 0; k < K; ++k) {
            const SEXP ix = VECTOR_ELT(index, k);
            for (R_xlen_t e = 0; e < Rf_xlength(ix); ++e) {
                const int c = INTEGER(ix)[e];
                if (c < 0 || c >= p) throw std::out_of_range("sparse_draws: an entry's column is out of range");
                ++next[static_cast<std::size_t>(c) + 1];
            }
        }
        for (int c = 0; c < p; ++c) next[c + 1] += next[c];
        for (int c = 0; c <= p; ++c) INTEGER(P)[c] = static_cast<int>(next[c]);
        int row = 0;
        for (R_xlen_t k = 0; k < K; ++k) {
            const int* ix = INTEGER(VECTOR_ELT(index, k));
            const double* cf = REAL(VECTOR_ELT(coef, k));
            const SEXP sz = VECTOR_ELT(size, k);
            R_xlen_t e = 0;
            for (R_xlen_t r = 0; r < Rf_xlength(sz); ++r, ++row)
                for (int u = 0; u < INTEGER(sz)[r]; ++u, ++e) {
                    const R_xlen_t to = next[ix[e]]++;
                    INTEGER(I)[to] = row;
                    REAL(X)[to] = cf[e];
                }
        }
    } catch (const std::exception& ex) {
        std::snprintf(err, sizeof err, "%s", ex.what());
    }
    UNPROTECT(1);
    if (err[0]) Rf_error("%s", err);
    return out;
}

extern "C" SEXP nembral_column_counts(SEXP index, SEXP size, SEXP first, SEXP ncol) {
    const R_xlen_t K = Rf_xlength(index);
    const int p = Rf_asInteger(ncol);
    bool ok = TYPEOF(index) == VECSXP && TYPEOF(size) == VECSXP && TYPEOF(first) == INTSXP &&
              Rf_xlength(size) == K && Rf_xlength(first) == K && p >= 0 && p != NA_INTEGER;
    for (R_xlen_t k = 0; ok && k < K; ++k) {
        const SEXP ix = VECTOR_ELT(index, k), sz = VECTOR_ELT(size, k);
        ok = TYPEOF(ix) == INTSXP && TYPEOF(sz) == INTSXP && INTEGER(first)[k] >= 0 &&
             INTEGER(first)[k] <= Rf_xlength(sz);
        R_xlen_t total = 0;
        for (R_xlen_t r = 0; ok && r < Rf_xlength(sz); ++r) {
            ok = INTEGER(sz)[r] >= 0;
            total += INTEGER(sz)[r];
        }
        ok = ok && total == Rf_xlength(ix);
        for (R_xlen_t e = 0; ok && e < total; ++e) ok = INTEGER(ix)[e] >= 0 && INTEGER(ix)[e] < p;
    }
    if (!ok) Rf_error("column_counts: the chains' entries do not match their records");
    SEXP out = PROTECT(Rf_allocVector(REALSXP, p));
    double* c = REAL(out);
    for (int j = 0; j < p; ++j) c[j] = 0.0;
    for (R_xlen_t k = 0; k < K; ++k) {
        const int* ix = INTEGER(VECTOR_ELT(index, k));
        const SEXP sz = VECTOR_ELT(size, k);
        R_xlen_t e = 0;
        for (R_xlen_t r = 0; r < Rf_xlength(sz); ++r) {
            const R_xlen_t end = e + INTEGER(sz)[r];
            if (r >= INTEGER(first)[k])
                for (; e < end; ++e) c[ix[e]] += 1.0;
            e = end;
        }
    }
    UNPROTECT(1);
    return out;
}
