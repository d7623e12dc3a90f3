// hyper.h -- the hyperparameter updates as the driver calls them, inside the
// library (the exported routines of the same names wrap these).
#ifndef NEMBRAL_HYPER_H
#define NEMBRAL_HYPER_H

namespace nembral {

void Pi_update(double* Pi, const int* GAM, const double* mu, const double* phi, int p);
void mu_phi_update(double* mu, double* phi, const double* Pi, int p, double a_phi, double b_phi,
                   const double* tau_mu, const double* m_mu, double sd_mu, double sd_phi);
// The same step with the target of the current (mu_j, phi_j, Pi_j) kept in
// cache (p doubles, with the triple it belongs to in key, 3 p doubles; a key
// of NaN is empty): the draws and results are those of mu_phi_update, the
// current target is only recomputed when its triple changed.
void mu_phi_update_cached(double* mu, double* phi, const double* Pi, int p, double a_phi,
                          double b_phi, const double* tau_mu, const double* m_mu, double sd_mu,
                          double sd_phi, double* cache, double* key);
// The beta-binomial prior's shared inclusion probability, drawn given GAM and
// written to Pi[first .. p-1]; returns it.
double shared_pi_update(double* Pi, const int* GAM, int first, int p, double a, double b);
void g_update_IG(double* g, double a_g, double b_g, int D, double quad);
void g_update_hyperg(double* g, double a_g, double b_g, int D, double quad, double sd_g);

}  // namespace nembral

#endif
