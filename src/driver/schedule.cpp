// schedule.cpp -- the update phase of one iteration.
//
// In this order, each step seeing what the earlier ones left:
//   1. flagMuPhi == 1   Beta-prior step on mu and phi (the caller's arrays)
//   2. flagPi == 1      draw of Pi given mu, phi and GAM
//   3. always           flip sweep and coefficient draw with the current g:
//                       GAM, beta, numneighs, selected, logprior, logpost,
//                       D, quad
//   4. always           latent sweep given GAM and beta: z, lambda, logLZ
//   5. gMode == 1       inverse-gamma draw of g   (the caller's array)
//      gMode == 2       random-walk step on log g (the caller's array)
//                       both with the D and quad of step 3
// A switch is on only when it equals exactly 1 (gMode exactly 1 or 2).  The
// temperature is 1.  The random draws are those of the steps, in the order
// of the steps.  Failures arrive as exceptions and leave through the
// driver's boundary.
#include "driver/chain.h"
#include "hyper/hyper.h"
#include "latent/latent.h"
#include "search/sweep.h"

namespace nembral {

void update_phase(const RunArgs& a, ChainState& st) {
    const double temperature = 1.0;
    if (a.flagMuPhi == 1)
        mu_phi_update(a.mu, a.phi, st.Pi.data(), a.p, a.a_phi, a.b_phi, a.tau_mu, a.m_mu, a.sd_mu,
                      a.sd_phi);
    if (a.flagPi == 1) Pi_update(st.Pi.data(), st.GAM.data(), a.mu, a.phi, a.p);
    search::beta_gam_update(a.n, a.p, a.X, a.b0, a.P0, *a.g, st.Pi.data(), st.beta.data(),
                            st.GAM.data(), st.lambda.data(), st.z.data(), a.neighbours,
                            temperature, &st.numneighs, &st.selected, &st.logprior, &st.logpost,
                            &st.D, &st.quad);
    latent_sweep(a.n, a.p, a.X, a.y, st.beta.data(), st.GAM.data(), st.lambda.data(), st.z.data(),
                 temperature, &st.logLZ);
    if (a.gMode == 1)
        g_update_IG(a.g, a.a_g, a.b_g, st.D, st.quad);
    else if (a.gMode == 2)
        g_update_hyperg(a.g, a.a_g, a.b_g, st.D, st.quad, a.sd_g);
}

}  // namespace nembral
