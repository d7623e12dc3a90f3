# Pi_update: conjugate Beta draw of the inclusion probabilities.

pi_update <- function(Pi, GAM, mu, phi, p = length(Pi)) {
  nb("t_Pi_update", Pi, as.integer(GAM), mu, phi, as.integer(p))
}

test_that("Pi_update draws Beta(mu phi + GAM, (1 - mu) phi + 1 - GAM)", {
  cases <- data.frame(mu = c(0.3, 0.8, 0.5), phi = c(4, 1.5, 20))
  p <- 20000L
  GAM <- rep(0:1, length.out = p)
  set.seed(11)
  for (i in seq_len(nrow(cases))) {
    mu <- cases$mu[i]
    phi <- cases$phi[i]
    Pi <- pi_update(rep(NA_real_, p), GAM, rep(mu, p), rep(phi, p))
    for (gam in 0:1) {
      x <- Pi[GAM == gam]
      ks <- suppressWarnings(ks.test(x, "pbeta", mu * phi + gam, (1 - mu) * phi + 1 - gam))
      expect_gt(ks$p.value, 1e-3, label = sprintf("KS p-value, case %d, GAM %d", i, gam))
    }
  }
})

test_that("Pi_update makes one rbeta draw per covariate in covariate order", {
  mu <- c(0.1, 0.5, 0.9, 0.3, 0.7)
  phi <- c(1, 2, 3, 0.4, 12)
  GAM <- c(1L, 0L, 1L, 1L, 0L)
  set.seed(42)
  Pi <- pi_update(rep(0, 5), GAM, mu, phi)
  after_native <- .Random.seed
  set.seed(42)
  expect_identical(Pi, rbeta(5, mu * phi + GAM, ((1 - mu) * phi + 1) - GAM))
  expect_identical(.Random.seed, after_native)
})

test_that("Pi_update edge cases: no covariates, zero Beta parameters", {
  # p of 0 or less: no draw, Pi untouched.
  for (p in c(0L, -2L)) {
    set.seed(5)
    before <- .Random.seed
    expect_identical(pi_update(c(0.25, 0.75), c(1L, 0L), c(0.5, 0.5), c(2, 2), p = p),
                     c(0.25, 0.75))
    expect_identical(.Random.seed, before)
  }
  # mu 0 with the covariate excluded, mu 1 with it included: the host's Beta
  # draw returns exactly 0 and exactly 1.
  set.seed(6)
  expect_identical(pi_update(c(0.5, 0.5), c(0L, 1L), c(0, 1), c(3, 3)), c(0, 1))
})
