# The front end's moves against the exact posterior of a design with two
# near-duplicate covariates (fixtures/make_duplicates_exact.R: nine
# covariates, x1 and x2 correlated 0.97 sharing one signal, all 512 models
# enumerated).  Flips only, swaps, swaps with pi integrated out instead of
# drawn, a fixed prior of its own per covariate, and the defaults; every inclusion probability within its
# Monte Carlo tolerance (the chains' own standard error, from the posterior
# package's effective sample size, plus the fixture's).  Swaps visit the
# covariates of a scan by default, with flips and swap steps as Metropolis
# moves; visits drawn at random, two swap steps per visit, the heat-bath
# (Gibbs) form of the moves and additions proposed at a rate below 1 are
# checked too.

test_that("every choice of moves meets the exact posterior of the near-duplicate design", {
  ex <- readRDS(test_path("fixtures", "duplicates_exact.rds"))
  reweight <- function(lprior) reweighted_inclusion(ex, lprior)
  bb <- reweighted_inclusion(ex)
  mu_var <- c(0.3, 0.7, 0.5, 0.4, 0.6, 0.5, 0.25, 0.5, 0.5)
  nb <- abs(cor(ex$X)) > 0.3  # x1, x2, x3 neighbours; x4, x5; x6, x7
  cases <- list(
    list(moves = "flips", model_prior = bernoulli(prob = 0.5), latent = "logistic-mixture",
         target = ex$incl),
    list(moves = "swaps", model_prior = bernoulli(prob = 0.5), latent = "logistic-mixture",
         target = ex$incl),
    list(moves = "swaps", model_prior = beta_binomial(1, 1), latent = "polya-gamma", target = bb,
         collapsed = TRUE),
    list(moves = "flips", model_prior = beta_binomial(1, 1), latent = "polya-gamma", target = bb),
    # a fixed prior with its own probability per covariate: the prior odds
    # in the swap weights
    list(moves = "swaps", model_prior = bernoulli(prob = mu_var), latent = "polya-gamma",
         target = reweight(colSums(t(ex$models) * log(mu_var) + t(1 - ex$models) * log(1 - mu_var)))),
    # swaps with the visited covariates drawn at random instead of a scan,
    # and a scan with two swap steps per visit
    list(moves = "swaps", model_prior = bernoulli(prob = mu_var), latent = "polya-gamma",
         target = reweight(colSums(t(ex$models) * log(mu_var) + t(1 - ex$models) * log(1 - mu_var))),
         order = "random"),
    list(moves = "swaps", model_prior = beta_binomial(1, 1), latent = "polya-gamma", target = bb,
         steps = 2L),
    # flips and swap steps as heat-bath updates instead of Metropolis moves
    list(moves = "swaps", model_prior = bernoulli(prob = mu_var), latent = "polya-gamma",
         target = reweight(colSums(t(ex$models) * log(mu_var) + t(1 - ex$models) * log(1 - mu_var))),
         rule = "gibbs"),
    list(moves = "swaps", model_prior = beta_binomial(1, 1), latent = "logistic-mixture", target = bb,
         collapsed = TRUE, rule = "gibbs"),
    # every addition proposed at rate 0.3 from the start: the ratio's
    # correction for the rate is what keeps the law (without it each odds
    # would shrink threefold)
    list(moves = "swaps", model_prior = bernoulli(prob = mu_var), latent = "polya-gamma",
         target = reweight(colSums(t(ex$models) * log(mu_var) + t(1 - ex$models) * log(1 - mu_var))),
         rates = 0.3),
    # the defaults: swaps over a scan, the beta-binomial prior with pi drawn
    list(moves = NULL, model_prior = NULL, latent = NULL, target = bb))
  for (cs in cases) {
    control <- nembral:::engine_control(collapsed_pi = cs$collapsed %||% FALSE,
                                        visit_order = cs$order %||% "scan", swap_steps = cs$steps %||% 1L,
                                        flip_rule = cs$rule %||% "metropolis", flip_rates = cs$rates)
    args <- list(ex$X, ex$y, neighbours = nb,
                 coef_prior = normal(precision = 1, intercept_precision = 1, g = ex$g), niter = 5000, burnin = 500, chains = 4, cores = 2, seed = 99,
                 progress = FALSE, control = control)
    if (!is.null(cs$moves)) args$moves <- cs$moves
    if (!is.null(cs$latent)) args$latent <- cs$latent
    if (!is.null(cs$model_prior)) args$model_prior <- cs$model_prior
    fit <- do.call(logisticVS, args)
    est <- fit$inclusion[colnames(ex$X)]
    mcse <- attr(fit$diagnostics, "mcse")[colnames(ex$X)]
    tol <- 4 * sqrt(mcse^2 + ex$incl_se^2) + 0.005
    info <- sprintf("%s/%s/collapsed %s/%s/%d steps/%s: %s", cs$moves %||% "default",
                    if (is.null(cs$model_prior)) "default" else format(cs$model_prior),
                    format(cs$collapsed %||% FALSE), cs$order %||% "scan", cs$steps %||% 1L,
                    cs$rule %||% "metropolis",
                    paste(sprintf("%s %.3f/%.3f (tol %.3f)", names(est), est, cs$target, tol),
                          collapse = " "))
    expect_true(all(abs(est - cs$target) < tol), info = info)
    expect_true(all(mcse < 0.03), info = info)
    # the averaged conditionals within their own Monte Carlo error, which is
    # below the frequencies' for the covariates in doubt
    rb_se <- fit$inclusion_mcse[colnames(ex$X)]
    expect_true(all(abs(est - cs$target) < 4 * sqrt(rb_se^2 + ex$incl_se^2) + 0.005), info = info)
    mid <- cs$target > 0.05 & cs$target < 0.95
    expect_lt(sum(rb_se[mid]^2), sum(mcse[mid]^2))
  }
})
