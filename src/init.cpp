// init.cpp -- registration of the routines R calls through .C and .Call.
// The other exported routines are plain C symbols for compiled callers (see
// inst/include/nembral.h).
#define R_NO_REMAP
#include <Rinternals.h>
#include <R_ext/Rdynload.h>
#include <R_ext/Visibility.h>

#include "latent/polya_gamma_call.h"
#include "nembral.h"

namespace {

const R_NativePrimitiveArgType kLogisticVSTypes[24] = {
    REALSXP, REALSXP, INTSXP,  INTSXP,  REALSXP, REALSXP, REALSXP, REALSXP,
    REALSXP, REALSXP, REALSXP, REALSXP, REALSXP, REALSXP, REALSXP, REALSXP,
    REALSXP, REALSXP, INTSXP,  INTSXP,  INTSXP,  INTSXP,  INTSXP,  INTSXP};

const R_CMethodDef kCMethods[] = {
    {"logisticVS", reinterpret_cast<DL_FUNC>(&logisticVS), 24,
     const_cast<R_NativePrimitiveArgType*>(kLogisticVSTypes)},
    {nullptr, nullptr, 0, nullptr}};

const R_CallMethodDef kCallMethods[] = {
    {"nembral_rpg", reinterpret_cast<DL_FUNC>(&nembral_rpg), 1},
    {nullptr, nullptr, 0}};

}  // namespace

extern "C" attribute_visible void R_init_nembral(DllInfo* dll) {
    R_registerRoutines(dll, kCMethods, kCallMethods, nullptr, nullptr);
    R_useDynamicSymbols(dll, FALSE);
    R_forceSymbols(dll, FALSE);
}
