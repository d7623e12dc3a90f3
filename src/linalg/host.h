// host.h -- the services nembral takes from R: generator, distribution
// functions, console, errors, BLAS and LAPACK.
//
// Fortran routines are declared through R's own headers with the hidden
// character-length arguments (USE_FC_LEN_T); every call passes FCONE once per
// character argument.
#ifndef NEMBRAL_HOST_H
#define NEMBRAL_HOST_H

#ifndef USE_FC_LEN_T
#define USE_FC_LEN_T
#endif
#ifndef R_NO_REMAP
#define R_NO_REMAP
#endif

#include <R.h>
#include <Rinternals.h>
#include <Rmath.h>
#include <R_ext/BLAS.h>
#include <R_ext/Lapack.h>
#include <R_ext/Utils.h>

// Rmath maps short names (beta, gamma, ...) to R's functions with macros;
// the library calls the Rf_ names explicitly and keeps the short ones free
// for its own variables.
#undef beta
#undef gamma

#ifndef FCONE
#define FCONE
#endif

extern "C" void Rf_onintr(void);

#endif
