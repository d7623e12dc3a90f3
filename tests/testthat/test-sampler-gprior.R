# The g-prior of g_prior() is one model under either latent scheme: the
# chains of both meet the exact posterior of four designs (one with an
# offset, one with case weights) enumerated under the null-information
# prior (fixtures/make_gprior_exact.R).

# Inclusion probabilities of the enumeration under a beta-binomial(1, 1) or
# independent prior, with the covariates of `include` in every model.
exact_inclusion <- function(ex, model_prior = c("beta-binomial", "half"), include = character(0)) {
  model_prior <- match.arg(model_prior)
  M <- ex$models
  keep <- rowSums(M[, include, drop = FALSE]) == length(include)
  free <- setdiff(colnames(M), include)
  D <- rowSums(M[keep, free, drop = FALSE])
  q <- length(free)
  lw <- ex$logml[keep] + if (model_prior == "beta-binomial") lbeta(1 + D, 1 + q - D) else 0
  w <- exp(lw - max(lw))
  colSums(M[keep, , drop = FALSE] * w) / sum(w)
}

# Each covariate's inclusion frequency over the kept draws and its Monte
# Carlo standard error from the chains.
inclusion_mcse <- function(fit, names) {
  vapply(names, function(nm) {
    g <- as.numeric(fit$GAM[fit$keep, nm])
    posterior::mcse_mean(matrix(g, ncol = length(unique(fit$chain))))
  }, numeric(1))
}

test_that("g_prior() gives the exact posterior under either latent scheme", {
  fx <- readRDS(test_path("fixtures", "gprior_exact.rds"))
  cases <- list(
    list(data = "birthwt", model_prior = beta_binomial(1, 1), exact = "beta-binomial"),
    list(data = "pima", model_prior = bernoulli(prob = 0.5), exact = "half"),
    list(data = "birthwt", model_prior = beta_binomial(1, 1), exact = "beta-binomial", include = "ptd"),
    list(data = "birthwt_offset", model_prior = beta_binomial(1, 1), exact = "beta-binomial"),
    list(data = "pima_weights", model_prior = bernoulli(prob = 0.5), exact = "half"))
  for (cs in cases) for (latent in c("polya-gamma", "logistic-mixture")) {
    ex <- fx[[cs$data]]
    target <- exact_inclusion(ex, cs$exact, cs$include %||% character(0))
    run <- list(model_prior = cs$model_prior, coef_prior = g_prior(g = ex$g), include = cs$include,
                latent = latent, niter = 5000, burnin = 500, chains = 4, cores = 2, seed = 7,
                progress = FALSE)
    fit <- if (is.null(ex$weights)) {
      do.call(logisticVS, c(list(ex$X, ex$y, offset = ex$offset), run))
    } else {
      # whole-number weights of 0/1 responses: the rows' trials, through
      # the formula (Bernoulli rows under the logistic-mixture scheme)
      d <- data.frame(y = ex$y, ex$X, w = ex$weights)
      do.call(logisticVS, c(list(y ~ . - w, data = d, weights = d$w), run))
    }
    free <- setdiff(colnames(ex$X), cs$include)
    est <- fit$inclusion[free]
    # a covariate in (nearly) every draw has no Monte Carlo error to speak of
    se <- inclusion_mcse(fit, free)
    z <- (est - target[free]) / pmax(ifelse(is.na(se), 0, se), 1e-3)
    info <- sprintf("%s, %s, %s: %s", cs$data, format(cs$model_prior), latent,
                    paste(sprintf("%s %.3f/%.3f", free, est, target[free]), collapse = " "))
    expect_true(all(abs(z) <= 4), info = info)
    # the averaged conditionals within their own (smaller) Monte Carlo error
    z_rb <- (est - target[free]) / pmax(fit$inclusion_mcse[free], 1e-3)
    expect_true(all(abs(z_rb) <= 4), info = paste(info, paste(sprintf("%.2f", z_rb), collapse = " ")))
    expect_identical(unname(fit$inclusion[c("(Intercept)", cs$include)]), rep(1, 1 + length(cs$include)))
  }
})
