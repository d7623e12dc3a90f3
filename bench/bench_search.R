# Time per call of betaGAM_update against a literal R implementation of the
# per-model algorithm that builds the n-by-n marginal precision M and its
# Cholesky factor for every scored model, on the same inputs:
# n = 200, 1000, 3000; p = 100; models of about 5 covariates; 10 neighbours
# per visited covariate.
#
#   R_LIBS=<library with nembral installed> Rscript bench/bench_search.R
#
# The compiled routine is reached through the test shim
# (tests/testthat/shim/shim_search.c), built here against the installed
# package.  Both sides run one call at a time from the same GAM, z, lambda.
suppressPackageStartupMessages(library(nembral))

build_shim <- function() {
  pkg <- find.package("nembral")
  lib <- file.path(pkg, "libs", paste0("nembral", .Platform$dynlib.ext))
  dir <- tempfile("bench-shim-"); dir.create(dir)
  file.copy("tests/testthat/shim/shim_search.c", dir)
  writeLines(c(sprintf("PKG_CPPFLAGS = -I'%s'", file.path(pkg, "include")),
               sprintf("PKG_LIBS = '%s' -Wl,-rpath,'%s'", lib, dirname(lib))),
             file.path(dir, "Makevars"))
  old <- setwd(dir); on.exit(setwd(old))
  system2(file.path(R.home("bin"), "R"), c("CMD", "SHLIB", "-o", "bench_shim.so", "shim_search.c"),
          stdout = FALSE, stderr = FALSE)
  dyn.load(file.path(dir, "bench_shim.so"))
}
dll <- build_shim()
ccall <- function(name, ...) .Call(getNativeSymbolInfo(name, dll), ...)

# ---- literal R implementation, one n-by-n M per scored model -------------
vgam_literal <- function(Xg, P0, g, b0g, lambda, z) {
  n <- nrow(Xg)
  A <- diag(1 / sqrt(lambda)) %*% Xg
  if (P0[1] == 0) {
    f <- (n * g + 1) / (n * g); V <- f * crossprod(A); S <- V * (1 / (n * g + 1))
  } else {
    S <- P0 * (1 / g); V <- crossprod(A) + S
  }
  V <- chol2inv(chol(V))
  list(V = V, B = drop(V %*% (S %*% b0g + crossprod(Xg, (1 / lambda) * z))))
}
pgam_literal <- function(Xg, b0g, z, lambdaInv, LambdaInv, V, kind) {
  L <- t(chol(V))
  T2 <- LambdaInv %*% (Xg %*% L)
  M <- diag(lambdaInv) - tcrossprod(T2)
  d <- z - drop(Xg %*% b0g)
  F <- chol(M)
  r <- (-length(z) * 0.9189385332046728 + sum(log(diag(F)))) - 0.5 * sum((F %*% d)^2)
  if (kind == "L") r else exp(r)
}
betaGAM_literal <- function(X, b0, P0, g, Pi, beta, GAM, lambda, z, nbm) {
  n <- nrow(X); p <- ncol(X)
  lambdaInv <- 1 / lambda; LambdaInv <- diag(lambdaInv)
  score <- function(gam, kind) {
    idx <- which(gam == 1)
    P0g <- if (P0[1] == 0) P0 else P0[idx, idx, drop = FALSE]
    m <- vgam_literal(X[, idx, drop = FALSE], P0g, g, b0[idx], lambda, z)
    list(m = m, P = pgam_literal(X[, idx, drop = FALSE], b0[idx], z, lambdaInv, LambdaInv, m$V, kind))
  }
  w <- score(GAM, "N")$P
  k <- floor(p * runif(1))
  work <- GAM
  for (j in which(nbm[, k + 1] != 0)) {
    prop <- work; prop[j] <- 1L - work[j]
    if (sum(prop) == 0) next
    P <- score(prop, "N")$P
    K <- P * Pi[j]^prop[j] * (1 - Pi[j])^(1 - prop[j])
    L <- w * Pi[j]^work[j] * (1 - Pi[j])^(1 - work[j])
    if (K == 0 && L == 0) { if (prop[j] == 0) { work <- prop; w <- P }; next }
    if (runif(1) <= K / (L + K) && !is.na(K / (L + K))) { work <- prop; w <- P }
  }
  f <- score(work, "L")
  idx <- which(work == 1)
  beta[idx] <- f$m$B + drop(crossprod(chol(f$m$V), rnorm(length(idx))))
  list(GAM = work, beta = beta, logP = f$P)
}

# ---- inputs ----------------------------------------------------------------
p <- 100
make_inputs <- function(n) {
  set.seed(n)
  X <- matrix(rnorm(n * p), n, p)
  truth <- c(3, 17, 42, 64, 88)
  bt <- numeric(p); bt[truth] <- c(0.8, -0.6, 0.5, 0.7, -0.5)
  nbm <- matrix(0L, p, p)
  for (k in seq_len(p)) nbm[sample.int(p, 10), k] <- 1L
  GAM <- integer(p); GAM[truth] <- 1L
  list(n = n, X = X, z = drop(X %*% bt) + rnorm(n), lambda = rep(1, n), nbm = nbm, GAM = GAM,
       b0 = rep(0, p), P0 = diag(p), g = 10, Pi = rep(0.05, p))
}

# Chained calls (each starts from the model the previous one left); returns
# the time per call and the mean size of the final models.
time_c <- function(a, reps) {
  counts <- NULL
  t <- system.time(counts <- ccall("t_betaGAM_chain", as.integer(reps), a$n, p, a$X, a$b0,
                                   as.double(a$P0), a$g, a$Pi, numeric(p) + 0, a$GAM + 0L,
                                   a$lambda + 0, a$z, as.integer(a$nbm)))[["elapsed"]]
  c(t / reps, sum(counts) / reps)
}
time_r <- function(a, reps) {
  t <- system.time(for (i in seq_len(reps))
    betaGAM_literal(a$X, a$b0, a$P0, a$g, a$Pi, numeric(p), a$GAM, a$lambda, a$z, a$nbm))[["elapsed"]]
  t / reps
}

plan <- data.frame(n = c(200, 1000, 3000), reps_c = c(20000, 5000, 2000), reps_r = c(20, 3, 1))
cat(sprintf("%6s %12s %16s %10s %10s\n", "n", "C s/call", "R literal s/call", "ratio", "mean D"))
for (i in seq_len(nrow(plan))) {
  a <- make_inputs(plan$n[i])
  tc <- time_c(a, plan$reps_c[i])
  tr <- time_r(a, plan$reps_r[i])
  cat(sprintf("%6d %12.3e %16.3e %10.0f %10.2f\n", plan$n[i], tc[1], tr, tr / tc[1], tc[2]))
}
