# Convergence of the true signals' indicators on a genomics-scale design:
# n = 1000, p = 20 000 in blocks of 20 covariates correlated 0.6 to 0.9
# within a block (a shared block factor), 8 true effects, the blocks as the
# neighbourhood.  Four chains from dispersed starts (the empty model, the
# block partners of the true covariates, 20 covariates at random, the true
# covariates with 12 others) run side by side for the same wall time under
# each setting of `moves`; the table gives the R-hat (rank-normalised, of
# the posterior package) and bulk ESS of the true covariates' indicators,
# of the model size and of "some member of the block is in".
#
#   Rscript bench/bench_wide_blocks.R [seconds per chain, default 600] [moves ...]
#
# Libraries: NEMBRAL_LIB_NEW (the nembral to measure, default /work/lib-bench)
# before the search path; the posterior package from the search path.

args <- commandArgs(trailingOnly = TRUE)
budget <- if (length(args)) as.numeric(args[1]) else 600
moves_set <- if (length(args) > 1) args[-1] else c("swaps", "flips")
lib_new <- Sys.getenv("NEMBRAL_LIB_NEW", "/work/lib-bench")
if (dir.exists(lib_new)) .libPaths(c(lib_new, .libPaths()))
suppressPackageStartupMessages({
  library(nembral)
  library(Matrix)
})

make_design <- function(n = 1000, p = 20000, block = 20, seed = 16) {
  set.seed(seed)
  nblk <- p / block
  rho <- seq(0.6, 0.9, length.out = nblk)[sample.int(nblk)]
  X <- matrix(0, n, p)
  for (b in seq_len(nblk)) {
    f <- rnorm(n)
    cols <- (b - 1) * block + seq_len(block)
    for (j in cols) X[, j] <- sqrt(rho[b]) * f + sqrt(1 - rho[b]) * rnorm(n)
  }
  colnames(X) <- sprintf("x%d", seq_len(p))
  blocks <- round(seq(1, nblk, length.out = 8))
  truth <- (blocks - 1) * block + 1 + (seq_along(blocks) %% block)
  beta <- numeric(p)
  beta[truth] <- c(1.0, -0.9, 0.8, -0.8, 0.7, -0.7, 0.9, -1.0)
  y <- as.numeric(runif(n) < plogis(-0.2 + drop(X %*% beta)))
  blk <- rep(seq_len(nblk), each = block)
  # the blocks as neighbourhood: a sparse block-diagonal matrix of ones
  nb <- bdiag(replicate(nblk, matrix(1, block, block), simplify = FALSE))
  nb <- as(nb, "CsparseMatrix")
  dimnames(nb) <- list(colnames(X), colnames(X))
  list(X = X, y = y, nb = nb, truth = truth, blk = blk, rho = rho, block = block)
}

d <- make_design()
p <- ncol(d$X)
partners <- d$truth + ifelse((d$truth - 1) %% d$block == 0, 1L, -1L)
set.seed(99)
starts <- list(empty = "empty", partners = partners,
               random = sort(sample.int(p, 20)),
               truth_plus = sort(c(d$truth, sample(setdiff(seq_len(p), d$truth), 12))))

run_chain <- function(start, seed, moves, budget) {
  common <- list(x = d$X, y = d$y, neighbours = d$nb, chains = 1, cores = 1,
                 progress = FALSE, start = start, moves = moves)
  pilot <- do.call(logisticVS, c(common, list(niter = 20, burnin = 0, seed = seed)))
  t0 <- proc.time()[["elapsed"]]
  pilot2 <- do.call(logisticVS, c(common, list(niter = 60, burnin = 0, seed = seed)))
  per <- (proc.time()[["elapsed"]] - t0) / 60
  niter <- max(100, floor(budget / per))
  t0 <- proc.time()[["elapsed"]]
  fit <- do.call(logisticVS, c(common, list(niter = niter, burnin = niter %/% 4, seed = seed)))
  secs <- proc.time()[["elapsed"]] - t0
  keep <- fit$keep
  tn <- colnames(d$X)[d$truth]  # fit$GAM holds the intercept first: index by name
  G <- as.matrix(fit$GAM[keep, tn, drop = FALSE])
  anyblk <- sapply(unique(d$blk[d$truth]), function(b) {
    cols <- colnames(d$X)[d$blk == b]
    as.numeric(Matrix::rowSums(fit$GAM[keep, cols, drop = FALSE]) > 0)
  })
  list(G = G, size = fit$size[keep], anyblk = anyblk, niter = niter, secs = secs)
}

summarise <- function(res, moves) {
  m <- min(sapply(res, function(r) nrow(r$G)))
  arr <- function(f) simplify2array(lapply(res, function(r) as.matrix(f(r))[seq_len(m), , drop = FALSE]))
  G <- arr(function(r) r$G)          # draws x truth x chains
  A <- arr(function(r) r$anyblk)
  S <- arr(function(r) cbind(r$size))
  stat <- function(a) {
    apply(a, 2, function(x) {
      if (all(x == x[1])) return(c(rhat = 1, ess = NA))  # never moved: all chains agree
      c(rhat = posterior::rhat(x), ess = posterior::ess_bulk(x))
    })
  }
  g <- stat(G); a <- stat(A); s <- stat(S)
  pip <- apply(G, 2, mean)
  data.frame(moves = moves,
             iterations = paste(sapply(res, `[[`, "niter"), collapse = "/"),
             seconds = round(max(sapply(res, `[[`, "secs"))),
             signals_max_rhat = round(max(g["rhat", ], na.rm = TRUE), 3),
             signals_min_ess = round(min(g["ess", ], na.rm = TRUE)),
             signals_pip = paste(round(pip, 2), collapse = " "),
             block_max_rhat = round(max(a["rhat", ], na.rm = TRUE), 3),
             size_rhat = round(s["rhat", 1], 3), size_ess = round(s["ess", 1]))
}

cat(sprintf("n = %d, p = %d, blocks of %d correlated %.1f-%.1f, %d signals; %g s per chain; %s\n",
            nrow(d$X), p, d$block, min(d$rho), max(d$rho), length(d$truth), budget,
            format(Sys.time(), "%Y-%m-%d %H:%M UTC", tz = "UTC")))
out <- NULL
for (moves in moves_set) {
  res <- parallel::mclapply(seq_along(starts), function(k)
    run_chain(starts[[k]], seed = 100 + k, moves = moves, budget = budget),
    mc.cores = length(starts))
  bad <- vapply(res, inherits, NA, "try-error")
  if (any(bad)) stop(as.character(res[[which(bad)[1]]]))
  out <- rbind(out, summarise(res, moves))
  print(out, row.names = FALSE)
}
