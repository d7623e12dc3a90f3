# mu_phi_update: Metropolis step on (mu_j, phi_j) given Pi_j.

mp_chain <- function(mu, phi, Pi, a_phi, b_phi, tau, m, sd_mu, sd_phi, nsteps = 1L,
                     p = length(mu)) {
  nb("t_mu_phi_chain", mu, phi, Pi, as.integer(p), a_phi, b_phi, tau, m, sd_mu, sd_phi,
     as.integer(nsteps))
}

# E[mu] and E[phi] under the conditional of (mu, phi) given Pi (Pi of
# exactly 0 or 1 read as 1e-07 or 0.9999999), by the trapezoid rule on a grid
# in (logit mu, log phi).  With jacobian = FALSE: the law that a chain
# accepting on the target difference alone would settle at.
mu_phi_moments <- function(Pi, m, tau, a_phi, b_phi, jacobian = TRUE) {
  q <- if (Pi == 0) 1e-7 else if (Pi == 1) 0.9999999 else Pi
  G <- expand.grid(w = seq(-40, 40, length.out = 800), v = seq(-30, 6, length.out = 800))
  x <- plogis(G$w)
  f <- exp(G$v)
  lt <- dbeta(x, m * tau, (1 - m) * tau, log = TRUE) +
    dgamma(f, a_phi, rate = b_phi, log = TRUE) + dbeta(q, f * x, (1 - x) * f, log = TRUE) +
    plogis(G$w, log.p = TRUE) + plogis(-G$w, log.p = TRUE) + G$v
  if (!jacobian) lt <- lt - log(x) - log(f)
  d <- exp(lt - max(lt))
  d[!is.finite(d)] <- 0
  c(mu = sum(d * x) / sum(d), phi = sum(d * f) / sum(d))
}

# One step of the update written out in R, drawing as the routine does.
mu_phi_replay <- function(mu, phi, Pi, a_phi, b_phi, tau, m, sd_mu, sd_phi) {
  T <- function(x, f, q, j) {
    dbeta(x, m[j] * tau[j], (1 - m[j]) * tau[j], log = TRUE) +
      dgamma(f, a_phi, scale = 1 / b_phi, log = TRUE) + dbeta(q, f * x, (1 - x) * f, log = TRUE)
  }
  for (j in seq_along(mu)) {
    q <- if (Pi[j] == 0) 1e-7 else if (Pi[j] == 1) 0.9999999 else Pi[j]
    r <- rnorm(1, log(mu[j]), sd_mu)
    mu_new <- exp(-abs(r))
    s <- rnorm(1, log(phi[j]), sd_phi)
    phi_new <- exp(s)
    d <- (T(mu_new, phi_new, q, j) - T(mu[j], phi[j], q, j)) +
      (log(mu_new) + log(phi_new) - log(mu[j]) - log(phi[j]))
    if (isTRUE(d > log(runif(1)))) {
      mu[j] <- mu_new
      phi[j] <- phi_new
    }
  }
  list(mu = mu, phi = phi)
}

test_that("the chain of mu_phi_update settles at the conditional of (mu, phi) given Pi", {
  cases <- data.frame(
    Pi    = c(0.2, 0,   1,   0.9),
    m     = c(0.5, 0.5, 0.5, 0.3),
    tau   = c(2,   2,   2,   5),
    a_phi = c(2,   2,   2,   3),
    b_phi = c(1,   1,   1,   0.5)
  )
  k <- 40L          # independent chains, one per covariate
  burn <- 300L
  nsteps <- 3000L
  set.seed(501)
  for (i in seq_len(nrow(cases))) {
    cs <- cases[i, ]
    target <- mu_phi_moments(cs$Pi, cs$m, cs$tau, cs$a_phi, cs$b_phi)
    plain <- mu_phi_moments(cs$Pi, cs$m, cs$tau, cs$a_phi, cs$b_phi, jacobian = FALSE)
    ch <- mp_chain(runif(k, 0.05, 0.95), rexp(k) + 0.2, rep(cs$Pi, k), cs$a_phi, cs$b_phi,
                   rep(cs$tau, k), rep(cs$m, k), 1, 1, burn + nsteps)
    keep <- -seq_len(burn)
    means <- cbind(mu = rowMeans(ch$mu[, keep]), phi = rowMeans(ch$phi[, keep]))
    chk <- expect_chain_means(means, target, i)
    # The test tells the two laws apart: without the log-Jacobian the chain
    # would sit many standard errors away.
    expect_true(any(abs(plain - target) > 10 * chk$se), info = chk$info)
    # Pi is read, never written.
    expect_identical(ch$Pi, rep(cs$Pi, k))
  }
})

test_that("mu_phi_update draws normal, normal, uniform per covariate, accepted or not", {
  mu <- c(0.3, 1, 0.7, 0.05, 0.5, 0.5)
  phi <- c(2, 0.5, 10, 1, 3, 3)
  Pi <- c(0.4, 0.9, 1e-300, 0.2, 0, 1)   # 0 and 1 clamped in the target only
  tau <- c(2, 3, 1, 4, 2, 2)
  m <- c(0.5, 0.2, 0.6, 0.1, 0.5, 0.5)
  set.seed(77)
  ch <- mp_chain(mu, phi, Pi, 2, 1.5, tau, m, 0.7, 0.9, nsteps = 6L)
  after_native <- .Random.seed
  set.seed(77)
  cur <- list(mu = mu, phi = phi)
  for (s in 1:6) {
    cur <- mu_phi_replay(cur$mu, cur$phi, Pi, 2, 1.5, tau, m, 0.7, 0.9)
    expect_equal(ch$mu[, s], cur$mu, tolerance = 1e-14)
    expect_equal(ch$phi[, s], cur$phi, tolerance = 1e-14)
  }
  # The generator ends where the replay left it: no draw more or fewer.
  expect_identical(after_native, .Random.seed)
  # Pi of exactly 0 and 1 stays exact, while the pairs of those covariates
  # move (a raw 0 or 1 would give an infinite target and freeze them).
  expect_identical(ch$Pi, Pi)
  expect_true(all(apply(ch$mu[5:6, ], 1, function(v) any(v != 0.5))))
})

test_that("mu_phi_update with p of 0 or less draws nothing and changes nothing", {
  for (p in c(0L, -1L)) {
    set.seed(3)
    before <- .Random.seed
    ch <- mp_chain(c(0.3, 0.6), c(1, 2), c(0.5, 0.5), 2, 1, c(2, 2), c(0.5, 0.5), 1, 1,
                   p = p)
    expect_identical(.Random.seed, before)
    expect_identical(drop(ch$mu), c(0.3, 0.6))
    expect_identical(drop(ch$phi), c(1, 2))
  }
})
