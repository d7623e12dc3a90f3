// file_kind.cpp -- what a path names, without following a symbolic link
// and without opening it (a FIFO opened for reading would block).
//
// nembral_file_kind(paths): for each path "file", "directory", "link",
// "fifo", "other" (a socket or a device) or "missing" (lstat(2) fails).
// Not an exported C name; on Windows links and FIFOs are not told apart.
#define R_NO_REMAP
#include <Rinternals.h>

#include <sys/stat.h>
#include <sys/types.h>

extern "C" SEXP nembral_file_kind(SEXP paths) {
    if (TYPEOF(paths) != STRSXP) Rf_error("nembral_file_kind: paths must be a character vector");
    const R_xlen_t n = Rf_xlength(paths);
    SEXP kind = PROTECT(Rf_allocVector(STRSXP, n));
    for (R_xlen_t k = 0; k < n; ++k) {
        const char* what = "missing";
        SEXP s = STRING_ELT(paths, k);
        struct stat st;
#ifndef _WIN32
        if (s != NA_STRING && ::lstat(R_ExpandFileName(Rf_translateChar(s)), &st) == 0) {
            if (S_ISREG(st.st_mode)) what = "file";
            else if (S_ISDIR(st.st_mode)) what = "directory";
            else if (S_ISLNK(st.st_mode)) what = "link";
            else if (S_ISFIFO(st.st_mode)) what = "fifo";
            else what = "other";
        }
#else
        if (s != NA_STRING && ::stat(R_ExpandFileName(Rf_translateChar(s)), &st) == 0)
            what = (st.st_mode & S_IFDIR) ? "directory" : ((st.st_mode & S_IFREG) ? "file" : "other");
#endif
        SET_STRING_ELT(kind, k, Rf_mkChar(what));
    }
    UNPROTECT(1);
    return kind;
}
