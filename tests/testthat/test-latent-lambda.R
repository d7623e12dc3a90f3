# The mixing-variance sampler lambdadist_temp.

# Density of psi = sqrt(lambda)/2 when the residual is 0: proportional to
# f(psi)/psi, f the Kolmogorov-Smirnov density.  Distribution function by
# integration on a grid.
psi_cdf_at_zero <- local({
  cdf <- NULL
  function() {
    if (!is.null(cdf)) return(cdf)
    g <- function(x) ifelse(x > 0, nb("t_KS_pdf", x) / x, 0)
    grid <- seq(0, 6, by = 0.005)
    pieces <- vapply(seq_len(length(grid) - 1),
                     function(i) integrate(g, grid[i], grid[i + 1])$value, 0)
    mass <- c(0, cumsum(pieces))
    cdf <<- approxfun(grid, mass / mass[length(mass)], yleft = 0, yright = 1)
    cdf
  }
})

test_that("a logistic residual mixed over its lambda draw is logistic again", {
  set.seed(4711)
  eps <- rlogis(20000)
  lambda <- nb("t_lambdadist_temp", abs(eps), 1)
  expect_true(all(is.finite(lambda) & lambda > 0))
  eps2 <- rnorm(20000, 0, sqrt(lambda))
  expect_gt(ks.test(eps2, "plogis")$p.value, 1e-3)
  expect_lt(abs(mean(lambda) / (pi^2 / 3) - 1), 0.03)
})

test_that("a zero or tiny residual gives positive draws from the limiting conditional", {
  cdf <- psi_cdf_at_zero()
  set.seed(77)
  for (r in c(0, 5e-324, 1e-300, 1e-12)) {
    lambda <- nb("t_lambdadist_temp", rep(r, 4000), 1)
    expect_true(all(is.finite(lambda) & lambda > 0), label = format(r))
    expect_gt(ks.test(sqrt(lambda) / 2, cdf)$p.value, 1e-3, label = format(r))
  }
})

# ---- exact behaviour on a scripted uniform stream -------------------------

BIG <- 134217728
# Two uniforms that make rnorm() (inversion) return about y, and the value
# it returns for them.
normal_pair <- function(y) c(pnorm(y), 0.3)
normal_of <- function(u) qnorm((floor(BIG * u[1]) + u[2]) / BIG)
ZERO <- c(0.5, 1e-12)         # rnorm() returns exactly 0
ACCEPT <- 1e-300              # U2 that every test accepts
REJECT <- 1 - 1e-12           # U2 that a moderate candidate fails

# A try: Y near y (NA: exactly 0), then U and U2.
script_try <- function(y, U = 0.2, U2 = ACCEPT) {
  if (is.na(y)) ZERO else c(normal_pair(y), U, U2)
}

candidate <- function(y, U, r, t) {
  Y <- normal_of(normal_pair(y))
  w <- Y * Y
  h <- sqrt(r + 0.25 * w) + 0.5 * abs(Y)
  v <- r / (h * h)
  if (U <= 1 / (v + 1)) h * h / t else v * ((1 / t) * r)
}

with_script <- function(values, code) {
  saved <- get(".Random.seed", envir = globalenv())
  kinds <- RNGkind()
  on.exit({
    RNGkind(kinds[1], kinds[2], kinds[3])
    assign(".Random.seed", saved, envir = globalenv())
  })
  nb("t_script_stream", as.double(values))
  RNGkind("user-supplied")
  nb("t_script_stream", as.double(values))
  force(code)
  list(value = code, used = nb("t_script_used"))
}

test_that("the result is the candidate of the right try, with the draws in order", {
  set.seed(3)
  ys <- rnorm(110)
  Us <- runif(110, 0, 0.5)
  r <- 1.3
  tries <- function(idx, U2 = rep(ACCEPT, length(idx)), zero = integer()) {
    unlist(lapply(seq_along(idx), function(k) {
      i <- idx[k]
      if (i %in% zero) ZERO else script_try(ys[i], Us[i], U2[k])
    }))
  }
  cases <- list(
    # every try accepted: the 100th candidate, after exactly 400 uniforms
    list(stream = tries(1:100), t = 1, expect = 100, used = 400),
    # with a temperature
    list(stream = tries(1:100), t = 2.5, expect = 100, used = 400),
    # Y == 0 at tries 1 and 50 only counts them
    list(stream = tries(1:100, zero = c(1L, 50L)), t = 1, expect = 100, used = 396),
    # Y == 0 at try 100 after an accepted try 99: try 99's candidate
    list(stream = tries(1:100, zero = 100L), t = 1, expect = 99, used = 398),
    # try 100 rejected, try 101 Y == 0, try 102 accepted
    list(stream = tries(1:102, U2 = c(rep(ACCEPT, 99), REJECT, ACCEPT, ACCEPT), zero = 101L),
         t = 1, expect = 102, used = 406),
    # rejections from try 95 to 104: the first accepted try from the 100th on
    list(stream = tries(1:106, U2 = c(rep(ACCEPT, 94), rep(REJECT, 10), ACCEPT, ACCEPT)),
         t = 1, expect = 105, used = 420))
  for (k in seq_along(cases)) {
    cs <- cases[[k]]
    out <- with_script(cs$stream, nb("t_lambdadist_temp", r, cs$t))
    i <- cs$expect
    expect_equal(out$value, candidate(ys[i], Us[i], r, cs$t), tolerance = 1e-15,
                 label = paste("case", k))
    expect_identical(out$used, as.integer(cs$used), label = paste("case", k))
  }
})

test_that("the candidate takes the second branch when U is above 1/(1 + v)", {
  r <- 2; y <- 1
  Y <- normal_of(normal_pair(y))
  h <- sqrt(r + Y^2 / 4) + abs(Y) / 2
  v <- r / h^2                                       # about 0.5
  stream <- c(rep(script_try(0.3), 99), script_try(y, U = 0.9))
  out <- with_script(stream, nb("t_lambdadist_temp", r, 1))
  expect_equal(out$value, v * r, tolerance = 1e-15)
  # the same as the inverse-Gaussian root in its plain form
  w <- Y * Y
  v_plain <- 1 + (w - sqrt((4 * r + w) * w)) / (r + r)
  expect_equal(out$value, v_plain * r, tolerance = 1e-12)
})
