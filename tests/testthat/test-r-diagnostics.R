test_that("the Gelman-Rubin statistic is the classic potential scale reduction", {
  set.seed(12)
  m <- cbind(rnorm(300), rnorm(300, 0.5), rnorm(300, 1, 2))
  n <- nrow(m)
  W <- mean(apply(m, 2, var)); B <- n * var(colMeans(m))
  expect_equal(gelman_rubin(m), sqrt(((n - 1) / n * W + B / n) / W))
  skip_if_not_installed("posterior")
  expect_equal(gelman_rubin(m), posterior::rhat_basic(m, split = FALSE))
  expect_true(is.na(gelman_rubin(matrix(1, 10, 2))))
  expect_true(is.na(gelman_rubin(rnorm(10))))
})

test_that("the effective sample size recovers that of known processes", {
  set.seed(13)
  N <- 4 * 2500
  iid <- matrix(rnorm(N), ncol = 4)
  expect_lt(abs(effective_size(iid) / N - 1), 0.1)
  # AR(1) with coefficient a: ESS = N (1 - a) / (1 + a)
  a <- 0.6
  ar <- sapply(1:4, function(k) as.numeric(stats::filter(rnorm(2500), a, method = "recursive")))
  expect_lt(abs(effective_size(ar) / (N * (1 - a) / (1 + a)) - 1), 0.2)
  skip_if_not_installed("posterior")
  expect_lt(abs(effective_size(ar) / posterior::ess_basic(ar, split = FALSE) - 1), 0.05)
})

test_that("a fit reports the posterior package's diagnostics of what is uncertain", {
  fit <- r_fit(niter = 60, chains = 2, cores = 1, seed = 9)
  d <- fit$diagnostics
  mid <- fit$names[-1][fit$inclusion[-1] > 0.05 & fit$inclusion[-1] < 0.95]
  expect_identical(d$quantity, c("logprob", "size", as.vector(rbind(sprintf("beta[%s]", mid),
                                                                     sprintf("gamma[%s]", mid)))))
  k <- fit$keep
  for (r in 1:2) {
    v <- fit[[d$quantity[r]]]
    m <- cbind(v[k & fit$chain == 1], v[k & fit$chain == 2])
    expect_identical(d$rhat[r], posterior::rhat(m))
    expect_identical(d$ess_bulk[r], posterior::ess_bulk(m))
    expect_identical(d$ess_tail[r], posterior::ess_tail(m))
  }
  mc <- attr(d, "mcse")
  j <- match(mid[1], fit$names)
  G <- as.numeric(fit$GAM[, j])
  expect_equal(mc[[j]], posterior::mcse_mean(cbind(G[k & fit$chain == 1], G[k & fit$chain == 2])))
  expect_identical(mc[["(Intercept)"]], 0)
  # shared among forked processes, and announced, the same diagnostics
  skip_on_os("windows")
  said <- capture_messages(shared <- nembral:::chain_diagnostics(fit, cores = 2, progress = TRUE,
                                                                 min_work = 0))
  expect_match(said[1], sprintf("convergence diagnostics of %d quantities and %d inclusion probabilities on 2 cores",
                                nrow(d), sum(fit$inclusion > 0 & fit$inclusion < 1)))
  expect_match(said[2], "^ [0-9]+s")
  expect_identical(shared, d)
  expect_silent(nembral:::chain_diagnostics(fit, cores = 2, progress = TRUE))
})

test_that("print and summary warn about chains that have not converged, and only then", {
  short <- r_fit(niter = 40, chains = 2, cores = 1, seed = 9)
  expect_warning(capture.output(print(short)), "not converged.*R-hat above 1.01 for.*size")
  expect_warning(capture.output(print(summary(short))), "not converged")
  data(Pima.tr, package = "MASS")
  X <- scale(as.matrix(Pima.tr[, 1:7]))
  long <- logisticVS(X, Pima.tr$type, niter = 2500, chains = 4, cores = 2, seed = 3,
                     progress = FALSE)
  expect_null(convergence_problems(long))
  expect_silent(capture.output(print(long), print(summary(long))))
})
