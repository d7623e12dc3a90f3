// hyper.h -- the hyperparameter updates as the driver calls them, inside the
// library (the exported routines of the same names wrap these).
#ifndef NEMBRAL_HYPER_H
#define NEMBRAL_HYPER_H

namespace nembral {

void Pi_update(double* Pi, const int* GAM, const double* mu, const double* phi, int p);
void mu_phi_update(double* mu, double* phi, const double* Pi, int p, double a_phi, double b_phi,
                   const double* tau_mu, const double* m_mu, double sd_mu, double sd_phi);
void g_update_IG(double* g, double a_g, double b_g, int D, double quad);
void g_update_hyperg(double* g, double a_g, double b_g, int D, double quad, double sd_g);

}  // namespace nembral

#endif
