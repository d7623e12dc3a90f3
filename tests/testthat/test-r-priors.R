# The prior objects: their constructors' checks, what they print, how they
# map onto the sampler's settings; covariates always in the model; the
# arguments logisticVS() and predict() do not have.

test_that("each constructor checks its own settings and refuses those of another form", {
  cases <- list(
    list(quote(beta_binomial(a = 0)), "^`a` must be a single positive"),
    list(quote(beta_binomial(b = c(1, 2))), "^`b` must be a single positive"),
    list(quote(bernoulli(size = 2, prob = 0.1)), "^`size` and `prob` both set"),
    list(quote(bernoulli(size = -1)), "^`size` must be a single positive"),
    list(quote(bernoulli(prob = 1.5)), "^`prob` must lie in \\[0, 1\\]"),
    list(quote(bernoulli(prob = c(0.2, NA))), "^`prob` must not contain NA"),
    list(quote(hierarchical(phi = 0)), "^`phi` must be positive"),
    list(quote(hierarchical(m_mu = 0)), "^`m_mu` must lie in \\(0, 1\\]"),
    list(quote(hierarchical(tau_mu = -1)), "^`tau_mu` must be positive"),
    list(quote(hierarchical(sd_phi = Inf)), "^`sd_phi` must be a single positive"),
    list(quote(g_prior(g = -1)), "^`g` must be a single positive"),
    list(quote(g_prior(hyper = "sometimes")), "^`hyper` must be one of \"fixed\", \"inverse-gamma\", \"hyper-g\", not \"sometimes\""),
    list(quote(g_prior(a = 2)), "^`a` sets the prior of g, which does not move with hyper = \"fixed\""),
    list(quote(normal(sd = 0.1, hyper = "inverse-gamma")), "^`sd` is the proposal of the \"hyper-g\" step"),
    list(quote(g_prior(hyper = "hyper-g", sd = 0)), "^`sd` must be a single positive"),
    list(quote(normal(precision = matrix(c(1, 2, 0, 1), 2))), "^`precision` must be symmetric"),
    list(quote(normal(precision = matrix(c(1, 2, 2, 1), 2))), "^`precision` must be positive definite"),
    list(quote(normal(precision = 0)), "^`precision` must be a single positive"),
    list(quote(normal(intercept_precision = 0)), "^`intercept_precision` must be a single positive"),
    # a setting of another constructor, or none at all
    list(quote(bernoulli(a = 2)), "^`a` is not a setting of bernoulli\\(\\); it belongs to beta_binomial\\(\\)$"),
    list(quote(beta_binomial(size = 2)), "^`size` is not a setting of beta_binomial\\(\\); it belongs to bernoulli\\(\\) and hierarchical\\(\\)$"),
    list(quote(g_prior(precision = 2)), "^`precision` is not a setting of g_prior\\(\\); it belongs to normal\\(\\)$"),
    list(quote(hierarchical(phy = 2)), "^`phy` is not an argument of hierarchical\\(\\); did you mean `phi`\\?"),
    list(quote(g_prior(hyperprior = "hyper-g")), "^`hyperprior` is not an argument of g_prior\\(\\); its arguments are `g`, `hyper`"),
    list(quote(normal(1, 10, "fixed", 1, 1, 0.5, 0, 0.01, 3)), "^normal\\(\\) was given an unnamed argument"))
  for (cs in cases) expect_error(eval(cs[[1]]), cs[[2]], info = deparse(cs[[1]]))
  expect_silent(g_prior(hyper = "hyper-g", a = 2, b = 3, sd = 0.2))
  expect_silent(normal(hyper = "inverse-gamma", a = 2, b = 3))
})

test_that("a prior prints as the call that makes it", {
  shows <- list(
    list(beta_binomial(1, 4), "^Model prior: beta_binomial\\(a = 1, b = 4\\)\n.*Beta\\(1, 4\\)"),
    list(bernoulli(), "bernoulli\\(\\)\n.*expected model size min\\(5, q/2\\)"),
    list(bernoulli(prob = seq(0.1, 0.6, by = 0.1)), "prob = c\\(0.1, 0.2, 0.3, 0.4, \\.\\.\\. \\(6 values\\)\\)"),
    list(hierarchical(size = 3, tau_mu = 10), "hierarchical\\(size = 3, phi = 2, tau_mu = 10,"),
    list(g_prior(), "^Coefficient prior: g_prior\\(g = 1, hyper = \"fixed\", mean = 0\\)\n.*g fixed"),
    list(g_prior(hyper = "hyper-g", sd = 0.3), "sd = 0.3.*beta-prime\\(1, 1\\)"),
    list(normal(precision = diag(3), hyper = "inverse-gamma", a = 2),
         "normal\\(precision = <3 x 3 matrix>, g = 10, hyper = \"inverse-gamma\", a = 2, b = 1,"))
  for (s in shows) {
    out <- paste(capture.output(res <- print(s[[1]])), collapse = "\n")
    expect_match(out, s[[2]])
    expect_identical(res, s[[1]])
  }
})

test_that("each prior object sets the sampler's settings of the table in its help", {
  d <- r_problem(n = 30, q = 4)
  fit <- function(...) logisticVS(d$X, d$y, niter = 4, burnin = 0, chains = 1, seed = 1,
                                  progress = FALSE, ...)
  cases <- list(
    list(list(), list(model_prior = "beta-binomial", a_pi = 1, b_pi = 1, mu = NULL,
                      update_pi = FALSE, update_mu_phi = FALSE, prior = "gprior", g = 1,
                      g_update = "fixed", b0 = rep(0, 4))),
    list(list(model_prior = beta_binomial(2, 5)), list(a_pi = 2, b_pi = 5)),
    list(list(model_prior = bernoulli()), list(model_prior = "bernoulli", mu = rep(0.5, 4))),
    list(list(model_prior = bernoulli(size = 1)), list(mu = rep(0.25, 4), update_pi = FALSE)),
    list(list(model_prior = bernoulli(prob = c(0.1, 0.2, 0.3, 0.4))), list(mu = c(0.1, 0.2, 0.3, 0.4))),
    list(list(model_prior = hierarchical(prob = 0.2, phi = 3, tau_mu = 4, a_phi = 5, b_phi = 6,
                                         sd_mu = 0.1, sd_phi = 0.2)),
         list(model_prior = "hierarchical", mu = rep(0.2, 4), m_mu = rep(0.2, 4), phi = rep(3, 4),
              tau_mu = rep(4, 4), a_phi = 5, b_phi = 6, sd_mu = 0.1, sd_phi = 0.2,
              update_pi = TRUE, update_mu_phi = TRUE)),
    list(list(model_prior = hierarchical(size = 2, m_mu = 0.3)), list(mu = rep(0.5, 4), m_mu = rep(0.3, 4))),
    list(list(coef_prior = g_prior(g = 3, hyper = "inverse-gamma", a = 2, b = 4, mean = 0.1)),
         list(g = 3, g_update = "inverse-gamma", a_g = 2, b_g = 4, b0 = rep(0.1, 4), P0 = NULL)),
    list(list(coef_prior = normal(precision = 2, g = 5, hyper = "hyper-g", sd = 0.3,
                                  intercept_precision = 0.5)),
         list(prior = "ordinary", P0 = 2, P0_intercept = 0.5, g = 5, g_update = "hyper-g",
              sd_g = 0.3)),
    list(list(model_prior = bernoulli(prob = 0.3), include = c("v4", "v2")),
         list(mu = c(0.3, 1, 0.3, 1), include = c("v2", "v4"))))
  for (cs in cases) {
    s <- do.call(fit, cs[[1]])$settings
    for (f in names(cs[[2]])) expect_equal(s[[f]], cs[[2]][[f]], info = paste(deparse(cs[[1]]), f))
  }
})

test_that("unknown arguments of logisticVS() and predict() are refused with the nearest name, unknown choices with the choices", {
  d <- r_problem(n = 20, q = 3)
  fit <- r_fit(niter = 10, seed = 1)
  fits <- list(
    list(quote(logisticVS(d$X, d$y, neighbors = diag(3))), "^`neighbors` is not an argument of logisticVS\\(\\); use `neighbours`$"),
    list(quote(logisticVS(d$X, d$y, nitter = 5)), "^`nitter` .*did you mean `niter`\\?$"),
    list(quote(logisticVS(y ~ ., data = data.frame(y = d$y, d$X), wieghts = 1)), "did you mean `weights`\\?$"),
    list(quote(predict(fit, se.fit = TRUE)), "^`se.fit` is not an argument of predict\\(\\); use `interval = \"credible\"`"),
    list(quote(predict(fit, intervals = "credible")), "^`intervals` .*did you mean `interval`\\?$"),
    list(quote(predict(fit, tpye = "link")), "did you mean `type`\\?$"),
    list(quote(predict(fit, zzzzzz = 1)), "^`zzzzzz` is not an argument of predict\\(\\); its arguments are `object`, `newdata`"),
    # a value that is none of the choices names the argument and the choices
    list(quote(predict(fit, interval = "confidence")), "^`interval` must be one of \"none\", \"credible\", not \"confidence\": \"credible\""),
    list(quote(predict(fit, type = c("link", "terms"))), "^`type` must be one of \"response\", \"link\"$"),
    list(quote(predict(fit, estimator = "mode")), "^`estimator` must be one of \"average\", \"median\", \"best\""),
    list(quote(coef(fit, "mean")), "^`estimator` must be one of \"average\", \"conditional\""))
  for (cs in fits) expect_error(eval(cs[[1]]), cs[[2]], info = deparse(cs[[1]]))
})

test_that("covariates of `include` are in every model and the model prior is over the others", {
  ex <- readRDS(test_path("fixtures", "pima_exact.rds"))
  pd <- pima_design(ex)
  colnames(pd$Z) <- names(ex$center)
  always <- names(ex$center)[c(2, 6)]
  # the exact posterior given both in, under the beta-binomial prior over
  # the five others: reweight the marginal likelihoods of the models that
  # hold both
  m <- ex$models[, match(always, names(ex$center))]
  hold <- rowSums(m) == 2
  D <- rowSums(ex$models[hold, ]) - 2
  lw <- ex$logml[hold] + lbeta(1 + D, 1 + 5 - D)
  w <- exp(lw - max(lw))
  target <- colSums(ex$models[hold, ] * w) / sum(w)
  fit <- logisticVS(pd$Z, pd$y, include = always, neighbours = matrix(1, 7, 7),
                    coef_prior = normal(precision = 1, intercept_precision = 1, g = ex$g),
                    niter = 5000, burnin = 500, chains = 4, cores = 2, seed = 7, progress = FALSE)
  est <- fit$inclusion[names(ex$center)]
  expect_true(all(as.matrix(fit$GAM)[, always] == 1))
  expect_true(all(abs(est - target) < 0.03),
              info = paste(sprintf("%s %.3f/%.3f", names(est), est, target), collapse = " "))
  # the sampler never visits them, and the model table counts them for no prior
  expect_false(any(fit$visited %in% match(always, fit$names)))
  tab <- model_table(fit, n = 5)
  Dm <- tab$size - 2
  expect_equal(tab$prior, exp(lbeta(1 + Dm, 1 + 5 - Dm) - lbeta(1, 1)))
  # `start` and the neighbourhood cannot drop them; formula terms stand for
  # their columns
  bw <- MASS::birthwt
  bw$race <- factor(bw$race)
  fb <- logisticVS(low ~ age + lwt + race + smoke, data = bw, include = "race",
                   start = "empty", niter = 30, chains = 1, seed = 1, progress = FALSE)
  expect_identical(fb$settings$include, c("race2", "race3"))
  expect_true(all(as.matrix(fb$GAM)[, c("race2", "race3")] == 1))
})

test_that("repeated names of a formula's design are made distinct, as a message says", {
  set.seed(3)
  df <- data.frame(y = rbinom(40, 1, 0.5), V1 = factor(rbinom(40, 1, 0.5)), V11 = rnorm(40),
                   V2 = rnorm(40))
  expect_message(fit <- logisticVS(y ~ ., data = df, niter = 20, chains = 1, seed = 1,
                                   progress = FALSE),
                 "repeated column names, made distinct: 'V11' -> 'V11.1'")
  expect_identical(fit$names, c("(Intercept)", "V11", "V11.1", "V2"))
  expect_equal(predict(fit, newdata = df), predict(fit))
  expect_equal(unname(predict(fit, newdata = df[1:3, ], type = "link")),
               unname(drop(cbind(1, as.numeric(df$V1[1:3] == "1"), df$V11[1:3], df$V2[1:3]) %*%
                             coef(fit))))
})

test_that("a saved fit works in a new session with only nembral attached", {
  skip_if_not_installed("callr")
  data(Pima.tr, package = "MASS")
  fit <- logisticVS(type ~ glu + bmi + ped + age, data = Pima.tr, niter = 200, chains = 2,
                    cores = 1, seed = 1, progress = FALSE)
  f <- tempfile(fileext = ".rds")
  on.exit(unlink(f), add = TRUE)
  saveRDS(fit, f)
  here <- list(summary = capture.output(suppressWarnings(print(summary(fit)))),
               predict = predict(fit, newdata = Pima.tr[1:5, ]), coef = coef(fit),
               confint = confint(fit), models = model_table(fit, 3),
               draws = posterior::ndraws(posterior::as_draws(fit)))
  there <- callr::r(function(f) {
    library(nembral)
    fit <- readRDS(f)
    grDevices::pdf(NULL)
    p <- plot(fit)
    if (!is.null(p)) print(p)
    grDevices::dev.off()
    list(summary = utils::capture.output(suppressWarnings(print(summary(fit)))),
         print = utils::capture.output(suppressWarnings(print(fit))),
         predict = predict(fit, newdata = MASS::Pima.tr[1:5, ]), coef = coef(fit),
         confint = confint(fit), tidy = tidy(fit), models = model_table(fit, 3),
         draws = posterior::ndraws(posterior::as_draws(fit)),
         attached = search())
  }, args = list(f), libpath = .libPaths())
  expect_false(any(c("package:Matrix", "package:posterior") %in% there$attached))
  for (m in names(here)) expect_equal(there[[m]], here[[m]], info = m)
  expect_gt(length(there$print), 5)
  expect_identical(nrow(there$tidy), length(fit$names))
})

test_that("the prior of the model size counts the covariates of `include` as always in", {
  cases <- list(
    list(beta_binomial(), c(0, 0, 1, 1, 1, 1) / 4),
    list(beta_binomial(2, 1), c(0, 0, exp(lchoose(3, 0:3) + lbeta(2 + 0:3, 1 + 3 - 0:3) - lbeta(2, 1)))),
    list(bernoulli(prob = 0.3), c(0, 0, dbinom(0:3, 3, 0.3))))
  for (cs in cases) {
    fit <- r_fit(niter = 5, seed = 1, include = c("v2", "v5"), model_prior = cs[[1]])
    expect_equal(nembral:::model_size_prior(fit), cs[[2]], info = format(cs[[1]]))
  }
})

test_that("the default beta-binomial prior sets b from the candidates: prior mean size min(5, q/2)", {
  # q candidates (those of `include` are not), then b = a (q - s) / s
  cases <- data.frame(q = c(4, 10, 40, 40, 40), include = c(0, 0, 0, 2, 0), a = c(1, 1, 1, 1, 2),
                      b = c(1, 1, 7, 33 / 5, 14))
  for (i in seq_len(nrow(cases))) {
    cs <- cases[i, ]
    d <- r_problem(n = 30, q = cs$q)
    fit <- logisticVS(d$X, d$y, model_prior = beta_binomial(a = cs$a), niter = 2, burnin = 0, chains = 1,
                      seed = 1, progress = FALSE, include = if (cs$include) colnames(d$X)[seq_len(cs$include)])
    expect_equal(fit$settings$b_pi, cs$b, info = paste("case", i))
    q <- cs$q - cs$include
    expect_equal(q * cs$a / (cs$a + fit$settings$b_pi), min(5, q / 2), info = paste("case", i))
  }
  expect_output(print(fit), "model prior: beta_binomial\\(a = 2\\) \\(b = 14 from the candidates\\)")
  # a b given is kept
  fit <- logisticVS(d$X, d$y, model_prior = beta_binomial(1, 1), niter = 2, burnin = 0, chains = 1,
                    seed = 1, progress = FALSE)
  expect_identical(fit$settings$b_pi, 1)
  expect_output(print(fit), "model prior: beta_binomial\\(a = 1, b = 1\\)\n")
})
