# Units of selection: a factor's dummies and an interaction's columns in or
# out together, under strong, weak or no heredity.

birthwt_frame <- function() {
  bw <- MASS::birthwt
  bw$race <- factor(bw$race, labels = c("white", "black", "other"))
  bw$smoke <- factor(bw$smoke, labels = c("no", "yes"))
  bw$ftv <- factor(pmin(bw$ftv, 2))
  bw$ptd <- as.integer(bw$ptl > 0)
  bw
}

# Inclusion probabilities of the units under the enumeration of
# fixtures/make_groups_exact.R, a beta-binomial(1, 1) prior over the units
# (or every allowed model equally likely) and the heredity.
exact_units <- function(ex, heredity, model_prior = c("beta-binomial", "half")) {
  model_prior <- match.arg(model_prior)
  M <- ex$models
  ok <- switch(heredity,
               strong = M[, "f:x"] == 0 | (M[, "f"] == 1 & M[, "x"] == 1),
               weak = M[, "f:x"] == 0 | M[, "f"] == 1 | M[, "x"] == 1,
               none = rep(TRUE, nrow(M)))
  D <- rowSums(M)
  lw <- ex$logml + if (model_prior == "beta-binomial") lbeta(1 + D, 1 + ncol(M) - D) else 0
  lw[!ok] <- -Inf
  w <- exp(lw - max(lw))
  colSums(M * w) / sum(w)
}

test_that("the chains over units meet the exact posterior under each heredity", {
  ex <- readRDS(test_path("fixtures", "groups_exact.rds"))
  cases <- expand.grid(heredity = c("strong", "weak", "none"), moves = c("swaps", "flips"),
                       stringsAsFactors = FALSE)
  cases <- rbind(cases, data.frame(heredity = c("strong", "weak"), moves = "swaps"))
  cases$prior <- c(rep("beta-binomial", 6), "half", "beta-binomial")
  cases$rule <- c(rep("metropolis", 7), "gibbs")
  for (k in seq_len(nrow(cases))) {
    cs <- cases[k, ]
    mp <- if (cs$prior == "half") bernoulli(prob = 0.5) else beta_binomial(1, 1)
    fit <- logisticVS(ex$formula, data = ex$data, heredity = cs$heredity, moves = cs$moves,
                      model_prior = mp, coef_prior = g_prior(g = ex$g), niter = 5000,
                      control = nembral_control(flip_rule = cs$rule),
                      burnin = 500, chains = 4, cores = 1, seed = 7, progress = FALSE)
    target <- exact_units(ex, cs$heredity, cs$prior)
    est <- fit$inclusion_freq[names(target)]
    se <- vapply(names(target), function(u) {
      g <- as.numeric(fit$GAM[fit$keep, ex$units[[u]][1L]])
      posterior::mcse_mean(matrix(g, ncol = 4L))
    }, numeric(1))
    z <- (est - target) / pmax(ifelse(is.na(se), 0, se), 1e-3)
    info <- sprintf("%s heredity, %s, %s, %s: %s", cs$heredity, cs$moves, cs$rule, cs$prior,
                    paste(sprintf("%s %.3f/%.3f", names(target), est, target), collapse = " "))
    expect_true(all(abs(z) <= 4), info = info)
    # the units' averaged conditionals, against their own standard errors
    rb <- fit$inclusion[names(target)]
    z_rb <- (rb - target) / pmax(fit$inclusion_mcse[names(target)], 1e-3)
    expect_true(all(abs(z_rb) <= 4), info = paste(info, "| conditionals:",
                paste(sprintf("%s %.3f", names(target), rb), collapse = " ")))
    # every draw is made of whole units and keeps the heredity
    G <- as.matrix(fit$GAM)
    expect_true(all(G[, "fb"] == G[, "fc"]) && all(G[, "fb:x"] == G[, "fc:x"]), info = info)
    kid <- G[, "fb:x"] == 1
    broken <- switch(cs$heredity, strong = kid & (G[, "fb"] == 0 | G[, "x"] == 0),
                     weak = kid & G[, "fb"] == 0 & G[, "x"] == 0, none = FALSE)
    expect_false(any(broken), info = info)
  }
})

test_that("the units' conditional probabilities leave the draws alone and lower the error", {
  ex <- readRDS(test_path("fixtures", "groups_exact.rds"))
  run <- function(...) logisticVS(ex$formula, data = ex$data, coef_prior = g_prior(g = ex$g),
                                  niter = 4000, burnin = 500, chains = 2, cores = 1, seed = 11,
                                  progress = FALSE, ...)
  on <- run()
  off <- run(control = nembral:::engine_control(conditional = FALSE))
  expect_identical(on$beta, off$beta)
  expect_identical(on$inclusion_freq, off$inclusion)
  expect_true(all(on$conditional_passes > 0))
  # per unit, each column carrying its unit's value
  labels <- names(ex$units)
  expect_identical(names(on$inclusion), labels)
  expect_identical(names(on$inclusion_mcse), labels)
  for (u in labels)
    expect_identical(unname(on$inclusion_columns[ex$units[[u]]]),
                     rep(on$inclusion[[u]], length(ex$units[[u]])), info = u)
  # w is rarely in and f:x rarely allowed: their conditionals vary far less
  # than their indicators
  se_freq <- vapply(c("w", "f:x"), function(u)
    posterior::mcse_mean(matrix(as.numeric(on$GAM[on$keep, ex$units[[u]][1L]]), ncol = 2L)), numeric(1))
  expect_true(all(on$inclusion_mcse[c("w", "f:x")] < 0.8 * se_freq),
              info = paste(signif(on$inclusion_mcse[c("w", "f:x")], 3), signif(se_freq, 3)))
  tab <- summary(on)$coefficients
  expect_equal(tab[c("fb", "fc"), "mcse"], rep(on$inclusion_mcse[["f"]], 2))
  expect_equal(tab["fb:x", "frequency"], on$inclusion_freq[["f:x"]])
})

test_that("unit additions proposed at rates below 1 keep the exact posterior", {
  ex <- readRDS(test_path("fixtures", "groups_exact.rds"))
  run <- function(heredity, rates = NULL, niter = 5000, chains = 4)
    logisticVS(ex$formula, data = ex$data, heredity = heredity, coef_prior = g_prior(g = ex$g),
               niter = niter, burnin = 500, chains = chains, cores = 1, seed = 9, progress = FALSE,
               control = nembral:::engine_control(flip_rates = rates))
  cases <- data.frame(heredity = c("strong", "weak", "none"), rate = c(0.25, 0.5, 0.25),
                      stringsAsFactors = FALSE)
  for (k in seq_len(nrow(cases))) {
    cs <- cases[k, ]
    fit <- run(cs$heredity, cs$rate)
    target <- exact_units(ex, cs$heredity)
    se <- vapply(names(target), function(u)
      posterior::mcse_mean(matrix(as.numeric(fit$GAM[fit$keep, ex$units[[u]][1L]]), ncol = 4L)),
      numeric(1))
    info <- sprintf("%s heredity, rate %g: %s", cs$heredity, cs$rate,
                    paste(sprintf("%s %.3f/%.3f", names(target), fit$inclusion_freq[names(target)],
                                  target), collapse = " "))
    expect_true(all(abs(fit$inclusion_freq[names(target)] - target) <= 4 * pmax(se, 1e-3)), info = info)
    expect_true(all(abs(fit$inclusion[names(target)] - target) <=
                      4 * pmax(fit$inclusion_mcse[names(target)], 1e-3)), info = info)
    G <- as.matrix(fit$GAM)
    expect_true(all(G[, "fb"] == G[, "fc"]), info = info)
    if (cs$heredity == "strong") expect_true(all(G[, "fb:x"] <= pmin(G[, "fb"], G[, "x"])), info = info)
  }
  # the rate changes the chain
  expect_false(identical(run("strong", 0.25, 800, 1)$beta, run("strong", NULL, 800, 1)$beta))
  # the rates set from the burn-in, one per unit
  fit <- run("strong", niter = 1500, chains = 2)
  for (r in fit$flip_rates) {
    expect_identical(names(r), names(ex$units))
    expect_true(all(r > 0 & r <= 1))
  }
  expect_true(any(unlist(fit$flip_rates) < 1))
})

test_that("the hierarchical prior over units: one probability per unit, the exact posterior", {
  ex <- readRDS(test_path("fixtures", "groups_exact.rds"))
  # each unit in with marginal prior probability m_mu = 1/2, independently:
  # every allowed model equally likely
  for (h in c("strong", "none")) {
    fit <- logisticVS(ex$formula, data = ex$data, heredity = h, model_prior = hierarchical(),
                      coef_prior = g_prior(g = ex$g), niter = 5000, burnin = 500, chains = 4,
                      cores = 1, seed = 5, progress = FALSE)
    target <- exact_units(ex, h, "half")
    se <- vapply(names(target), function(u)
      posterior::mcse_mean(matrix(as.numeric(fit$GAM[fit$keep, ex$units[[u]][1L]]), ncol = 4L)),
      numeric(1))
    info <- sprintf("%s heredity: %s", h, paste(sprintf("%s %.3f/%.3f", names(target),
                    fit$inclusion_freq[names(target)], target), collapse = " "))
    expect_true(all(abs(fit$inclusion_freq[names(target)] - target) <= 4 * pmax(se, 1e-3)), info = info)
    expect_true(all(abs(fit$inclusion[names(target)] - target) <=
                      4 * pmax(fit$inclusion_mcse[names(target)], 1e-3)), info = info)
    # a unit's columns share their mu and phi
    for (ch in fit$final) {
      expect_identical(ch$mu[["fb"]], ch$mu[["fc"]])
      expect_identical(ch$phi[["fb:x"]], ch$phi[["fc:x"]])
    }
  }
})

test_that("a start drawn from the prior over units is made of whole units and keeps the heredity", {
  set.seed(8)
  n <- 60
  d <- as.data.frame(lapply(1:20, function(k) factor(sample(c("a", "b", "c"), n, TRUE))))
  names(d) <- sprintf("f%02d", 1:20)
  d$x <- rnorm(n)
  d$y <- rbinom(n, 1, 0.5)
  f <- stats::as.formula(paste("y ~ x +", paste(sprintf("f%02d * x", 1:12), collapse = " + "), "+",
                               paste(sprintf("f%02d", 13:20), collapse = " + ")))
  # one visit of one unit's neighbourhood: the first record is the start
  # give or take one unit
  for (mp in list(beta_binomial(1, 1), bernoulli(prob = 0.5), hierarchical())) {
    fit <- logisticVS(f, data = d, model_prior = mp, start = "prior", visits = 1, niter = 1,
                      burnin = 0, chains = 8, cores = 1, seed = 4, progress = FALSE)
    info <- format(mp)
    G <- as.matrix(fit$GAM)
    expect_true(all(fit$size <= n %/% 4 + 2), info = paste(info, toString(fit$size)))
    expect_gt(nrow(unique(G)), 4)
    for (u in fit$units$columns) expect_true(all(G[, u] == G[, u[1L]]), info = info)
    for (k in 1:12) {
      kid <- G[, sprintf("x:f%02db", k)] == 1
      expect_false(any(kid & (G[, sprintf("f%02db", k)] == 0 | G[, "x"] == 0)), info = info)
    }
  }
})

test_that("a formula's factors and interactions are units with strong heredity by default", {
  bw <- birthwt_frame()
  f <- low ~ age + lwt + race * smoke + ptd + ht + ui + ftv
  fit <- logisticVS(f, data = bw, neighbours = neighbourhood(f, data = bw), niter = 1500,
                    chains = 2, cores = 1, seed = 3, progress = FALSE)
  labels <- c("age", "lwt", "race", "smoke", "ptd", "ht", "ui", "ftv", "race:smoke")
  expect_setequal(names(fit$inclusion), labels)
  expect_identical(fit$units$heredity, "strong")
  expect_identical(fit$inclusion_columns[c("raceblack", "raceother")],
                   stats::setNames(rep(fit$inclusion[["race"]], 2), c("raceblack", "raceother")))
  G <- as.matrix(fit$GAM)
  expect_true(all(G[, "raceblack"] == G[, "raceother"]))
  expect_true(all(G[, "raceblack:smokeyes"] <= pmin(G[, "raceblack"], G[, "smokeyes"])))
  # the results per unit, the columns' coefficients beside them
  tab <- summary(fit)$coefficients
  expect_identical(tab["raceother", "unit"], "race")
  expect_equal(tab["raceother", "inclusion"], fit$inclusion[["race"]])
  expect_setequal(tidy(fit)$unit, c("(Intercept)", labels))
  mt <- model_table(fit, 3)
  expect_true(all(unlist(attr(mt, "members")) %in% seq_along(labels)))
  expect_identical(attr(mt, "covariates"), fit$units$labels)
  expect_false(any(grepl("raceblack", mt$model)))
  out <- capture.output(print(fit))
  expect_true(any(grepl("^race:smoke ", out)) && !any(grepl("raceother", out)))
  expect_length(predict(fit, type = "response"), nrow(bw))
})

test_that("the heredity follows the terms through the call's own groups and `include`", {
  bw <- birthwt_frame()
  f <- low ~ age + race * smoke
  parents_of <- function(fit, u) fit$units$labels[fit$units$parents[[match(u, fit$units$labels)]]]
  own <- list(race = c("raceblack", "raceother"), rs = c("raceblack:smokeyes", "raceother:smokeyes"))
  cases <- list(
    list(args = list(groups = own), unit = "rs", parents = c("race", "smokeyes")),
    list(args = list(include = "race"), unit = "race:smoke", parents = "smoke"),
    list(args = list(include = "race", heredity = "weak"), unit = "race:smoke", parents = character(0)),
    list(args = list(groups = FALSE), unit = "raceother:smokeyes",
         parents = c("raceblack", "raceother", "smokeyes")))
  for (cs in cases) {
    fit <- do.call(logisticVS, c(list(f, data = bw, niter = 30, chains = 1, progress = FALSE), cs$args))
    expect_identical(parents_of(fit, cs$unit), cs$parents, info = cs$unit)
  }
})

test_that("without groups and interactions the draws are those of the columns one by one", {
  bw <- birthwt_frame()
  args <- list(niter = 300, chains = 2, cores = 1, seed = 5, progress = FALSE)
  a <- do.call(logisticVS, c(list(low ~ age + lwt + race + ptd, data = bw, groups = FALSE), args))
  X <- model.matrix(~ age + lwt + race + ptd, bw)[, -1]
  b <- do.call(logisticVS, c(list(X, bw$low), args))
  expect_null(a$units)
  expect_identical(a$beta, b$beta)
  expect_identical(a$inclusion, b$inclusion)
  # a numeric-only formula is no different
  c1 <- do.call(logisticVS, c(list(low ~ age + lwt + ptd, data = bw), args))
  c2 <- do.call(logisticVS, c(list(X[, c("age", "lwt", "ptd")], bw$low), args))
  expect_identical(c1$beta, c2$beta)
})

test_that("groups and parents of a matrix design, and its units' neighbourhood", {
  ex <- readRDS(test_path("fixtures", "groups_exact.rds"))
  X <- model.matrix(ex$formula, ex$data)[, -1]
  grp <- c(f = list(c("fb", "fc")), `f:x` = list(c("fb:x", "fc:x")))
  fit <- logisticVS(X, ex$data$y, groups = grp, parents = list(`f:x` = c("f", "x")),
                    niter = 1500, chains = 2, cores = 1, seed = 2, progress = FALSE)
  expect_identical(fit$units$heredity, "strong")
  G <- as.matrix(fit$GAM)
  expect_true(all(G[, "fb:x"] <= pmin(G[, "fb"], G[, "x"])))
  # a factor over the columns gives the same units
  f2 <- logisticVS(X, ex$data$y, groups = c(1, 1, 2, 3, 4, 5, 6, 6), niter = 50, chains = 1,
                   seed = 2, progress = FALSE)
  expect_identical(unname(f2$units$columns), unname(fit$units$columns))
  # units are neighbours when any of their columns are; each its own
  units <- list(of = c(1L, 1L, 2L, 3L, NA), labels = c("a", "b", "c"))
  nb <- Matrix::Matrix(diag(5) > 0, sparse = TRUE)
  nb[2, 3] <- nb[3, 2] <- TRUE
  un <- as.matrix(nembral:::unit_neighbours(nb, units))
  expect_equal(unname(un[1, ]), c(TRUE, TRUE, TRUE, FALSE, FALSE))
  expect_equal(unname(un[4, ]), c(FALSE, FALSE, FALSE, TRUE, FALSE))
  expect_false(any(un[5, ]))
  # or as given over the units' labels
  nbu <- diag(6) > 0
  dimnames(nbu) <- list(fit$units$labels, fit$units$labels)
  nbu["d1", "d2"] <- nbu["d2", "d1"] <- TRUE
  cn <- as.matrix(nembral:::units_given_neighbours(nbu, fit$units, colnames(X)))
  expect_true(cn["d1", "d2"] && cn["fb", "fc"] && cn["fb:x", "fc:x"])
  expect_false(cn["fb", "d1"] || cn["x", "fb:x"])
})

test_that("bad groups and heredity are refused naming the argument", {
  bw <- birthwt_frame()
  X <- model.matrix(~ age + lwt + race * smoke, bw)[, -1]
  fit_x <- function(...) logisticVS(X, bw$low, niter = 20, chains = 1, progress = FALSE, ...)
  cases <- list(
    list(args = list(groups = list(race = c("raceblack", "racewhite"))), arg = "groups", what = "racewhite"),
    list(args = list(groups = list(a = c("age", "lwt"), b = c("lwt", "raceblack"))), arg = "groups", what = "overlap"),
    list(args = list(groups = list(race = c("raceblack", "raceother")), include = "raceblack"), arg = "include", what = "raceother"),
    list(args = list(heredity = "strong"), arg = "heredity", what = "parents = "),
    list(args = list(parents = list(`raceblack:smokeyes` = "nothere")), arg = "parents", what = "nothere"),
    list(args = list(groups = list(race = c("raceblack", "raceother")), model_prior = bernoulli(prob = c(0.5, 0.5))),
         arg = "prob", what = "one per unit (6)"))
  for (cs in cases) {
    err <- tryCatch(do.call(fit_x, cs$args), error = function(e) conditionMessage(e))
    expect_match(err, sprintf("`%s`", cs$arg), fixed = TRUE, info = cs$arg)
    expect_match(err, cs$what, fixed = TRUE, info = cs$arg)
  }
  expect_message(logisticVS(low ~ age + race, data = bw, heredity = "weak", niter = 20,
                            chains = 1, progress = FALSE), "no interaction")
})

test_that("the sampler's units are read with each bad field named", {
  set.seed(3)
  pr <- list(X = matrix(rnorm(60), 20, 3))
  pr$y <- as.double(rbinom(20, 1, plogis(pr$X[, 1])))
  chain_new <- function(cfg) .Call(nembral:::C_nembral_chain_new, cfg)
  units <- list(unit_of = c(0L, 0L, 1L), unit_parent_ptr = c(0L, 0L, 1L), unit_parents = 0L,
                heredity = 2L)
  cases <- list(
    list(list(unit_of = c(0L, 0L)), "cfg$unit_of must have length 3, got 2"),
    list(list(unit_of = c(0L, 2L, 2L), unit_parent_ptr = c(0L, 0L, 0L, 0L), unit_parents = integer(0)),
         "cfg$unit_of leaves unit 1 without a column"),
    list(list(unit_parents = 5L), "cfg$unit_parents must hold units in 0 .. 1"),
    list(list(unit_parent_ptr = c(0L, 1L, 0L)), "cfg$unit_parent_ptr must run from 0 to length(cfg$unit_parents)"),
    list(list(heredity = 3L), "cfg$heredity must be 0, 1 or 2, got 3"),
    list(list(unit_pi = c(0.5, 2)), "cfg$unit_pi must lie in [0, 1], got 2"))
  for (cs in cases) {
    cfg <- do.call(front_end_cfg, c(list(pr$X, pr$y), units))
    for (nm in names(cs[[1]])) cfg[nm] <- list(cs[[1]][[nm]])
    expect_error(chain_new(cfg), cs[[2]], fixed = TRUE, info = cs[[2]])
  }
  cfg <- do.call(front_end_cfg, c(list(pr$X, pr$y), units))
  expect_identical(front_end_run(cfg), cfg$niter)
})
