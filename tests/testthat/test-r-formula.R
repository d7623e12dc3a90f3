# The formula method against glm(): the design, the response and the offset
# the sampler receives must be those of glm's fit of the same call, binomial
# and weighted rows as rows with their trials (Polya-Gamma scheme) or
# written as Bernoulli rows (logistic-mixture scheme).

# glm's fit as Bernoulli rows: row i repeated m_i times (its prior weight),
# round(y_i m_i) times with response 1, then with response 0.
glm_bernoulli <- function(g) {
  m <- g$prior.weights
  s <- round(g$y * m)
  i <- rep(seq_along(m), m)
  list(x = model.matrix(g)[i, , drop = FALSE],
       y = unlist(lapply(seq_along(m), function(k) rep(c(1, 0), c(s[k], m[k] - s[k])))),
       offset = if (!is.null(g$offset) && any(g$offset != 0)) unname(g$offset[i]))
}

# glm's fit as rows with their trials: the rows of positive prior weight,
# round(y_i m_i) successes in m_i trials (NULL trials when every m_i is 1).
glm_rows <- function(g) {
  m <- g$prior.weights
  if (all(m == 1)) return(glm_bernoulli(g))
  i <- which(m > 0)
  list(x = model.matrix(g)[i, , drop = FALSE], y = unname(round(g$y * m)[i]), trials = unname(m[i]),
       offset = if (!is.null(g$offset) && any(g$offset != 0)) unname(g$offset[i]))
}

test_that("each formula convention gives the sampler what glm's fit holds", {
  bw <- birthwt_data()
  bw$lwt[c(3, 40)] <- NA
  bw$ptl[7] <- NA
  bw$expo <- seq(0.5, 2, length.out = nrow(bw))
  grouped <- aggregate(cbind(low, n = 1, lwt) ~ race + smoke + ht, data = birthwt_data(),
                       FUN = sum)
  grouped$high <- grouped$n - grouped$low
  grouped$prop <- grouped$low / grouped$n
  grouped$lwt <- grouped$lwt / grouped$n
  grouped$n[2] <- 0
  grouped$high[2] <- grouped$low[2] <- 0
  grouped$prop[2] <- 0.5
  bw$freq <- rep(1:3, length.out = nrow(bw))
  # arguments evaluated in the data are given unevaluated, as in a call
  cases <- list(
    subset = list(low ~ age + lwt + race, data = bw, subset = quote(race != "other" & age > 18)),
    na_default = list(low ~ age + lwt + ptl, data = bw),
    na_exclude = list(low ~ age + lwt, data = bw, na.action = na.exclude),
    offset_term = list(low ~ age + race + offset(log(expo)), data = bw),
    offset_argument = list(low ~ age + race, data = bw, offset = quote(age / 10)),
    offset_both = list(low ~ age + offset(log(expo)), data = bw, offset = quote(ht / 2),
                       subset = quote(smoke == 1)),
    successes_failures = list(cbind(low, high) ~ race + smoke + lwt, data = grouped),
    proportions = list(prop ~ race + smoke + lwt, weights = quote(n), data = grouped),
    frequencies = list(low ~ age + race, weights = quote(freq), data = bw),
    factor_frequencies = list(factor(low, labels = c("no", "yes")) ~ age, weights = quote(freq),
                              data = bw)
  )
  for (nm in names(cases)) for (latent in c("polya-gamma", "logistic-mixture")) {
    args <- cases[[nm]]
    g <- suppressWarnings(do.call(glm, c(args, family = binomial)))
    fit <- do.call(logisticVS, c(args, niter = 30, chains = 1, seed = 1, progress = FALSE,
                                 latent = latent))
    want <- if (latent == "polya-gamma") glm_rows(g) else glm_bernoulli(g)
    label <- paste(nm, latent)
    expect_identical(fit$names, colnames(want$x), label = label)
    expect_equal(unname(model.matrix(fit)), unname(want$x), ignore_attr = TRUE, label = label)
    expect_equal(fit$y, want$y, label = label)
    expect_equal(fit$trials, want$trials, label = label)
    expect_equal(fit$settings$offset, want$offset, label = label)
    expect_equal(fit$na_action, g$na.action, label = label)
    expect_equal(nobs(fit), sum(g$prior.weights), label = label)
  }
})

test_that("the model frame is built where glm builds it", {
  bw <- birthwt_data()
  # subset and offset name columns of data only; the formula lives in a function
  make <- function(d) logisticVS(low ~ lwt, data = d, subset = age > 25, offset = ht,
                                 niter = 20, chains = 1, seed = 1, progress = FALSE)
  fit <- make(bw)
  expect_equal(nrow(fit$x), sum(bw$age > 25))
  expect_equal(fit$settings$offset, bw$ht[bw$age > 25])
  expect_identical(fit$call[[1]], as.name("logisticVS"))
  expect_identical(deparse(fit$call$subset), "age > 25")
  # variables found in the formula's environment when there is no data
  yy <- bw$low; xx <- bw$lwt
  fit2 <- logisticVS(yy ~ xx, niter = 20, chains = 1, seed = 1, progress = FALSE)
  expect_identical(fit2$names, c("(Intercept)", "xx"))
  # the factor's contrasts are kept for prediction
  fit3 <- logisticVS(low ~ race, data = bw, contrasts = list(race = "contr.sum"), niter = 20,
                     chains = 1, seed = 1, progress = FALSE)
  expect_identical(fit3$contrasts, list(race = "contr.sum"))
  expect_equal(unname(model.matrix(fit3)), unname(model.matrix(~ race, bw, contrasts.arg = list(race = "contr.sum"))),
               ignore_attr = TRUE)
})

test_that("unusable responses, weights and missing values are refused clearly", {
  d <- data.frame(y = c(0, 1, 1, 0, 1, 0), p = c(0.5, 0.25, 1, 0, 0.75, 0.5),
                  s = c(1, 2, 0, 3, 1, 1), f = c(2, 0, 1, 1, 1.5, 1), x = c(1, 3, 2, 5, 4, 6),
                  w = c(1, 2, 1.5, 1, 1, 1), z = c(1, NA, 3, NA, 5, 6))
  cases <- list(
    list(list(y ~ x, weights = quote(w)), "`weights`.*whole numbers.*frequency weights"),
    list(list(y ~ x, weights = quote(-w)), "`weights`.*non-negative"),
    list(list(p ~ x), "`response`.*between 0 and 1.*`weights`"),
    list(list(p ~ x, weights = rep(3, 6)), "`weights`.*whole numbers of successes"),
    list(list(cbind(s, f) ~ x), "`response`.*non-negative whole numbers"),
    list(list(cbind(s, f, y) ~ x), "`response`.*two numeric columns"),
    list(list(I(y * 2) ~ x), "`response`.*only 0 and 1"),
    list(list(y ~ x + z, na.action = na.fail), "`data`.*'z' \\(2 rows\\).*na.omit"),
    list(list(y ~ x, offset = c(1, 2)), "offset|lengths differ")
  )
  for (cs in cases)
    expect_error(do.call(logisticVS, c(cs[[1]], data = list(d), niter = 5, chains = 1,
                                       progress = FALSE)),
                 cs[[2]], info = cs[[2]])
})
