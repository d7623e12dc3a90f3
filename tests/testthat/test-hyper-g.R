# g_update_IG and g_update_hyperg: the two updates of the prior scale g.

g_ig <- function(a_g, b_g, D, quad, ndraws, g = 1) {
  nb("t_g_update_IG", g, a_g, b_g, as.integer(D), quad, as.integer(ndraws))
}
g_hyperg <- function(g, a_g, b_g, D, quad, sd_g, nsteps) {
  nb("t_g_hyperg_chain", g, a_g, b_g, as.integer(D), quad, sd_g, as.integer(nsteps))
}

# Conditional of g under a beta-prime(a, b) prior, given D coefficients with
# quadratic form quad:  g^(-D/2) exp(-quad / (2 g)) g^(a-1) (1 + g)^(-a-b).
# Returns E[log g] and E[g] by the trapezoid rule over l = log g on a fine
# grid; jacobian = FALSE gives the law of a chain that leaves out the change
# of variable.
hyperg_moments <- function(a, b, D, quad, jacobian = TRUE) {
  l <- seq(-80, 80, by = 0.001)
  lt <- -D / 2 * l - quad / (2 * exp(l)) + (a - 1) * l - (a + b) * log1p(exp(l)) +
    if (jacobian) l else 0
  d <- exp(lt - max(lt))
  c(logg = sum(d * l) / sum(d), g = sum(d * exp(l)) / sum(d))
}

test_that("g_update_IG draws 1/g from Gamma(a_g + D/2, rate b_g + quad/2)", {
  cases <- data.frame(a_g = c(2, 1.5, 0.5), b_g = c(3, 0.7, 10), D = c(4L, 0L, 17L),
                      quad = c(5.5, 0, 0.25))
  set.seed(21)
  for (i in seq_len(nrow(cases))) {
    cs <- cases[i, ]
    g <- g_ig(cs$a_g, cs$b_g, cs$D, cs$quad, 10000L)
    ks <- ks.test(1 / g, "pgamma", shape = cs$a_g + cs$D / 2, rate = cs$b_g + cs$quad / 2)
    expect_gt(ks$p.value, 1e-3, label = sprintf("KS p-value, case %d", i))
  }
})

test_that("g_update_IG replaces g by one rgamma draw per call", {
  set.seed(8)
  g <- g_ig(2, 3, 5L, 1.25, 4L, g = 123)
  after_native <- .Random.seed
  set.seed(8)
  expect_identical(g, 1 / rgamma(4, shape = 5 * 0.5 + 2, scale = 1 / (1.25 * 0.5 + 3)))
  expect_identical(.Random.seed, after_native)
})

test_that("the chain of g_update_hyperg settles at the conditional of g", {
  # The second case is the empty model: the chain samples the prior.
  cases <- data.frame(a = c(1, 2, 0.5), b = c(2, 3, 4), D = c(3L, 0L, 8L),
                      quad = c(2, 0, 30))
  k <- 40L
  burn <- 300L
  nsteps <- 3000L
  set.seed(31)
  for (i in seq_len(nrow(cases))) {
    cs <- cases[i, ]
    target <- hyperg_moments(cs$a, cs$b, cs$D, cs$quad)
    plain <- hyperg_moments(cs$a, cs$b, cs$D, cs$quad, jacobian = FALSE)
    path <- g_hyperg(exp(rnorm(k)), cs$a, cs$b, cs$D, cs$quad, 1.2, burn + nsteps)
    keep <- -seq_len(burn)
    means <- cbind(logg = rowMeans(log(path[, keep])), g = rowMeans(path[, keep]))
    chk <- expect_chain_means(means, target, i)
    expect_true(abs(plain[["logg"]] - target[["logg"]]) > 10 * chk$se[["logg"]], info = chk$info)
  }
})

test_that("g_update_hyperg draws a normal on log g, then a uniform, accepted or not", {
  replay <- function(g, a, b, D, quad, sd_g) {
    T <- function(x, lx) (-D * 0.5) * lx - quad / (x + x) +
      ((a - 1) * lx - lbeta(a, b) - (a + b) * log(1 + x)) + lx
    l <- log(g)
    l_new <- rnorm(1, l, sd_g)
    g_new <- exp(l_new)
    ratio <- exp(T(g_new, l_new) - T(g, l))
    if (ratio > runif(1)) g_new else g
  }
  set.seed(9)
  path <- g_hyperg(2.5, 1.5, 2, 4L, 3.5, 0.8, 25L)
  after_native <- .Random.seed
  set.seed(9)
  g <- 2.5
  for (s in 1:25) {
    g <- replay(g, 1.5, 2, 4L, 3.5, 0.8)
    expect_equal(path[s], g, tolerance = 1e-14)
  }
  expect_identical(.Random.seed, after_native)
  # Some steps are rejected and leave g exactly as it was.
  expect_true(any(diff(drop(path)) == 0) && any(diff(drop(path)) != 0))
})
