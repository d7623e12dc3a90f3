# The exact-posterior fixture of Pima.tr (fixtures/make_pima_exact.R), which
# the check of the whole sampler compares the chain with.

test_that("the Pima.tr marginal likelihoods are sound and give the stored inclusion probabilities", {
  skip_if_not_installed("MASS")
  ex <- readRDS(test_path("fixtures", "pima_exact.rds"))
  pd <- pima_design(ex)
  y <- pd$y; Z <- pd$Z; X <- pd$X
  g <- ex$g
  expect_equal(unname(colMeans(Z)), rep(0, 7), tolerance = 1e-12)
  expect_equal(unname(apply(Z, 2, sd)), rep(1, 7), tolerance = 1e-12)

  # Every model enumerated once; the Monte Carlo error well below 1 %.
  expect_identical(nrow(unique(ex$models)), 128L)
  expect_lt(ex$max_rel_err, 0.003)

  # The inclusion probabilities follow from the 128 marginal likelihoods
  # under equal prior model probabilities.
  pm <- exp(ex$logml - max(ex$logml))
  expect_equal(colSums(ex$models * pm / sum(pm)), ex$incl, tolerance = 1e-12)
  expect_true(sum(ex$incl > 0.1 & ex$incl < 0.9) >= 4)

  # Intercept-only model by quadrature: agrees within the stated error.
  lp <- function(b) vapply(b, function(v) sum(y * v - log1p(exp(v))), 0) +
    dnorm(b, 0, sqrt(g), log = TRUE)
  top <- optimize(lp, c(-5, 5), maximum = TRUE)$objective
  q <- integrate(function(b) exp(lp(b) - top), -10, 10, rel.tol = 1e-10)$value
  r0 <- which(rowSums(ex$models) == 0)
  expect_lt(abs(log(q) + top - ex$logml[r0]), 5 * ex$rel_err[r0])
  # The 2-d quadrature of the intercept + glu model, made with the fixture.
  with(ex$quadrature, expect_true(all(abs(logml_quadrature - logml_importance) < 5 * rel_err)))

  # Every model near its Laplace approximation (a gross check that each
  # estimate belongs to its row of the model table).
  laplace <- function(Xg) {
    b <- rep(0, ncol(Xg))
    for (it in 1:30) {
      pr <- plogis(drop(Xg %*% b))
      H <- crossprod(Xg * (pr * (1 - pr)), Xg) + diag(ncol(Xg)) / g
      b <- b + drop(solve(H, crossprod(Xg, y - pr) - b / g))
    }
    eta <- drop(Xg %*% b)
    pr <- plogis(eta)
    H <- crossprod(Xg * (pr * (1 - pr)), Xg) + diag(ncol(Xg)) / g
    sum(y * eta - log1p(exp(eta))) + sum(dnorm(b, 0, sqrt(g), log = TRUE)) +
      ncol(Xg) / 2 * log(2 * pi) - 0.5 * as.numeric(determinant(H)$modulus)
  }
  la <- apply(ex$models, 1, function(m) laplace(X[, c(TRUE, m == 1), drop = FALSE]))
  expect_lt(max(abs(ex$logml - la)), 0.25)
})
