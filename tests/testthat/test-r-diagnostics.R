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

test_that("a fit reports diagnostics of log-probability and model size", {
  fit <- r_fit(niter = 40, chains = 2, cores = 1, seed = 9)
  d <- fit$diagnostics
  expect_identical(d$quantity, c("logprob", "size"))
  k <- fit$keep
  for (r in 1:2) {
    v <- fit[[d$quantity[r]]]
    m <- cbind(v[k & fit$chain == 1], v[k & fit$chain == 2])
    expect_identical(d$rhat[r], gelman_rubin(m))
    expect_identical(d$ess[r], effective_size(m))
  }
})
