# The latent sweep LAMz_update.

# ln of the Kolmogorov-Smirnov density, from whichever of its two series
# converges fast, summed on the log scale.
log_ks_ref <- function(x) vapply(x, function(q) {
  if (q < 1) {
    ck <- (2 * (1:6) - 1)^2 * pi^2 / (8 * q^2)
    lt <- 0.5 * log(2 * pi) - 2 * log(q) + log(2 * ck - 1) - ck
    m <- max(lt)
    m + log(sum(exp(lt - m)))
  } else {
    k <- 1:8
    log(8 * q) - 2 * q^2 + log(sum((-1)^(k + 1) * k^2 * exp(-2 * (k^2 - 1) * q^2)))
  }
}, 0)

# Replay of the sweep's draws with R's generator: one uniform per truncated
# draw, then the tries of the mixing-variance sampler, each try evaluated.
replay_sweep <- function(eta, y, t) {
  s <- sqrt(t)
  z <- lambda <- numeric(length(y))
  for (i in seq_along(y)) {
    x <- (0 - eta[i]) / s
    if (!is.na(y[i]) && y[i] > 0) {
      lu <- plogis(x, lower.tail = FALSE, log.p = TRUE)
      u <- runif(1)
      z[i] <- qlogis(lu + log1p(-u), lower.tail = FALSE, log.p = TRUE) * s + eta[i]
    } else {
      ll <- plogis(x, log.p = TRUE)
      u <- runif(1)
      z[i] <- qlogis(ll + log(u), log.p = TRUE) * s + eta[i]
    }
    r <- abs(z[i] - eta[i])
    tries <- 0; d <- 0L; lam <- 0
    repeat {
      Y <- rnorm(1)
      if (Y != 0) {
        w <- Y * Y
        h <- sqrt(r + 0.25 * w) + 0.5 * abs(Y)
        v <- r / (h * h)
        U <- runif(1)
        lam <- if (U <= 1 / (v + 1)) h * h / t else v * ((1 / t) * r)
        U2 <- runif(1)
        d <- nb("t_local", if (lam > 1) "R" else "L", U2, lam, t)
      }
      tries <- tries + 1
      if (d != 0L && tries > 99) break
    }
    lambda[i] <- lam
  }
  list(z = z, lambda = lambda)
}

logLZ_formula <- function(z, eta, lambda, t) {
  sum(dnorm(z, eta, sqrt(lambda * t), log = TRUE) - 0.5 * log(16 * lambda) +
        log_ks_ref(sqrt(lambda) / 2))
}

fixture <- function() {
  set.seed(1)
  X <- matrix(rnorm(7 * 3), 7, 3)
  list(X = X, y = c(1, 0, 1, 0, -1, NaN, 2), beta = c(0.8, -5, -1.2), GAM = c(1L, 0L, 1L))
}

test_that("the sweep draws z then lambda per observation, as a replay of the generator says", {
  f <- fixture()
  eta <- drop(f$X[, f$GAM == 1] %*% f$beta[f$GAM == 1])
  for (t in c(1, 1.7)) {
    set.seed(123)
    res <- nb("t_LAMz_update", f$X, f$y, f$beta, f$GAM, t)
    after <- .Random.seed
    set.seed(123)
    rep <- replay_sweep(eta, f$y, t)
    expect_equal(res$z, rep$z, tolerance = 1e-14)
    expect_equal(res$lambda, rep$lambda, tolerance = 1e-14)
    expect_identical(after, .Random.seed)
    expect_identical(sign(res$z), c(1, -1, 1, -1, -1, -1, 1))
    expect_equal(res$logLZ, logLZ_formula(res$z, eta, res$lambda, t), tolerance = 1e-12)
    # an excluded coefficient changes nothing
    set.seed(123)
    other <- nb("t_LAMz_update", f$X, f$y, replace(f$beta, 2, 40), f$GAM, t)
    expect_identical(other, res)
  }
})

test_that("logLZ stays finite and exact for large mixing variances", {
  # responses against a strong linear predictor: residuals near 100 and more
  X <- matrix(c(-120, 150, -90, 1, 2, 0.5), 3, 2)
  y <- c(1, 0, 1)
  set.seed(31)
  res <- nb("t_LAMz_update", X, y, c(1, 0), c(1L, 0L), 1)
  expect_true(max(res$lambda) > 75)
  expect_true(is.finite(res$logLZ))
  expect_equal(res$logLZ, logLZ_formula(res$z, X[, 1], res$lambda, 1), tolerance = 1e-12)
  expect_identical(sign(res$z), c(1, -1, 1))
})

test_that("with no covariate included each z is a logistic draw truncated at 0", {
  set.seed(64)
  n <- 4000
  y <- rep(c(1, 0), n / 2)
  res <- nb("t_LAMz_update", matrix(rnorm(n * 2), n, 2), y, c(3, 3), c(0L, 0L), 1)
  up <- res$z[y == 1]
  expect_true(all(up > 0) && all(res$z[y == 0] < 0))
  expect_gt(ks.test(up, function(z) 2 * plogis(z) - 1)$p.value, 1e-3)
})

test_that("a linear predictor out of range stops the sweep with the guard's message", {
  msg <- "Object R is (close to) infinite or NaN."
  X <- matrix(c(1, 1), 2, 1)
  for (b in c(Inf, -Inf, NaN, 2e10)) {
    set.seed(2)
    expect_error(nb("t_LAMz_update", X, c(1, 0), b, 1L, 1), msg, fixed = TRUE)
  }
  # far beyond the point where F underflows the draw is still finite
  set.seed(2)
  res <- nb("t_LAMz_update", X, c(0, 1), 800, 1L, 1)
  expect_true(all(is.finite(unlist(res))))
  expect_true(res$z[1] < 0 && res$z[2] > 0)
})
