# The engine on a compressed-column design (a dgCMatrix read in place)
# against the same design held densely: time per iteration and peak memory.
#
#   Rscript bench/bench_sparse.R --after LIB_MINE [--before LIB_MAIN] [--reps 3]
#   Rscript bench/bench_sparse.R --after LIB_MINE --big [--niter 300]
#
# Default: n = 2000, p = 2000 binary columns with 1% non-zero (40 000
# entries), the dense and the compressed design alternately in fresh R
# processes (with --before, also the dense design in that build), `reps`
# rounds.  --big: n = 10 000, p = 100 000, 0.1% non-zero (10^6 entries;
# 8 GB held densely, so the compressed form only): each covariate its own
# only neighbour with and without rebuild jumps, and a random sparse
# neighbourhood (five random neighbours per covariate, symmetrised) without.
#
# Each run builds the chain's configuration with native_config() -- the
# default priors (beta-binomial model prior, g-prior), the Polya-Gamma
# scheme, swaps, the default visits and rebuild jumps, the conditional
# (Rao-Blackwellised) pass, one thread -- and runs one chain of `niter`
# iterations through the front end's .Call entries.  Printed per run: the
# seconds to start the chain, ms per iteration, the resident memory before
# the chain starts (data built) and the peak (VmHWM) after it ran.
args <- commandArgs(trailingOnly = TRUE)
opt <- function(name, default = NULL) {
  k <- match(name, args)
  if (is.na(k)) default else args[k + 1L]
}
status_mb <- function(key) {
  line <- grep(paste0("^", key), readLines("/proc/self/status"), value = TRUE)
  as.numeric(gsub("[^0-9]", "", line)) / 1024
}

# A design of n rows and p binary columns, `density` of its entries 1, as a
# dgCMatrix; the response from five of its columns.
make_design <- function(n, p, density, seed = 1) {
  set.seed(seed)
  nnz <- round(n * p * density)
  cells <- unique(sample.int(n * p, nnz) - 1)
  x <- Matrix::sparseMatrix(i = cells %% n + 1, j = cells %/% n + 1, x = 1, dims = c(n, p))
  eta <- -0.5 + as.vector(x[, 1:5] %*% c(2, -2, 1.5, 1.5, -1.5))
  list(x = x, y = as.double(runif(n) < plogis(eta)))
}

neighbourhood <- function(p, k) {
  i <- seq_len(p)
  j <- i
  if (k > 0) {
    a <- sample.int(p, p * k, replace = TRUE)
    b <- rep(seq_len(p), each = k)
    i <- c(i, a, b)
    j <- c(j, b, a)
  }
  keep <- !duplicated(cbind(i, j))
  Matrix::sparseMatrix(i = i[keep], j = j[keep], x = TRUE, dims = c(p, p))
}

engine_config <- function(x, y, nb, niter) {
  ns <- asNamespace("nembral")
  q <- ncol(x)
  cand <- seq_len(q)
  mp <- ns$model_prior_settings(nembral::beta_binomial(), q, cand)
  cp <- ns$coef_prior_settings(nembral::g_prior(), q)
  run <- list(niter = as.integer(niter), thin = 1L, burnin = as.integer(niter %/% 4), loglik = FALSE)
  visits <- ns$default_visits(q, nb)
  ns$native_config(x, y, TRUE, cand, 0L, mp, cp, "polya-gamma", nb, visits, "swaps", NULL,
                   NULL, NULL, 1L, run)
}

# One run in this process; prints one line.
one_run <- function(n, p, density, k, form, niter, jumps = TRUE) {
  suppressMessages(library(nembral))
  t00 <- proc.time()[["elapsed"]]
  d <- make_design(n, p, density)
  x <- if (form == "dense") as.matrix(d$x) else d$x
  nb <- neighbourhood(p, k)
  cfg <- engine_config(x, d$y, nb, niter)
  if (!jumps) {
    cfg$jumps <- 0
    cfg$jump_period <- 0L
  }
  rm(d); invisible(gc())
  setup <- proc.time()[["elapsed"]] - t00
  before <- status_mb("VmRSS")
  set.seed(3)
  RNGkind("L'Ecuyer-CMRG")
  t0 <- proc.time()[["elapsed"]]
  ptr <- .Call(nembral:::C_nembral_chain_new, cfg)
  t1 <- proc.time()[["elapsed"]]
  repeat if (.Call(nembral:::C_nembral_chain_run, ptr, 10) >= niter) break
  t2 <- proc.time()[["elapsed"]]
  r <- .Call(nembral:::C_nembral_chain_result, ptr)
  .Call(nembral:::C_nembral_chain_close, ptr)
  cat(sprintf("%6d %7d %8.0f %3d %5s %-7s %5d %8.2f %9.2f %9.1f %9.1f %7.2f %7.1f\n", n, p,
              density * n * p, k, if (jumps) "yes" else "no", form, niter, t1 - t0, 1000 * (t2 - t1) / niter, before,
              status_mb("VmHWM"), mean(r$size), setup))
}

header <- function()
  cat(sprintf("%6s %7s %8s %3s %5s %-7s %5s %8s %9s %9s %9s %7s %7s\n", "n", "p", "nnz", "nb", "jumps", "form",
              "iter", "start s", "ms/iter", "RSS MB", "peak MB", "size", "setup s"))

if (!is.null(opt("--child"))) {
  a <- strsplit(opt("--child"), ",")[[1]]
  one_run(as.integer(a[1]), as.integer(a[2]), as.numeric(a[3]), as.integer(a[4]), a[5],
          as.integer(a[6]), is.na(a[7]) || a[7] != "nojumps")
  quit(save = "no")
}

rscript <- file.path(R.home("bin"), "Rscript")
me <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
deps <- Sys.getenv("R_LIBS")
child <- function(lib, run) {
  libs <- paste(c(lib, if (nzchar(deps)) deps, .libPaths()), collapse = ":")
  system2(rscript, c(me, "--child", paste(run, collapse = ",")), env = paste0("R_LIBS=", libs))
}
after <- opt("--after")
before <- opt("--before")
if (is.null(after)) stop("give --after LIB")
header()
if ("--big" %in% args) {
  niter <- as.integer(opt("--niter", "300"))
  # rebuild jumps (one per iteration, the default where p > n) with the
  # random neighbourhood: out of memory, dense and compressed alike (their
  # look-ahead scores whole models, whose covariates all join the product
  # cache's members; bench/README.md)
  child(after, c(10000, 100000, 0.001, 0, "sparse", niter))
  child(after, c(10000, 100000, 0.001, 0, "sparse", niter, "nojumps"))
  child(after, c(10000, 100000, 0.001, 5, "sparse", niter, "nojumps"))
} else {
  niter <- as.integer(opt("--niter", "100"))
  for (r in seq_len(as.integer(opt("--reps", "3")))) {
    child(after, c(2000, 2000, 0.01, 0, "dense", niter))
    child(after, c(2000, 2000, 0.01, 0, "sparse", niter))
    if (!is.null(before)) {
      cat("(before)\n")
      child(before, c(2000, 2000, 0.01, 0, "dense", niter))
    }
  }
}
