# The wide trial a new user runs: n = 300, p = 200, AR(0.5) correlated
# covariates, 5 true signals, neighbours from |cor| > 0.3, every other
# argument at its default, against the bernoulli prior with prob = 0.5.
#
#   R_LIBS=... Rscript bench/bench_wide.R
# Prints, per prior: the inclusion probabilities of the true covariates and
# of the top null covariates, the posterior mean model size against the
# truth, R-hat and bulk ESS of the size, the convergence warning (if any) and
# the time taken.
suppressMessages(library(nembral))
set.seed(2026)
n <- 300; p <- 200
Sigma <- 0.5^abs(outer(1:p, 1:p, "-"))
X <- matrix(rnorm(n * p), n, p) %*% chol(Sigma)
colnames(X) <- paste0("x", 1:p)
truth <- c(x20 = 1, x50 = -1, x100 = 1.2, x150 = -0.9, x180 = 0.8)
eta <- drop(X[, names(truth)] %*% truth)
y <- rbinom(n, 1, plogis(eta))
nb <- abs(cor(X)) > 0.3

run <- function(label, ...) {
  t0 <- proc.time()[["elapsed"]]
  fit <- logisticVS(X, y, neighbours = nb, progress = FALSE, seed = 1, ...)
  secs <- proc.time()[["elapsed"]] - t0
  pip <- fit$inclusion[-1]
  null <- setdiff(names(pip), names(truth))
  top_null <- head(sort(pip[null], decreasing = TRUE), 5)
  d <- fit$diagnostics
  warn <- tryCatch({ nembral:::warn_convergence(fit); "none" }, warning = function(w) conditionMessage(w))
  cat(sprintf("\n== %s (%.1f s, %d chains x %d iterations, %d visits per iteration)\n", label, secs,
              fit$settings$chains, fit$settings$niter, fit$settings$visits))
  cat("true covariates:   ", paste(sprintf("%s %.3f", names(truth), pip[names(truth)]), collapse = "  "), "\n")
  cat("top null covariates:", paste(sprintf("%s %.3f", names(top_null), top_null), collapse = "  "), "\n")
  cat(sprintf("model size: posterior mean %.2f (truth %d); R-hat %.3f, bulk ESS %.0f\n",
              mean(fit$size[fit$keep]), length(truth), d$rhat[d$quantity == "size"],
              d$ess_bulk[d$quantity == "size"]))
  cat("convergence warning:", warn, "\n")
  invisible(fit)
}

run("defaults (beta-binomial model prior)")
# the bernoulli prior expects 100 covariates: models of that size cost O(D^3) per
# proposal, so a shorter run shows what it does
run("bernoulli prior, prob = 0.5 (1000 iterations, 2 chains)", model_prior = bernoulli(prob = 0.5),
    niter = 1000, chains = 2)
