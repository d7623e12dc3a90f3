# Truncated logistic draws: lefttrunclogis keeps (b, Inf), righttrunclogis
# (-Inf, b); one uniform per draw.

# P(Z <= z) of the truncated logistic, on the log scale so that it holds far
# in the tails too.
trunc_cdf <- function(side, mu, s, b) {
  x <- (b - mu) / s
  if (side == "left") {
    function(z) -expm1(plogis((z - mu) / s, lower.tail = FALSE, log.p = TRUE) -
                         plogis(x, lower.tail = FALSE, log.p = TRUE))
  } else {
    function(z) exp(plogis((z - mu) / s, log.p = TRUE) - plogis(x, log.p = TRUE))
  }
}

draw_trunc <- function(side, mu, s, b, n) {
  nb(if (side == "left") "t_lefttrunclogis" else "t_righttrunclogis", mu, s, b, as.integer(n))
}

cases <- data.frame(
  side = c("left", "left", "left", "right", "right",
           # F(x) rounds to 1 / underflows to 0 at the truncation point
           "left", "left", "right", "right", "right"),
  mu = c(0, 1.5, -3, 2, -1, -40, -800, 40, 711, 1e5),
  s  = c(1, 2, 0.7, 1, 3, 1, 1, 1, 1, 2),
  b  = c(0, 0.5, 0, 0, 1, 0, 0, 0, 0, 0),
  stringsAsFactors = FALSE)

test_that("truncated draws follow the truncated logistic and stay on their side", {
  set.seed(20240)
  for (k in seq_len(nrow(cases))) {
    cs <- cases[k, ]
    z <- draw_trunc(cs$side, cs$mu, cs$s, cs$b, 10000)
    label <- sprintf("%s(%g, %g, %g)", cs$side, cs$mu, cs$s, cs$b)
    expect_true(all(is.finite(z)), label = label)
    if (cs$side == "left") expect_true(all(z > cs$b), label = label)
    else expect_true(all(z < cs$b), label = label)
    p <- suppressWarnings(ks.test(z, trunc_cdf(cs$side, cs$mu, cs$s, cs$b))$p.value)
    expect_gt(p, 1e-3, label = label)
  }
})

test_that("in the ordinary range the draws are the plain inversion formulas of one uniform", {
  eps <- 2.220446049250313e-16
  for (side in c("left", "right")) for (mu in c(-4, -0.5, 0, 2.5)) for (s in c(0.6, 1)) {
    set.seed(99)
    z <- draw_trunc(side, mu, s, 0, 500)
    set.seed(99)
    u <- runif(500)
    Fx <- plogis((0 - mu) / s)
    a <- if (side == "left") ((1 - Fx) * u + Fx) - eps else u * Fx
    # the plain formula's own rounding error grows like eps / (a (1 - a))
    tol <- 1e3 * eps * s / pmin(a, 1 - a) + 1e-14
    expect_true(all(abs(z - (qlogis(a) * s + mu)) <= tol), label = paste(side, mu, s))
    expect_identical(runif(1), {set.seed(99); runif(501)[501]})
  }
})

test_that("the extreme cases give finite draws of the right sign", {
  set.seed(5)
  # F rounds to 1: a draw above 0 of a logistic centred at -40
  expect_true(all(draw_trunc("left", -40, 1, 0, 200) > 0))
  # F underflows to 0: a finite draw below 0 of a logistic centred at 800
  z <- draw_trunc("right", 800, 1, 0, 200)
  expect_true(all(is.finite(z) & z < 0))
  # with scale, far out: the excess over the point is about exponential(s)
  z <- draw_trunc("left", -1e4, 3, 0, 10000)
  expect_gt(ks.test(z, "pexp", rate = 1 / 3)$p.value, 1e-3)
})
