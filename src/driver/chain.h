// chain.h -- the argument block of a sampler run and the working state of
// its chain.
#ifndef NEMBRAL_CHAIN_H
#define NEMBRAL_CHAIN_H

#include <vector>

namespace nembral {

// The 24 arguments of logisticVS, as the host handed them (all addresses).
// Only g, mu and phi are ever written.
struct RunArgs {
    const double* X;
    const double* y;
    int n;
    int p;
    const double* b0;
    const double* P0;
    double* g;
    double* mu;
    double* phi;
    const double* m_mu;
    const double* tau_mu;
    double sd_mu;
    double a_phi;
    double b_phi;
    double sd_phi;
    double a_g;
    double b_g;
    double sd_g;
    const int* neighbours;
    int niter;
    int thin;
    int flagPi;
    int flagMuPhi;
    int gMode;
};

// Working state, created at entry, sized by n and p, released at return.
struct ChainState {
    std::vector<double> Pi;      // p, starts as a copy of mu
    std::vector<int> GAM;        // p, inclusion indicators
    std::vector<double> beta;    // p, meaningful where GAM is 1
    std::vector<double> z;       // n, latent utilities
    std::vector<double> lambda;  // n, mixing variances
    int D = 0;                   // number of ones in GAM
    double quad = 0.0;           // quadratic form of the included coefficients
    int numneighs = 0;           // neighbours of the covariate visited last
    int selected = 0;            // covariate visited last, from 0
    double logprior = 0.0;
    double logpost = 0.0;
    double logLZ = 0.0;
};

// One update phase: the fixed sequence of conditional updates of an
// iteration, under the caller's switches.
void update_phase(const RunArgs& args, ChainState& state);

}  // namespace nembral

#endif
