# Speed of the latent sweep LAMz_update per observation against its floor:
# the random draws it must make, alone and in the same order (per
# observation one Rf_runif for the truncated draw, then per try of the
# mixing-variance sampler Rf_rnorm and, unless that is exactly 0, two
# Rf_runif).  The number of tries of each observation is read off the
# generator's position; the floor run must end in exactly the generator
# state the sweep ends in.  Goal: sweep within 1.3 times the floor.
#
#   R_LIBS=/path/to/lib Rscript bench/bench_latent.R
suppressMessages(library(nembral))

here <- local({
  a <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  if (length(a)) dirname(normalizePath(sub("^--file=", "", a[1]))) else "bench"
})
shim_src <- file.path(here, "..", "tests", "testthat", "shim", "shim_latent.c")

floor_src <- '
#include <R.h>
#include <Rinternals.h>
#include <Rmath.h>
SEXP b_floor(SEXP tries) {
    int n = LENGTH(tries);
    const int *k = INTEGER(tries);
    double acc = 0.0;
    GetRNGstate();
    for (int i = 0; i < n; i++) {
        acc += Rf_runif(0.0, 1.0);
        for (int j = 0; j < k[i]; j++) {
            double Y = Rf_rnorm(0.0, 1.0);
            acc += Y;
            if (Y != 0.0) {
                acc += Rf_runif(0.0, 1.0);
                acc += Rf_runif(0.0, 1.0);
            }
        }
    }
    PutRNGstate();
    return Rf_ScalarReal(acc);
}
'

build <- tempfile("nembral-bench-")
dir.create(build)
pkg <- find.package("nembral")
lib <- file.path(pkg, "libs", paste0("nembral", .Platform$dynlib.ext))
invisible(file.copy(shim_src, build))
writeLines(floor_src, file.path(build, "bench_floor.c"))
writeLines(c(sprintf("PKG_CPPFLAGS = -I'%s'", file.path(pkg, "include")),
             sprintf("PKG_LIBS = '%s' -Wl,-rpath,'%s'", lib, dirname(lib))),
           file.path(build, "Makevars"))
old <- setwd(build)
out <- system2(file.path(R.home("bin"), "R"),
               c("CMD", "SHLIB", "-o", paste0("bench", .Platform$dynlib.ext),
                 "shim_latent.c", "bench_floor.c"), stdout = TRUE, stderr = TRUE)
setwd(old)
dll <- dyn.load(file.path(build, paste0("bench", .Platform$dynlib.ext)))
cl <- function(name, ...) .Call(getNativeSymbolInfo(name, dll), ...)

stopifnot(RNGkind()[1] == "Mersenne-Twister")
position <- function() .Random.seed[2]

# Tries of lambdadist_temp per observation: sweep one observation at a time
# (the draws of an observation depend only on its own data) and read how
# many uniforms it took (1 + 4 per try; a normal takes two).
tries_per_obs <- function(X, y, beta, GAM, seed) {
  set.seed(seed)
  k <- integer(length(y))
  for (i in seq_along(y)) {
    p0 <- position()
    cl("t_LAMz_update", X[i, , drop = FALSE], y[i], beta, GAM, 1)
    d <- (position() - p0) %% 624
    used <- if (d >= 401) d else d + 624
    stopifnot((used - 1) %% 4 == 0)
    k[i] <- as.integer((used - 1) %/% 4)
  }
  k
}

timed <- function(expr) {
  t0 <- proc.time()[["elapsed"]]
  force(expr)
  proc.time()[["elapsed"]] - t0
}

run <- function(n, reps) {
  set.seed(n)
  p <- 5
  X <- matrix(rnorm(n * p), n, p)
  GAM <- c(1L, 1L, 0L, 1L, 0L)
  beta <- c(1, -0.5, 2, 0.8, 0)
  y <- as.double(runif(n) < plogis(drop(X %*% (beta * GAM))))
  seed <- 2024 + n
  k <- tries_per_obs(X, y, beta, GAM, seed)

  set.seed(seed); cl("t_LAMz_update", X, y, beta, GAM, 1); s_sweep <- .Random.seed
  set.seed(seed); cl("b_floor", k); s_floor <- .Random.seed
  stopifnot(identical(s_sweep, s_floor))

  # each timing covers `inner` calls (at least 20 000 observations), the two
  # alternate, and the median over repetitions is reported
  inner <- max(1L, 20000L %/% n)
  ts <- tf <- numeric(reps)
  for (r in seq_len(reps)) {
    set.seed(seed); ts[r] <- timed(for (j in seq_len(inner)) cl("t_LAMz_update", X, y, beta, GAM, 1))
    set.seed(seed); tf[r] <- timed(for (j in seq_len(inner)) cl("b_floor", k))
  }
  sweep_us <- 1e6 * median(ts) / (n * inner)
  floor_us <- 1e6 * median(tf) / (n * inner)
  cat(sprintf("n = %5d  mean tries %.2f  sweep %.3f us/obs  floor %.3f us/obs  ratio %.3f\n",
              n, mean(k), sweep_us, floor_us, sweep_us / floor_us))
}

run(1000, 11)
run(10000, 11)
