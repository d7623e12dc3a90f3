# Posterior moments (Vgam_Bgam_update) and model marginal likelihood
# (Pgam_update) against an oracle written from the model:
#   beta ~ N(b0gam, S^-1),  z | beta ~ N(Xgam beta, Lambda),
#   so z ~ N(Xgam b0gam, Lambda + Xgam S^-1 Xgam').

oracle_prior <- function(X, P0gam, g, lambda, gprior) {
  A <- crossprod(X, X / lambda)
  if (gprior) A / (nrow(X) * g) else P0gam / g
}

oracle_moments <- function(X, P0gam, g, b0, lambda, z, gprior) {
  S <- oracle_prior(X, P0gam, g, lambda, gprior)
  V <- solve(crossprod(X, X / lambda) + S)
  list(V = V, B = drop(V %*% (S %*% b0 + crossprod(X, z / lambda))))
}

oracle_logmarg <- function(X, b0, S, lambda, z) {
  Sigma <- diag(lambda, length(z)) + X %*% solve(S, t(X))
  r <- z - drop(X %*% b0)
  -length(z) / 2 * log(2 * pi) - 0.5 * determinant(Sigma)$modulus[1] -
    0.5 * sum(r * solve(Sigma, r))
}

rel_err <- function(a, b) max(abs(a - b) / pmax(abs(b), 1e-300))

make_case <- function(seed, n, D, gprior, b0_scale = 0) {
  set.seed(seed)
  X <- matrix(rnorm(n * D), n, D)
  lambda <- rexp(n) + 0.3
  z <- drop(X %*% rnorm(D)) + rnorm(n, sd = sqrt(lambda))
  b0 <- b0_scale * rnorm(D)
  W <- matrix(rnorm(D * D), D)
  P0gam <- if (gprior) c(-0, 99) else crossprod(W) + diag(D)
  list(X = X, lambda = lambda, z = z, b0 = b0, P0gam = P0gam, g = 3, gprior = gprior)
}

cases <- list(
  list(seed = 1, n = 25, D = 1, gprior = FALSE, b0_scale = 0),
  list(seed = 2, n = 40, D = 4, gprior = FALSE, b0_scale = 1),
  list(seed = 3, n = 25, D = 1, gprior = TRUE, b0_scale = 0.5),
  list(seed = 4, n = 60, D = 5, gprior = TRUE, b0_scale = 1)
)

test_that("Vgam, Bgam and the marginal likelihood match the model, both prior forms", {
  for (cs in cases) {
    k <- do.call(make_case, cs)
    res <- nb("t_Vgam_Bgam", k$X, cs$D, as.double(k$P0gam), k$g, k$b0, k$lambda, k$z)
    Vgam <- matrix(res[[1]], cs$D)
    o <- oracle_moments(k$X, if (cs$gprior) NULL else k$P0gam, k$g, k$b0, k$lambda, k$z, cs$gprior)
    info <- sprintf("seed %d", cs$seed)
    expect_lt(rel_err(Vgam, o$V), 1e-9, label = info)
    expect_lt(rel_err(res[[2]], o$B), 1e-9, label = info)
    expect_identical(Vgam, t(Vgam), label = info)

    S <- oracle_prior(k$X, k$P0gam, k$g, k$lambda, cs$gprior)
    want <- oracle_logmarg(k$X, k$b0, S, k$lambda, k$z)
    got <- nb("t_Pgam", cs$D, k$X, k$b0, k$z, 1 / k$lambda, res[[1]], "L")
    expect_lt(rel_err(got, want), 1e-9, label = info)
    expect_lt(rel_err(nb("t_Pgam", cs$D, k$X, k$b0, k$z, 1 / k$lambda, res[[1]], "N"), exp(want)),
              1e-9, label = info)
  }
})

test_that("the g-prior form shrinks the weighted least-squares fit by n g / (n g + 1)", {
  k <- make_case(5, 30, 3, TRUE)
  res <- nb("t_Vgam_Bgam", k$X, 3L, 0, k$g, rep(0, 3), k$lambda, k$z)
  A <- crossprod(k$X, k$X / k$lambda)
  f <- 30 * k$g / (30 * k$g + 1)
  expect_equal(res[[2]], f * drop(solve(A, crossprod(k$X, k$z / k$lambda))), tolerance = 1e-12)
  expect_equal(matrix(res[[1]], 3), f * solve(A), tolerance = 1e-12)
})

test_that("one observation, one covariate: the normal density with variance lambda + x^2/s", {
  x <- 1.7; lam <- 0.6; s <- 2.5; b <- 0.4; z <- -0.3
  V <- 1 / (x^2 / lam + s)
  expect_equal(nb("t_Pgam", 1L, x, b, z, 1 / lam, V, "N"), dnorm(z, x * b, sqrt(lam + x^2 / s)),
               tolerance = 1e-13)
})

test_that("the empty model scores z under N(0, Lambda)", {
  set.seed(6)
  z <- rnorm(50); lambda <- rexp(50) + 0.2
  expect_equal(nb("t_Pgam", 0L, numeric(0), numeric(0), z, 1 / lambda, numeric(0), "L"),
               sum(dnorm(z, 0, sqrt(lambda), log = TRUE)), tolerance = 1e-13)
})

test_that("the log density stays finite where the density underflows", {
  k <- make_case(7, 1500, 2, FALSE)
  res <- nb("t_Vgam_Bgam", k$X, 2L, as.double(k$P0gam), k$g, k$b0, k$lambda, k$z)
  lp <- nb("t_Pgam", 2L, k$X, k$b0, k$z, 1 / k$lambda, res[[1]], "L")
  expect_true(is.finite(lp) && lp < -800)
  expect_identical(nb("t_Pgam", 2L, k$X, k$b0, k$z, 1 / k$lambda, res[[1]], "N"), 0)
})

test_that("factorisation failures end the call with their messages", {
  k <- make_case(8, 30, 2, FALSE)
  # posterior precision not positive definite
  expect_error(nb("t_Vgam_Bgam", k$X, 2L, as.double(-1e4 * diag(2)), 1, k$b0, k$lambda, k$z),
               "Error in Lapack function dpotrf, while in function matrixInverse.\n", fixed = TRUE)
  # Vgam not positive definite
  expect_error(nb("t_Pgam", 2L, k$X, k$b0, k$z, 1 / k$lambda, c(1, 2, 2, 1), "L"),
               "Error in Lapack function dpotrf, while computing Lgam. info = 2\n", fixed = TRUE)
  # posterior precision positive definite, prior precision (so the marginal precision) not
  res <- nb("t_Vgam_Bgam", k$X, 2L, as.double(-0.5 * diag(2)), 1, k$b0, k$lambda, k$z)
  expect_error(nb("t_Pgam", 2L, k$X, k$b0, k$z, 1 / k$lambda, res[[1]], "L"),
               "Error in Lapack function dpotrf, while computing Zchol.\n", fixed = TRUE)
})
