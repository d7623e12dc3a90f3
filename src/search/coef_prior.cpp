// coef_prior.cpp -- the sources of the prior precision and the neighbour
// lists (see coef_prior.h).  Draws no random numbers.
#include "search/coef_prior.h"

#include "search/model_scorer.h"
#include "search/search.h"

namespace nembral {
namespace search {

CoefPrior CoefPrior::from_dense(const double* P0, int p) {
    CoefPrior c;
    c.kind_ = is_g_prior(P0) ? Kind::g_prior : Kind::dense;
    c.P0_ = P0;
    c.p_ = static_cast<std::size_t>(p);
    return c;
}

CoefPrior CoefPrior::g_prior() { return CoefPrior(); }

CoefPrior CoefPrior::diagonal(const double* d) {
    CoefPrior c;
    c.kind_ = Kind::diagonal;
    c.P0_ = d;
    return c;
}

CoefPrior CoefPrior::null_information(const double* X, int n, int p) {
    return null_information(Design(X, n, p));
}

CoefPrior CoefPrior::null_information(const Design& X) {
    CoefPrior c;
    c.kind_ = Kind::null_information;
    c.n_ = X.n;
    c.ones_ = std::make_shared<std::vector<double>>(static_cast<std::size_t>(X.n), 1.0);
    c.gram_ = std::make_shared<CrossProducts>(X, c.ones_->data(), c.ones_->data());
    c.plain_ = std::make_shared<PlainCache>(X.p);
    return c;
}

bool PlainCache::find(int j, int k, double* value) const {
    for (const auto& e : rows_[j])
        if (e.first == k) {
            *value = e.second;
            return true;
        }
    return false;
}

double CoefPrior::at(int a, int b) const {
    switch (kind_) {
        case Kind::dense:
            return P0_[static_cast<std::size_t>(a) + static_cast<std::size_t>(b) * p_];
        case Kind::diagonal:
            return a == b ? P0_[a] : 0.0;
        case Kind::null_information:
            return gram_->gram(a, b) / (4.0 * static_cast<double>(n_));
        case Kind::g_prior:
            break;
    }
    return 0.0;
}

void Neighbourhood::column(int k, std::vector<int>& out) const {
    out.clear();
    if (dense != nullptr) {
        const int* col = dense + static_cast<std::size_t>(k) * static_cast<std::size_t>(p);
        for (int j = 0; j < p; ++j)
            if (col[j] != 0) out.push_back(j);
    } else {
        out.assign(rowidx + colptr[k], rowidx + colptr[k + 1]);
    }
}

}  // namespace search
}  // namespace nembral
