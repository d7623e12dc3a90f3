# betaGAM_update: the flip sweep over GAM, the coefficient draw and the
# summaries, against a replay in R written from the model (log marginal
# likelihoods from the n-by-n marginal covariance), with R's generator
# replayed from the same seed.

# The whole call, replayed: same draws in the same order.
replay_betaGAM <- function(a) {
  X <- a$X; n <- nrow(X); p <- ncol(X); lambda <- a$lambda * a$temperature
  P0 <- a$P0; g <- a$g; Pi <- a$Pi; z <- a$z
  score <- function(gam) log_marginal_r(X, gam, a$b0, P0, g, lambda, z)
  logw <- score(a$GAM)
  k <- floor(p * runif(1))
  nbrs <- which(a$neighbours[, k + 1] != 0)
  work <- a$GAM
  lprior <- function(pi, a) if (a == 1) log(pi) else log(1 - pi)
  for (j in nbrs) {
    prop <- work; prop[j] <- 1L - work[j]
    if (sum(prop) == 0) next
    lp <- score(prop)
    lk <- lp + lprior(Pi[j], prop[j]); ll <- logw + lprior(Pi[j], work[j])
    if (lk == -Inf && ll == -Inf) acc <- prop[j] == 0 else {
      u <- runif(1); r <- 1 / (1 + exp(ll - lk)); acc <- !is.na(r) && u <= r
    }
    if (acc) { work <- prop; logw <- lp }
  }
  idx <- which(work == 1); D <- length(idx)
  beta <- a$beta; lpri <- 0; lpost <- 0; quad <- 0
  if (D) {
    Xg <- X[, idx, drop = FALSE]; A <- crossprod(Xg, Xg / lambda)
    S <- if (P0[1] == 0) A / (n * g) else P0[idx, idx, drop = FALSE] / g
    Q <- A + S; V <- solve(Q)
    B <- drop(V %*% (S %*% a$b0[idx] + crossprod(Xg, z / lambda)))
    bg <- B + drop(crossprod(chol(V), rnorm(D)))
    beta[idx] <- bg
    lpost <- ldmvn(bg, B, Q); lpri <- ldmvn(bg, a$b0[idx], S)
    d <- bg - a$b0[idx]
    quad <- if (P0[1] == 0) sum(d * (A %*% d)) / n else sum(d * (P0[idx, idx, drop = FALSE] %*% d))
  }
  lpG <- sum(ifelse(work == 1, log(Pi), log(1 - Pi)))
  list(beta = beta, GAM = as.integer(work), lambda = lambda, numneighs = length(nbrs),
       selected = as.integer(k), logprior = lpG + lpri, logpost = score(work) + lpost,
       D = D, quad = quad)
}

# Call the routine on fresh copies; an error is caught and returned with the
# state of the arrays at that point.
call_betaGAM <- function(a) {
  s <- list(beta = as.double(a$beta) + 0, GAM = as.integer(a$GAM) + 0L,
            lambda = as.double(a$lambda) + 0, numneighs = integer(1) - 1L,
            selected = integer(1) - 1L, logprior = numeric(1) + 999, logpost = numeric(1) + 999,
            D = integer(1) - 1L, quad = numeric(1) + 999)
  err <- tryCatch({
    nb("t_betaGAM", nrow(a$X), ncol(a$X), a$X, a$b0, as.double(a$P0), a$g, a$Pi, s$beta, s$GAM,
       s$lambda, a$z, as.integer(a$neighbours), a$temperature, s$numneighs, s$selected,
       s$logprior, s$logpost, s$D, s$quad)
    NULL
  }, error = function(e) conditionMessage(e))
  c(s, list(error = err))
}

problem <- function(seed, n = 30, p = 5, gam = c(1, 0, 1, 0, 0), nbm = "ones", P0 = diag(p),
                    g = 4, Pi = rep(0.4, p), temperature = 1, b0 = rep(0, p)) {
  set.seed(seed)
  X <- matrix(rnorm(n * p), n, p)
  z <- drop(X %*% c(1, -0.6, 0.3, 0, 0.2, rep(0, p))[seq_len(p)]) + rnorm(n)
  neighbours <- switch(nbm, ones = matrix(1L, p, p), identity = diag(p), zero = matrix(0L, p, p))
  list(X = X, z = z, lambda = rexp(n) + 0.5, b0 = b0, P0 = P0, g = g, Pi = Pi,
       beta = seq_len(p) * 10, GAM = as.integer(gam), neighbours = neighbours,
       temperature = temperature)
}

test_that("every output and the generator's state agree with the replay", {
  W <- matrix(c(2, 0.5, 0, 0, 0.3, 0.5, 1, 0.2, 0, 0, 0, 0.2, 1.5, 0.1, 0, 0, 0, 0.1, 1, 0,
                0.3, 0, 0, 0, 2), 5)
  cases <- list(
    list(name = "ordinary, all neighbours", a = problem(11)),
    list(name = "ordinary, dense P0, b0, temperature 2",
         a = problem(12, P0 = W, b0 = c(0.5, 0, -0.2, 0.1, 0), temperature = 2)),
    list(name = "g-prior, all neighbours", a = problem(13, P0 = c(0, rep(7, 24)))),
    list(name = "g-prior -0, identity", a = problem(14, P0 = c(-0, rep(7, 24)), nbm = "identity")),
    list(name = "no neighbours", a = problem(15, nbm = "zero")),
    list(name = "empty input model", a = problem(16, gam = rep(0, 5))),
    list(name = "empty input model, no neighbours", a = problem(17, gam = rep(0, 5), nbm = "zero")),
    list(name = "single covariate, its removal skipped",
         a = problem(18, gam = c(1, 0, 0, 0, 0), nbm = "identity"))
  )
  for (cs in cases) for (seed in 1:4) {
    set.seed(seed); got <- call_betaGAM(cs$a); seed_c <- .Random.seed
    set.seed(seed); want <- replay_betaGAM(cs$a); seed_r <- .Random.seed
    info <- paste(cs$name, "/ seed", seed)
    expect_null(got$error, label = info)
    expect_identical(seed_c, seed_r, label = info)
    for (nm in c("GAM", "numneighs", "selected", "D")) expect_equal(got[[nm]], want[[nm]], label = paste(info, nm))
    expect_identical(got$lambda, want$lambda, label = info)
    for (nm in c("beta", "logprior", "logpost", "quad"))
      expect_equal(got[[nm]], want[[nm]], tolerance = 1e-9, label = paste(info, nm))
  }
})

test_that("write-back: removed covariates keep beta, GAM is the working vector, Pi of 0 and 1", {
  # Pi_2 = 0 makes the removal of covariate 2 certain, Pi_3 = 1 the addition of 3.
  a <- problem(21, gam = c(1, 1, 0, 0, 0), Pi = c(0.5, 0, 1, 0.5, 0.5))
  a$neighbours <- matrix(0L, 5, 5); a$neighbours[2:3, ] <- 1L
  set.seed(3); r <- call_betaGAM(a)
  expect_null(r$error)
  expect_identical(r$GAM, c(1L, 0L, 1L, 0L, 0L))
  expect_identical(r$beta[c(2, 4, 5)], c(20, 40, 50))
  expect_false(any(r$beta[c(1, 3)] == c(10, 30)))
  expect_identical(r$D, 2L)
  expect_equal(r$quad, sum(r$beta[c(1, 3)]^2), tolerance = 1e-12)  # P0 = I, b0 = 0
  lpri <- sum(dnorm(r$beta[c(1, 3)], 0, sqrt(a$g), log = TRUE))
  expect_equal(r$logprior, 3 * log(0.5) + lpri, tolerance = 1e-12)
  # temperature 1 leaves lambda bit for bit
  expect_identical(r$lambda, a$lambda)
})

test_that("an empty start draws nothing but the visit, and can leave the empty model", {
  a <- problem(22, gam = rep(0, 5), nbm = "zero")
  set.seed(5); r <- call_betaGAM(a); s1 <- .Random.seed
  set.seed(5); runif(1); expect_identical(s1, .Random.seed)
  expect_identical(c(r$D, r$numneighs), c(0L, 0L))
  expect_identical(r$quad, 0)
  expect_equal(r$logpost, sum(dnorm(a$z, 0, sqrt(a$lambda), log = TRUE)), tolerance = 1e-12)
  expect_equal(r$logprior, sum(log(1 - a$Pi)), tolerance = 1e-12)
  expect_identical(r$beta, a$beta)

  a <- problem(23, gam = rep(0, 5), Pi = rep(0.5, 5))
  a$z <- a$z + 3 * a$X[, 1]
  set.seed(6); r <- call_betaGAM(a)
  expect_true(r$GAM[1] == 1L && r$D >= 1L)
})

test_that("the flip of a visited covariate is accepted with its exact conditional probability", {
  # Every column lists covariate 3 alone, so each call is one Gibbs update of
  # GAM_3 given the rest, and successive calls give independent states.
  # n = 600 also puts both densities below the double range.
  set.seed(31)
  n <- 600; p <- 4
  X <- matrix(rnorm(n * p), n, p)
  z <- drop(X %*% c(0.8, 0, 0.09, 0)) + rnorm(n)
  lambda <- rep(1, n)
  nbm <- matrix(0L, p, p); nbm[3, ] <- 1L
  for (form in list(diag(p), c(0, rep(1, p * p - 1)))) for (pi3 in c(0.3, 0.6)) {
    Pi <- c(0.5, 0.5, pi3, 0.5)
    l1 <- log_marginal_r(X, c(1, 0, 1, 0), rep(0, p), form, 2, lambda, z) + log(pi3)
    l0 <- log_marginal_r(X, c(1, 0, 0, 0), rep(0, p), form, 2, lambda, z) + log(1 - pi3)
    expect_lt(max(l0, l1), -700)
    prob <- 1 / (1 + exp(l0 - l1))
    expect_true(prob > 0.1 && prob < 0.9)
    set.seed(32)
    reps <- 10000L
    counts <- nb("t_betaGAM_chain", reps, n, p, X, rep(0, p), as.double(form), 2, Pi,
                 numeric(p) + 0, c(1L, 0L, 0L, 0L) + 0L, lambda + 0, z, as.integer(nbm))
    expect_identical(counts[c(1, 2, 4)], c(reps, 0L, 0L))
    se <- sqrt(prob * (1 - prob) / reps)
    expect_lt(abs(counts[3] / reps - prob), 4.5 * se)
  }
})

test_that("the coefficients are drawn from their conditional posterior", {
  a <- problem(41, gam = c(1, 1, 1, 0, 0), nbm = "zero", P0 = c(0, rep(1, 24)))
  idx <- 1:3
  Xg <- a$X[, idx]; A <- crossprod(Xg, Xg / a$lambda); n <- nrow(Xg)
  Q <- A * (1 + 1 / (n * a$g)); B <- drop(solve(Q, crossprod(Xg, a$z / a$lambda)))
  set.seed(42)
  m2 <- vapply(1:4000, function(i) {
    d <- call_betaGAM(a)$beta[idx] - B
    sum(d * (Q %*% d))
  }, 0)
  expect_gt(suppressWarnings(ks.test(m2, "pchisq", df = 3))$p.value, 1e-3)
})

test_that("with many observations the strong covariates stay in the model", {
  set.seed(51)
  n <- 2000; p <- 15
  X <- matrix(rnorm(n * p), n, p)
  truth <- c(2, 7, 11)
  bt <- numeric(p); bt[truth] <- c(1, -0.8, 0.6)
  z <- drop(X %*% bt) + rnorm(n)
  run <- function(gam, P0, reps) {
    nb("t_betaGAM_chain", reps, n, p, X, rep(0, p), as.double(P0), 5, rep(0.2, p),
       numeric(p) + 0, as.integer(gam) + 0L, rep(1, n) + 0, z, rep(1L, p * p))
  }
  for (P0 in list(diag(p), c(0, rep(1, p * p - 1)))) for (start in list(rep(0L, p), c(1L, rep(0L, p - 1)))) {
    # one sweep proposes all p flips; afterwards the true model must stay
    first <- run(start, P0, 1L)
    expect_identical(first[truth], rep(1L, 3))
    counts <- run(first, P0, 200L)
    expect_identical(counts[truth], rep(200L, 3))
    expect_lt(max(counts[-truth]), 100L)
  }
})

test_that("factorisation failures keep the state the call had reached", {
  a <- problem(61, gam = c(1, 0, 1, 0, 0), temperature = 2)
  # not positive definite: the input model's posterior precision
  a$P0 <- diag(5); a$P0[1, 1] <- -1e6
  set.seed(1); r <- call_betaGAM(a)
  expect_identical(r$error, "Error in Lapack function dpotrf, while in function matrixInverse.\n")
  expect_identical(r$GAM, a$GAM); expect_identical(r$beta, a$beta)
  expect_identical(c(r$D, r$selected, r$numneighs), c(2L, -1L, -1L))
  expect_identical(r$lambda, 2 * a$lambda)
  expect_identical(c(r$logprior, r$logpost, r$quad), c(999, 999, 999))

  # a proposal adding covariate 2, whose prior precision is negative
  a$P0 <- diag(5); a$P0[2, 2] <- -1e-3 * nrow(a$X)
  set.seed(1); r <- call_betaGAM(a)
  expect_identical(r$error, "Error in Lapack function dpotrf, while computing Zchol.\n")
  expect_identical(r$GAM, a$GAM); expect_identical(r$beta, a$beta)
  expect_identical(r$D, 2L); expect_identical(r$numneighs, 5L)
  expect_true(r$selected %in% 0:4)

  # the prior density of the draw fails after the write-back (its precision
  # is read from the lower triangle, the score from the upper one)
  a <- problem(62, gam = c(1, 1, 0, 0, 0), nbm = "zero")
  a$P0 <- diag(5); a$P0[2, 1] <- 5
  set.seed(1); r <- call_betaGAM(a)
  expect_identical(r$error, "Error in Lapack function dpotrf, while computing Zchol.\n")
  expect_identical(r$GAM, a$GAM)
  expect_false(any(r$beta[1:2] == a$beta[1:2]))
  expect_identical(r$beta[3:5], a$beta[3:5])
  expect_identical(r$D, 2L)
  expect_identical(c(r$logprior, r$logpost, r$quad), c(999, 999, 999))
})
