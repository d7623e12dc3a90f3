// flip_scores_call.cpp -- .Call access to the flip scores of the flip sweep,
// for the tests that compare them with whole-model scores.  Not an exported
// C name.
//
// nembral_flip_scores(X, wt, z, kind, P0, g, start, flips): X n-by-p, the
// weights 1/lambda and z; kind "g_prior", "diagonal" (P0: p doubles),
// "dense" (P0: p-by-p) or "null_information"; start: 0-based ascending
// indices of the working model; flips: 0-based covariates flipped in turn.
// Each flip is scored from the factors and as a whole model; a flip that
// scores above -Inf is accepted.  Returns list(flip, whole, singular).
// flips may also be an m-by-2 integer matrix of moves: row (j, -1) flips j,
// row (a, b) with b >= 0 swaps the working model's covariate at position
// a % D (ascending) for the covariate out of it at position b % (p - D);
// a swap with D = 0 or D = p scores NA in both.
#define R_NO_REMAP
#include <Rinternals.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "linalg/boundary.h"
#include "search/model_scorer.h"

extern "C" SEXP nembral_flip_scores(SEXP X, SEXP wt, SEXP z, SEXP kind, SEXP P0, SEXP g,
                                    SEXP start, SEXP flips) {
    using namespace nembral::search;
    const int n = Rf_nrows(X), p = Rf_ncols(X);
    const bool pairs = Rf_isMatrix(flips) && Rf_ncols(flips) == 2;
    const R_xlen_t m = pairs ? Rf_nrows(flips) : Rf_xlength(flips);
    SEXP flip = PROTECT(Rf_allocVector(REALSXP, m));
    SEXP whole = PROTECT(Rf_allocVector(REALSXP, m));
    SEXP count = PROTECT(Rf_allocVector(REALSXP, 1));
    char message[nembral::kMessageSize];
    const char* k = CHAR(STRING_ELT(kind, 0));
    const nembral::Outcome outcome = nembral::caught(
        [&] {
            CoefPrior prior = std::strcmp(k, "diagonal") == 0 ? CoefPrior::diagonal(REAL(P0))
                              : std::strcmp(k, "dense") == 0  ? CoefPrior::from_dense(REAL(P0), p)
                              : std::strcmp(k, "null_information") == 0
                                  ? CoefPrior::null_information(REAL(X), n, p)
                                  : CoefPrior::g_prior();
            std::vector<double> b0(static_cast<std::size_t>(p), 0.0);
            long singular = 0;
            ScoreOptions so;
            so.reject_singular = true;
            so.singular = &singular;
            so.one_factor = prior.g_prior_form();
            so.incremental = true;
            ModelScorer scorer(REAL(X), n, p, b0.data(), prior, Rf_asReal(g), REAL(wt), REAL(z), so);
            std::vector<int> model(INTEGER(start), INTEGER(start) + Rf_xlength(start));
            if (!scorer.begin_flips(model)) nembral::fail("the start model does not factor");
            for (R_xlen_t i = 0; i < m; ++i) {
                const int j0 = INTEGER(flips)[i];
                const int b = pairs ? INTEGER(flips)[i + m] : -1;
                if (b >= 0) {
                    const int D = static_cast<int>(model.size());
                    if (D == 0 || D == p) {
                        REAL(flip)[i] = REAL(whole)[i] = NA_REAL;
                        continue;
                    }
                    const int out = model[j0 % D];
                    std::vector<int> others;
                    for (int c = 0; c < p; ++c)
                        if (!std::binary_search(model.begin(), model.end(), c)) others.push_back(c);
                    const int in = others[b % (p - D)];
                    std::vector<int> proposed = model;
                    proposed.erase(std::lower_bound(proposed.begin(), proposed.end(), out));
                    proposed.insert(std::lower_bound(proposed.begin(), proposed.end(), in), in);
                    REAL(flip)[i] = scorer.score_swap(out, in);
                    const long before = singular;
                    REAL(whole)[i] = scorer.log_score(proposed);
                    singular = before;
                    if (REAL(flip)[i] > -INFINITY) {
                        scorer.accept_swap();
                        model.swap(proposed);
                    }
                    continue;
                }
                const int j = j0;
                auto at = std::lower_bound(model.begin(), model.end(), j);
                const bool add = at == model.end() || *at != j;
                std::vector<int> proposed = model;
                if (add) proposed.insert(proposed.begin() + (at - model.begin()), j);
                else proposed.erase(proposed.begin() + (at - model.begin()));
                REAL(flip)[i] = scorer.score_flip(j, add);
                const long before = singular;
                REAL(whole)[i] = scorer.log_score(proposed);
                singular = before;  // count the flips' verdicts only
                if (REAL(flip)[i] > -INFINITY) {
                    scorer.accept_flip();
                    model.swap(proposed);
                }
            }
            REAL(count)[0] = static_cast<double>(singular);
        },
        message);
    const char* names[] = {"flip", "whole", "singular", ""};
    SEXP out = PROTECT(Rf_mkNamed(VECSXP, names));
    SET_VECTOR_ELT(out, 0, flip);
    SET_VECTOR_ELT(out, 1, whole);
    SET_VECTOR_ELT(out, 2, count);
    UNPROTECT(4);
    nembral::deliver(outcome, message);
    return out;
}
