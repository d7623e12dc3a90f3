// conditional_inclusion.h -- every candidate's probability of inclusion
// given the rest of the model and the latent variables, in one pass.
//
// For a model gam (the chain's, after an iteration) and the weights and
// pseudo-data of the latent variables, candidate j's conditional is
//   P(gam_j = 1 | gam_-j, z, lambda, g, Pi) = K / (K + L),
//   K = m(gam with j) Pi_j,   L = m(gam without j) (1 - Pi_j),
// m the marginal density of z with the coefficients integrated out (the
// scorer's log score) and Pi_j the prior of j given the rest: Pi[j], or
// under the collapsed beta-binomial prior (a + D_-j) / (a + b + q - 1).
// It is what a heat-bath flip of j would draw from; its average over the
// draws estimates the inclusion probability (a Rao-Blackwellised estimate).
//
// The products every candidate needs with the model's members and with z
// are prepared in one blocked pass (the fused kernel, O(n p D)); each
// candidate is then scored from the factors of the model updated by one
// row and column (O(D^2)), or, where the model does not factor, as a whole
// model.  Covariates before `first` (the intercept, forced ones) get their
// indicator (1 where in the model).  A removal that would leave no
// covariate is one the chain never makes: such a j gets 1.  A candidate
// whose both states score -Inf gets 0, as a flip would leave it out.
// Draws no random numbers and changes nothing but the scorer and scratch.
//
// Over units (units.h, options.units) the conditional is that of a unit,
//   P(unit u in | the other units, z, lambda, g) = K / (K + L),
// K and L the scores of the model with all of u's columns in and with all
// of them out, times the unit's prior given the rest: pi_u, or with the
// shared probability integrated out (a + D_-u) / (a + b + Q - 1), D_-u the
// other units in and Q the units -- the law of a heat-bath flip of u
// (group_moves.cpp).  The other state is scored by k one-column updates
// of the working factors (k the unit's size: added in increasing order,
// removed in decreasing order, as the unit moves do), undone afterwards.
// Where that state breaks the heredity given the rest it has prior 0: the
// conditional is 0 when putting u in breaks it, 1 when taking u out does
// (the model itself keeps it).  Every column of u gets its unit's value.
#ifndef NEMBRAL_CONDITIONAL_INCLUSION_H
#define NEMBRAL_CONDITIONAL_INCLUSION_H

#include <vector>

#include "search/model_scorer.h"
#include "search/units.h"

namespace nembral {
namespace search {

struct ConditionalOptions {
    int first = 0;           // covariates before it are never moved
    bool collapsed = false;  // beta-binomial prior with pi integrated out
    double a_pi = 1.0, b_pi = 1.0;
    // Candidates moved as units, or null.  Over units the prior is the
    // units' own (Units::prior(): fixed, or Pi at the unit's first column),
    // or the collapsed beta-binomial over units, whatever `collapsed` says.
    const Units* units = nullptr;
};

struct ConditionalScratch {
    std::vector<int> included, candidates, proposed;
    std::vector<char> unit_in;  // over units: whether each unit is in
};

// prob: p entries.  The scorer has been reset for the weights and z of the
// state; GAM holds p indicators.
void conditional_inclusion(ModelScorer& scorer, const int* GAM, int p, const double* Pi,
                           const ConditionalOptions& options, ConditionalScratch& scratch,
                           double* prob);

}  // namespace search
}  // namespace nembral

#endif
