// coef_prior.h -- where the prior precision of the included coefficients
// comes from, and the neighbourhood lists of the flip sweep.
//
// The prior precision of a model with included covariates a, b, ... is
//   g-prior form:   Xgam' Lambda^-1 Xgam / (n g)   (read from nothing)
//   ordinary form:  P0gam / g, with P0gam the included rows and columns of a
//                   matrix P0 given as one of
//                     a dense p-by-p array (the .C entry, or a user's matrix),
//                     its diagonal only (p doubles: a multiple of the
//                     identity with its own entry for the intercept),
//                     the null information X'X / (4 n), the Fisher
//                     information of the logistic model at beta = 0 per
//                     observation: under the fused kernel from the plain
//                     products of the scorer's own passes, kept from call to
//                     call per covariate over the members that paired it
//                     (PlainCache); otherwise from a cache of unweighted
//                     cross-products that lives as long as the run (X does
//                     not change), pair by pair.
// So a p-by-p array exists only when the caller passed one (or, for the
// exported routines' null information, the pairs they ask for).
#ifndef NEMBRAL_COEF_PRIOR_H
#define NEMBRAL_COEF_PRIOR_H

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "linalg/design.h"

namespace nembral {
namespace search {

class CrossProducts;

// The plain products x_j'x_k of the null-information prior, kept from one
// call of the flip sweep to the next (the design does not change, the
// weights do): for each covariate, its products with the covariates it was
// paired with when its products were last computed -- the members of that
// call, so O(p x members) values in all.  A value found here is bit for bit
// the one the fused kernel would compute again.
class PlainCache {
public:
    explicit PlainCache(int p) : rows_(static_cast<std::size_t>(p)) {}
    bool find(int j, int k, double* value) const;
    // j's products become exactly the listed ones
    void keep(int j, const std::vector<std::pair<int, double>>& values) { rows_[j] = values; }

private:
    std::vector<std::vector<std::pair<int, double>>> rows_;
};

class CoefPrior {
public:
    enum class Kind { g_prior, dense, diagonal, null_information };

    // The form the .C entry and the exported routines read from P0: a first
    // element of 0 (either sign) is the g-prior form, anything else (NaN
    // included) the ordinary form with the dense matrix.
    static CoefPrior from_dense(const double* P0, int p);
    static CoefPrior g_prior();
    static CoefPrior diagonal(const double* d);
    // X'X / (4 n) over the n-by-p design X, products computed on first use.
    static CoefPrior null_information(const double* X, int n, int p);
    static CoefPrior null_information(const Design& X);

    bool g_prior_form() const { return kind_ == Kind::g_prior; }
    Kind kind() const { return kind_; }

    // Entry (a, b) of P0 (ordinary forms only).
    double at(int a, int b) const;

    // Null information: the plain products kept across calls (else null).
    PlainCache* plain_cache() const { return plain_.get(); }

private:
    Kind kind_ = Kind::g_prior;
    const double* P0_ = nullptr;
    std::size_t p_ = 0;
    int n_ = 0;
    std::shared_ptr<CrossProducts> gram_;  // null information only
    std::shared_ptr<std::vector<double>> ones_;
    std::shared_ptr<PlainCache> plain_;     // null information only
};

// Neighbour lists: column k names the covariates that a visit to k proposes
// to flip, in increasing order.  Dense (the .C entry's p-by-p int matrix,
// scanned per visit) or compressed columns (colptr of p + 1 entries, rowidx
// ascending within each column), the R front end's form, of the size of the
// number of edges.
struct Neighbourhood {
    int p = 0;
    const int* dense = nullptr;
    const int* colptr = nullptr;
    const int* rowidx = nullptr;

    void column(int k, std::vector<int>& out) const;
};

}  // namespace search
}  // namespace nembral

#endif
