// polya_gamma.h -- exact draws from the Polya-Gamma distribution PG(1, c).
#ifndef NEMBRAL_POLYA_GAMMA_H
#define NEMBRAL_POLYA_GAMMA_H

namespace nembral {

// One draw from PG(1, c), the law of
//     omega = (1 / (2 pi^2)) sum_{k >= 1} g_k / ((k - 1/2)^2 + c^2 / (4 pi^2)),
// g_k iid Exp(1), with mean tanh(c/2) / (2c) (1/4 at c = 0) and Laplace
// transform E exp(-s omega) = cosh(c/2) / cosh(sqrt(c^2/4 + s/2)).
// The law is symmetric in c, so only |c| matters.  The draw is exact
// (Devroye's alternating-series method, see polya_gamma.cpp), finite and
// positive for every finite c, including c = 0 and very large |c|.  A NaN
// or infinite c gives NaN without a draw.  Draws from R's generator: call
// between GetRNGstate() and PutRNGstate().  Never throws, allocates nothing.
double draw_polya_gamma(double c);

}  // namespace nembral

#endif
