// polya_gamma.h -- one draw from the Polya-Gamma distribution PG(1, c).
#ifndef NEMBRAL_POLYA_GAMMA_H
#define NEMBRAL_POLYA_GAMMA_H

namespace nembral {

double draw_polya_gamma(double c);

}  // namespace nembral

#endif
