# Helpers and the synthetic design shared by the benchmark scripts, which
# source this file from their own folder.

`%||%` <- function(a, b) if (is.null(a)) b else a
elapsed <- function(expr) {
  t0 <- proc.time()[["elapsed"]]
  force(expr)
  proc.time()[["elapsed"]] - t0
}

# n x p design in blocks of 10 covariates correlated 0.6 within a block
# (a shared block factor), five true effects spread over the blocks (their
# indices in `truth`), an intercept of -0.3; the neighbourhood of a
# covariate is its block (the diagonal included), so about ten neighbours
# per covariate.
block_data <- function(n, p, seed = 1, rho = 0.6, block = 10) {
  set.seed(seed)
  nblk <- ceiling(p / block)
  blk <- rep(seq_len(nblk), each = block)[seq_len(p)]
  # filled column by column, so that no temporary as large as X is made
  X <- matrix(0, n, p)
  for (b in seq_len(nblk)) {
    f <- sqrt(rho) * rnorm(n)
    for (j in which(blk == b)) X[, j] <- sqrt(1 - rho) * rnorm(n) + f
  }
  colnames(X) <- sprintf("x%d", seq_len(p))
  beta <- numeric(p)
  truth <- unique(round(seq(1, p, length.out = min(5, p))))
  beta[truth] <- c(1, -0.8, 0.6, -0.5, 0.7)[seq_along(truth)]
  y <- as.numeric(runif(n) < plogis(-0.3 + drop(X %*% beta)))
  nb <- outer(blk, blk, "==") * 1
  dimnames(nb) <- list(colnames(X), colnames(X))
  list(X = X, y = y, nb = nb, truth = truth)
}
