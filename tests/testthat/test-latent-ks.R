# The Kolmogorov-Smirnov density KS_pdf and the two series acceptance tests.

ks_cdf <- function(x) {
  # R's own Kolmogorov distribution function when it is reachable, else its
  # alternating series
  f <- tryCatch(get("C_pKS2", envir = asNamespace("stats")), error = function(e) NULL)
  if (!is.null(f)) return(vapply(x, function(q) .Call(f, q, 1e-15), 0))
  k <- 1:100
  vapply(x, function(q) 1 - 2 * sum((-1)^(k - 1) * exp(-2 * k^2 * q^2)), 0)
}

# The small-argument form sqrt(2 pi)/x^2 sum (2 c_k - 1) exp(-c_k),
# c_k = (2k - 1)^2 pi^2 / (8 x^2): the derivative of the theta-function form
# of the distribution function.
ks_small <- function(x) vapply(x, function(q) {
  ck <- (2 * (1:20) - 1)^2 * pi^2 / (8 * q^2)
  sqrt(2 * pi) / q^2 * sum((2 * ck - 1) * exp(-ck))
}, 0)

# 8 sum (-1)^(k+1) k^2 x exp(-2 k^2 x^2), stopped before the first term of
# magnitude at most 2^-52.
ks_alternating <- function(x) vapply(x, function(q) {
  S <- 0
  for (k in 1:1000) {
    a <- k^2 * (-1)^(k + 1) * q * exp(-2 * k^2 * q^2)
    if (abs(a) <= 2^-52) break
    S <- S + a
  }
  8 * S
}, 0)

test_that("KS_pdf is the derivative of the Kolmogorov distribution function", {
  x <- c(0.2, 0.35, 0.5, 0.75, 0.9, 0.99, 1, 1.1, 1.5, 2, 3)
  h <- 1e-5
  num <- (ks_cdf(x + h) - ks_cdf(x - h)) / (2 * h)
  expect_equal(nb("t_KS_pdf", x), num, tolerance = 1e-6)
  expect_equal(integrate(function(x) nb("t_KS_pdf", x), 0, 6, rel.tol = 1e-10)$value, 1,
               tolerance = 1e-8)
  # mean of the distribution: sqrt(pi/2) ln 2
  expect_equal(integrate(function(x) x * nb("t_KS_pdf", x), 0, 6, rel.tol = 1e-10)$value,
               sqrt(pi / 2) * log(2), tolerance = 1e-8)
})

test_that("KS_pdf keeps full precision at small arguments and is 0 where the density underflows", {
  x <- c(0.045, 0.05, 0.1, 0.2, 0.5, 0.9)
  expect_equal(nb("t_KS_pdf", x), ks_small(x), tolerance = 1e-13)
  # tiny arguments: no overflowing series, an exact 0 (the density is below
  # the smallest double)
  tiny <- c(1e-300, 1e-10, 1e-5, 1e-4, 1.5e-4, 0.01, 0.04)
  expect_identical(nb("t_KS_pdf", tiny), rep(0, length(tiny)))
  expect_identical(nb("t_KS_pdf", -tiny), rep(0, length(tiny)))
})

test_that("KS_pdf has the values of its series", {
  x <- c(1, 1.2, 2, 3.5, 4.3)
  expect_equal(nb("t_KS_pdf", x), ks_alternating(x), tolerance = 1e-14)
  expect_equal(nb("t_KS_pdf", 1), 1.07, tolerance = 0.01)
  expect_identical(nb("t_KS_pdf", 0), 0)
  expect_identical(nb("t_KS_pdf", c(4.34, 5, 40, Inf)), c(0, 0, 0, 0))
  x <- c(0.05, 0.3, 0.7, 1, 2.5)
  expect_identical(nb("t_KS_pdf", -x), -nb("t_KS_pdf", x))
})

test_that("the series tests decide as their partial sums say", {
  # right: first partial sum 1 - 4 e^-3 ~ 0.80
  expect_identical(nb("t_local", "R", c(0.5, 0.9), c(2, 2), 1), c(1L, 0L))
  # left at lambda = 0.5: accepts exactly when u < (1 - 0.5/pi^2) e^H
  H <- 3.208398304903473 - 2.5 * log(0.5) - pi^2 / 1 + 0.25
  th <- (1 - 0.5 / pi^2) * exp(H)
  expect_equal(H, -4.68, tolerance = 1e-3)
  expect_identical(nb("t_local", "L", th * c(0.999, 1.001), c(0.5, 0.5), 1), c(1L, 0L))
})

test_that("the temperature enters only through the offset lambda (t - 1)/2 - ln t", {
  set.seed(8)
  u <- runif(300)
  for (t in c(0.5, 2.5)) {
    lr <- runif(300, 1, 6)
    ll <- runif(300, 0.05, 1)
    off <- function(l) 0.5 * l * (t - 1) - log(t)
    expect_identical(nb("t_local", "R", u, lr, t), nb("t_local", "R", u * exp(-off(lr)), lr, 1))
    expect_identical(nb("t_local", "L", u, ll, t), nb("t_local", "L", u * exp(-off(ll)), ll, 1))
  }
})

test_that("the series tests reject what they could never decide", {
  expect_identical(nb("t_local", "L", c(0.5, 0.5, 0.5), c(0, -1, NaN), 1), c(0L, 0L, 0L))
  expect_identical(nb("t_local", "R", c(0.5, 0.5), c(NaN, -2), 1), c(0L, 0L))
  expect_identical(nb("t_local", "L", 0.5, 0.5, -1), 0L)
  expect_identical(nb("t_local", "L", 0, 1e-320, 1), 0L)
})
