// reap.cpp -- collect the exit status of the front end's own forked chains.
//
// parallel's children are normally reaped by its own SIGCHLD handling, but
// another package's handler (processx installs one) can take the signal
// first, leaving finished chains as zombies.  nembral_reap(pids) waits,
// without blocking, for each of the given children of this process and
// returns for each whether it is gone (reaped now, or not a child any more).
// Not an exported C name; does nothing on Windows, where nothing is forked.
#define R_NO_REMAP
#include <Rinternals.h>

#ifndef _WIN32
#include <cerrno>
#include <sys/types.h>
#include <sys/wait.h>
#endif

extern "C" SEXP nembral_reap(SEXP pids) {
    const R_xlen_t n = Rf_xlength(pids);
    SEXP gone = PROTECT(Rf_allocVector(LGLSXP, n));
    for (R_xlen_t k = 0; k < n; ++k) {
#ifndef _WIN32
        int status = 0;
        const pid_t r = waitpid(static_cast<pid_t>(INTEGER(pids)[k]), &status, WNOHANG);
        LOGICAL(gone)[k] = (r > 0 || (r < 0 && errno == ECHILD)) ? TRUE : FALSE;
#else
        LOGICAL(gone)[k] = TRUE;
#endif
    }
    UNPROTECT(1);
    return gone;
}
