# Time per iteration and peak memory of the complete sampler.
#
#   Rscript bench/bench_sampler.R            # the table below
#   Rscript bench/bench_sampler.R 100000 50  # one configuration
#
# Each configuration runs in a fresh R process (so that its peak resident
# memory, VmHWM, is its own): n observations, p covariates with five true
# effects, about ten random neighbours per covariate, the Beta-prior step,
# the Pi draw and the inverse-gamma g update switched on, thin = 1.  The
# iteration count is chosen so that each run takes a few seconds; the first
# iterations are not discarded.
args <- commandArgs(trailingOnly = TRUE)

one_run <- function(n, p) {
  set.seed(1)
  X <- matrix(rnorm(n * p), n, p)
  beta <- numeric(p); beta[1:5] <- c(1.5, -1, 1, -0.8, 0.6)
  y <- as.double(runif(n) < plogis(drop(X %*% beta)))
  nb <- matrix(0L, p, p)
  for (k in seq_len(p)) nb[sample.int(p, min(p, 10)), k] <- 1L
  diag(nb) <- 1L
  niter <- max(5L, as.integer(4e6 / (n * 30)))
  a <- list(X = as.double(X), y = y, n = as.integer(n), p = as.integer(p),
            b0 = rep(0, p), P0 = as.double(diag(p)), g = 4, mu = rep(5 / p, p),
            phi = rep(2, p), m_mu = rep(5 / p, p), tau_mu = rep(5, p), sd_mu = 0.3,
            a_phi = 2, b_phi = 1, sd_phi = 0.3, a_g = 2, b_g = 2, sd_g = 0.3,
            neighbours = as.integer(nb), niter = niter, thin = 1L,
            flagPi = 1L, flagMuPhi = 1L, gMode = 1L)
  rm(X)
  dir <- tempfile(); dir.create(dir); old <- setwd(dir)
  t <- system.time(do.call(.C, c(list("logisticVS"), a, list(PACKAGE = "nembral"))))[["elapsed"]]
  setwd(old); unlink(dir, recursive = TRUE)
  hwm <- grep("^VmHWM", readLines("/proc/self/status"), value = TRUE)
  kb <- as.numeric(gsub("[^0-9]", "", hwm))
  data <- 8 * (n * p + 2 * p * p) / 2^20
  cat(sprintf("%8d %5d %6d %12.2f %12.1f %14.1f\n", n, p, niter, 1000 * t / niter, kb / 1024, data))
}

if (length(args) == 2) {
  suppressMessages(library(nembral))
  one_run(as.integer(args[1]), as.integer(args[2]))
} else {
  cat(sprintf("%8s %5s %6s %12s %12s %14s\n", "n", "p", "niter", "ms/iter", "peak MB", "X+P0+nb MB"))
  rscript <- file.path(R.home("bin"), "Rscript")
  me <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  for (cfg in list(c(500, 50), c(5000, 50), c(50000, 50), c(500, 500), c(5000, 500),
                   c(50000, 500), c(100000, 50)))
    system2(rscript, c(me, cfg))
}
