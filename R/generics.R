# The generics of R's model objects, and tidy(), glance(), loo(), waic().

# Per model-frame row: the proportion of successes, the number of trials
# and the first Bernoulli row (NA for a row without trials).
frame_response <- function(object) {
  b <- object$binomial
  own <- own_rows(object)
  if (is.null(b)) {
    m <- object$trials %||% rep(1, length(object$y))
    return(list(y = object$y / m, m = m, first = own$first, names = own$names))
  }
  list(y = ifelse(b$trials > 0, b$successes / b$trials, NA_real_), m = b$trials,
       first = own$first, names = own$names)
}

#' Fitted probabilities, residuals and number of observations
#'
#' `fitted()` gives the posterior mean of the success probability of each
#' row of the data (averaged over the kept draws, each with its own model,
#' the offset included), as the sampler accumulated it.  `residuals()`
#' compares it with the observed proportion \eqn{y_i} of successes in
#' \eqn{m_i} trials (1 for a 0/1 response, the trials or the frequency
#' weight otherwise), as [stats::residuals.glm()] does: `"response"`
#' \eqn{y_i - \hat p_i}; `"pearson"` \eqn{(y_i - \hat p_i) \sqrt{m_i / (\hat
#' p_i (1 - \hat p_i))}}; `"deviance"` the signed square root of the
#' binomial deviance contribution.  Rows dropped by `na.action =
#' na.exclude` give `NA`, as do rows with no trials.  `nobs()` is the
#' number of Bernoulli observations the sampler received (for binomial or
#' weighted data, the total number of trials), the observations of
#' [loo()][loo.logisticVS] and [waic()][waic.logisticVS].
#'
#' @param object a fit returned by [logisticVS()].
#' @param type the kind of residual.
#' @param ... ignored.
#' @return A numeric vector with one value per row of the model frame
#'   (`fitted()`, `residuals()`), a whole number (`nobs()`).
#' @examples
#' data(Pima.tr, package = "MASS")
#' fit <- logisticVS(type ~ glu + bmi + age, data = Pima.tr, niter = 200,
#'                   chains = 2, cores = 1, seed = 1, progress = FALSE)
#' head(fitted(fit))
#' head(residuals(fit, "pearson"))
#' nobs(fit)
#' @name fitted.logisticVS
#' @importFrom stats coef confint fitted formula nobs predict residuals vcov
#' @export
fitted.logisticVS <- function(object, ...) {
  r <- frame_response(object)
  out <- object$pointwise$fitted[r$first]
  names(out) <- r$names
  stats::naresid(object$na_action, out)
}

#' @rdname fitted.logisticVS
#' @export
residuals.logisticVS <- function(object, type = c("deviance", "pearson", "response"), ...) {
  type <- match.arg(type)
  r <- frame_response(object)
  p <- object$pointwise$fitted[r$first]
  out <- switch(type,
    response = r$y - p,
    pearson = (r$y - p) * sqrt(r$m / (p * (1 - p))),
    deviance = sign(r$y - p) * sqrt(pmax(stats::binomial()$dev.resids(r$y, p, r$m), 0)))
  names(out) <- r$names
  stats::naresid(object$na_action, out)
}

#' @rdname fitted.logisticVS
#' @export
nobs.logisticVS <- function(object, ...) {
  if (is.null(object$trials)) nrow(object$x) else sum(object$trials)
}

# Kept draws of the model-averaged coefficients (0 when excluded).
averaged_draws <- function(object) {
  as.matrix((object$beta * object$GAM)[object$keep, , drop = FALSE])
}

perc_names <- function(p) paste(format(100 * p, trim = TRUE, scientific = FALSE, digits = 3), "%")

check_level <- function(level) {
  if (length(level) != 1L || !is.numeric(level) || !(level > 0 && level < 1))
    fail_arg("level", "must be a single number between 0 and 1")
  level
}

#' Credible intervals and posterior covariance of the coefficients
#'
#' `confint()` gives the equal-tailed posterior intervals of the
#' model-averaged coefficients (an excluded coefficient counting as 0, so an
#' interval includes 0 whenever the covariate is excluded often enough), or,
#' with `conditional = TRUE`, of the coefficients given inclusion.
#' `vcov()` is the posterior covariance matrix of the model-averaged
#' coefficients.  Both use the draws after burn-in, the chains pooled.
#'
#' @param object a fit returned by [logisticVS()].
#' @param parm the coefficients, by name or position (all by default).
#' @param level probability of the intervals.
#' @param conditional logical: intervals given inclusion (`NA` for a
#'   covariate never included).
#' @param ... ignored.
#' @return `confint()`: a matrix with one row per coefficient and the lower
#'   and upper bounds as columns; `vcov()`: a square matrix named after the
#'   design columns.
#' @examples
#' X <- matrix(rnorm(200), 50, 4)
#' y <- rbinom(50, 1, plogis(X[, 1]))
#' fit <- logisticVS(X, y, niter = 200, chains = 2, cores = 1, seed = 1,
#'                   progress = FALSE)
#' confint(fit)
#' confint(fit, "x1", level = 0.9, conditional = TRUE)
#' vcov(fit)
#' @export
confint.logisticVS <- function(object, parm, level = 0.95, conditional = FALSE, ...) {
  check_level(level)
  conditional <- check_flag(conditional, "conditional")
  j <- seq_along(object$names)
  if (!missing(parm)) {
    j <- if (is.character(parm)) match(parm, object$names) else parm
    if (anyNA(j) || !is.numeric(j) || any(j < 1 | j > length(object$names)))
      fail_arg("parm", "must name coefficients of the fit or give their positions")
  }
  a <- (1 - level) / 2
  out <- t(vapply(j, function(k) {
    b <- if (conditional) conditional_draws(object, k) else
      as.numeric((object$beta * object$GAM)[object$keep, k])
    if (length(b)) quantile(b, c(a, 1 - a), names = FALSE) else c(NA_real_, NA_real_)
  }, numeric(2)))
  dimnames(out) <- list(object$names[j], perc_names(c(a, 1 - a)))
  out
}

#' @rdname confint.logisticVS
#' @export
vcov.logisticVS <- function(object, ...) {
  out <- stats::cov(averaged_draws(object))
  dimnames(out) <- list(object$names, object$names)
  out
}

#' The design and formula of a fit
#'
#' `model.matrix()` returns the design the sampler received (the intercept
#' column first when there is one; for binomial or weighted data, one row per
#' Bernoulli observation); `formula()` the model formula (for a fit from a
#' matrix, `y ~` its covariates).
#'
#' @param object,x a fit returned by [logisticVS()].
#' @param ... ignored.
#' @return A numeric matrix (a sparse `dgCMatrix` for a fit from a sparse
#'   design); a formula.
#' @examples
#' data(Pima.tr, package = "MASS")
#' fit <- logisticVS(type ~ glu + bmi, data = Pima.tr, niter = 50, chains = 1,
#'                   seed = 1, progress = FALSE)
#' head(model.matrix(fit))
#' formula(fit)
#' @name model.matrix.logisticVS
#' @export
model.matrix.logisticVS <- function(object, ...) {
  # the fit keeps the covariates as the sampler read them; the intercept's
  # column is bound here, on request
  x <- object$x
  X <- if (object$intercept) cbind(1, x) else x
  dimnames(X) <- list(rownames(x), object$names)
  X
}

#' @rdname model.matrix.logisticVS
#' @export
formula.logisticVS <- function(x, ...) {
  if (!is.null(x$terms)) return(stats::formula(x$terms))
  cand <- x$names[candidate_columns(x)]
  stats::reformulate(sprintf("`%s`", cand), response = "y", intercept = isTRUE(x$intercept),
                     env = globalenv())
}

#' @importFrom generics tidy
#' @export
generics::tidy

#' @importFrom generics glance
#' @export
generics::glance

#' Tidy summaries of a logisticVS fit
#'
#' `tidy()` gives one row per coefficient: its model-averaged posterior mean
#' and standard deviation (or, with `conditional = TRUE`, those given
#' inclusion), its posterior inclusion probability and, if asked, its
#' credible interval.  `glance()` gives one row for the whole fit: the
#' numbers of observations, candidates, chains and kept draws, the posterior
#' mean model size, WAIC (from the pointwise sums the sampler keeps), the
#' largest R-hat and the smallest bulk effective sample size of the
#' diagnostics.  Both follow the conventions of the \pkg{generics}
#' package (as the \pkg{broom} tools do).
#'
#' @param x a fit returned by [logisticVS()].
#' @param conf.int logical: add the columns `conf.low` and `conf.high`.
#' @param conf.level probability of the intervals.
#' @param conditional logical: summaries given inclusion.
#' @param ... ignored.
#' @return A tibble (a data frame that prints compactly, as the \pkg{broom}
#'   tools return): one row per design column for `tidy()`, one row for
#'   `glance()`.
#' @examples
#' X <- matrix(rnorm(200), 50, 4)
#' y <- rbinom(50, 1, plogis(X[, 1]))
#' fit <- logisticVS(X, y, niter = 200, chains = 2, cores = 1, seed = 1,
#'                   progress = FALSE)
#' tidy(fit, conf.int = TRUE)
#' glance(fit)
#' @name tidy.logisticVS
#' @exportS3Method generics::tidy
tidy.logisticVS <- function(x, conf.int = FALSE, conf.level = 0.95, conditional = FALSE, ...) {
  conf.int <- check_flag(conf.int, "conf.int")
  conditional <- check_flag(conditional, "conditional")
  draws <- lapply(seq_along(x$names), function(j)
    if (conditional) conditional_draws(x, j) else as.numeric((x$beta * x$GAM)[x$keep, j]))
  out <- data.frame(term = x$names,
                    estimate = vapply(draws, function(b) if (length(b)) mean(b) else NA_real_, 0),
                    std.error = vapply(draws, function(b) if (length(b) > 1L) sd(b) else NA_real_, 0),
                    inclusion = unname(column_inclusion(x)), stringsAsFactors = FALSE)
  # over units, each column beside its unit (a factor, an interaction) and
  # the unit's inclusion probability
  if (!is.null(x$units))
    out <- data.frame(term = out$term, unit = c(if (isTRUE(x$intercept)) "(Intercept)",
                                                ifelse(is.na(x$units$of), x$names[seq_along(x$units$of) + x$intercept],
                                                       x$units$labels[x$units$of])),
                      out[-1L], stringsAsFactors = FALSE)
  if (conf.int) {
    ci <- confint.logisticVS(x, level = check_level(conf.level), conditional = conditional)
    out$conf.low <- unname(ci[, 1L])
    out$conf.high <- unname(ci[, 2L])
  }
  rownames(out) <- NULL
  tibble::as_tibble(out)
}

#' @rdname tidy.logisticVS
#' @exportS3Method generics::glance
glance.logisticVS <- function(x, ...) {
  w <- waic_estimates(x)
  d <- x$diagnostics
  tibble::tibble(nobs = nobs.logisticVS(x), covariates = length(candidate_columns(x)),
             chains = max(x$chain), draws = sum(x$keep), mean_size = mean(x$size[x$keep]),
             elpd_waic = w[["elpd_waic"]], p_waic = w[["p_waic"]], waic = w[["waic"]],
             max_rhat = if (length(d$rhat) && any(!is.na(d$rhat))) max(d$rhat, na.rm = TRUE) else NA_real_,
             min_ess_bulk = if (length(d$ess_bulk) && any(!is.na(d$ess_bulk)))
               min(d$ess_bulk, na.rm = TRUE) else NA_real_)
}

# Pointwise WAIC from the sampler's online sums: elpd_waic_i = lppd_i -
# p_waic_i, the latter the posterior variance of the log-likelihood.
waic_pointwise <- function(x) {
  pw <- x$pointwise
  elpd <- pw$lppd - pw$p_waic
  cbind(elpd_waic = elpd, p_waic = pw$p_waic, waic = -2 * elpd)
}

waic_estimates <- function(x) {
  if (is.null(x$pointwise)) return(c(elpd_waic = NA_real_, p_waic = NA_real_, waic = NA_real_))
  colSums(waic_pointwise(x))
}

#' Leave-one-out cross-validation and WAIC of a logisticVS fit
#'
#' Methods for the [loo::loo()] and [loo::waic()] generics of the \pkg{loo}
#' package, on the kept draws (after burn-in, chains pooled) and the
#' Bernoulli observations of the fit.  `loo()` needs the per-draw
#' log-likelihoods, which the fit keeps only when asked (`loglik = TRUE` in
#' [logisticVS()]); it runs Pareto-smoothed importance sampling with the
#' relative efficiencies of the draws computed chain by chain
#' ([loo::relative_eff()]).  `waic()` uses those log-likelihoods when the fit
#' has them, and otherwise the pointwise sums the sampler always keeps (the
#' log pointwise predictive density and the posterior variance of each
#' observation's log-likelihood), which give the same result.
#'
#' @param x a fit returned by [logisticVS()].
#' @param ... further arguments of [loo::loo()] (for `loo()`).
#' @param r_eff relative efficiencies of the draws of each observation;
#'   `NULL` computes them.
#' @return An object of class `"psis_loo"` or `"waic"` of the \pkg{loo}
#'   package, which prints as such and goes into [loo::loo_compare()].
#' @seealso [log_lik()][posterior_predict.logisticVS] computes the same
#'   log-likelihoods from the draws, also for new data.
#' @references
#' Vehtari, A., Gelman, A. and Gabry, J. (2017). Practical Bayesian model
#' evaluation using leave-one-out cross-validation and WAIC. *Statistics
#' and Computing* 27(5), 1413--1432. \doi{10.1007/s11222-016-9696-4}
#'
#' Watanabe, S. (2010). Asymptotic equivalence of Bayes cross validation
#' and widely applicable information criterion in singular learning
#' theory. *Journal of Machine Learning Research* 11, 3571--3594.
#' @examples
#' if (requireNamespace("loo", quietly = TRUE)) {
#'   data(Pima.tr, package = "MASS")
#'   fit <- logisticVS(type ~ glu + bmi + ped + age, data = Pima.tr, niter = 300,
#'                     chains = 2, cores = 1, seed = 1, loglik = TRUE,
#'                     progress = FALSE)
#'   loo::loo(fit)
#'   loo::waic(fit)
#' }
#' @name loo.logisticVS
#' @exportS3Method loo::loo
loo.logisticVS <- function(x, ..., r_eff = NULL) {
  need("loo")
  if (is.null(x$loglik))
    stop("loo() needs the per-draw log-likelihoods of the observations, which this fit did not keep: refit with `loglik = TRUE` (waic() works without them)",
         call. = FALSE)
  ll <- x$loglik[x$keep, , drop = FALSE]
  if (is.null(r_eff))
    r_eff <- loo::relative_eff(exp(ll), chain_id = x$chain[x$keep])
  loo::loo(ll, r_eff = r_eff, ...)
}

#' @rdname loo.logisticVS
#' @exportS3Method loo::waic
waic.logisticVS <- function(x, ...) {
  need("loo")
  if (!is.null(x$loglik)) return(loo::waic(x$loglik[x$keep, , drop = FALSE]))
  if (is.null(x$pointwise)) stop("the fit has no kept draws", call. = FALSE)
  pw <- waic_pointwise(x)
  n <- nrow(pw)
  est <- cbind(Estimate = colSums(pw), SE = sqrt(n * apply(pw, 2, stats::var)))
  rownames(est) <- colnames(pw)
  out <- list(estimates = est, pointwise = pw)
  out <- c(out, stats::setNames(as.list(est),
                                c("elpd_waic", "p_waic", "waic", "se_elpd_waic", "se_p_waic", "se_waic")))
  structure(out, dims = c(x$pointwise$kept, n), class = c("waic", "loo"))
}

# ---- Posterior draws of predictions, as rstanarm and brms give them ----

#' @importFrom rstantools posterior_predict
#' @export
rstantools::posterior_predict

#' @importFrom rstantools posterior_epred
#' @export
rstantools::posterior_epred

#' @importFrom rstantools posterior_linpred
#' @export
rstantools::posterior_linpred

#' @importFrom rstantools log_lik
#' @export
rstantools::log_lik

# Which kept draws to use: all of them, or `draws` of them at random, in
# their order (the chains one after the other).
chosen_draws <- function(object, draws) {
  S <- sum(object$keep)
  if (is.null(draws)) return(seq_len(S))
  draws <- check_count(draws, "draws")
  if (draws > S) fail_arg("draws", sprintf("must be at most %d, the number of kept draws", S))
  sort(sample.int(S, draws))
}

# The model-averaged coefficients of the kept draws `idx` (a sparse matrix,
# draws by design columns, excluded coefficients 0).
coefficient_draws <- function(object, idx) {
  (object$beta * object$GAM)[which(object$keep)[idx], , drop = FALSE]
}

# Per-draw linear predictors of the rows `rows` (from prediction_rows()):
# draws by rows, NA in the columns of incomplete rows.
eta_draws <- function(object, rows, idx) {
  force(idx)
  B <- coefficient_draws(object, idx)
  eta <- as.matrix(B %*% Matrix::t(rows$X))
  if (ncol(eta)) eta <- eta + rep(rows$offset, each = nrow(eta))
  out <- matrix(NA_real_, length(idx), length(rows$ok))
  out[, rows$ok] <- eta
  out
}

# A draws-by-rows matrix with the rows' names, padded by na.exclude.
draws_by_rows <- function(m, rows) {
  colnames(m) <- rows$names
  if (inherits(rows$omitted, "exclude")) m <- t(stats::napredict(rows$omitted, t(m)))
  m
}

# The response of a formula fit evaluated in new data, as successes `s` in
# `m` trials per row (the weights of the fit's `weights =` expression
# evaluated there too), or NULL when newdata does not hold it.
newdata_counts <- function(object, newdata) {
  if (is.null(object$terms) || !is.list(newdata)) return(NULL)
  env <- environment(object$terms) %||% parent.frame()
  y <- tryCatch(eval(stats::formula(object$terms)[[2L]], newdata, env), error = function(e) NULL)
  if (is.null(y)) return(NULL)
  w <- if (!is.null(object$call$weights))
    tryCatch(eval(object$call$weights, newdata, env), error = function(e)
      fail_arg("newdata", sprintf("cannot give the weights of the fit: %s", conditionMessage(e))))
  if (is.matrix(y) && ncol(y) == 2L) {
    s <- y[, 1L]
    m <- y[, 1L] + y[, 2L]
  } else {
    if (is.matrix(y)) y <- y[, 1L]
    if (is.factor(y)) y <- as.numeric(as.integer(y) == 2L)
    s <- as.numeric(y)
    m <- rep(1, length(s))
  }
  if (!is.null(w)) { s <- s * w; m <- m * w }
  list(s = unname(s), m = unname(m))
}

# Successes and trials of the rows of new data, aligned with the rows that
# prediction_rows() kept (the rows dropped by na.action left out): `y` and
# `trials` as given, else the response of a formula fit in newdata, else
# one trial a row.  `need_y`: the successes are needed (log_lik()).
newdata_response <- function(object, newdata, rows, y = NULL, trials = NULL, need_y = FALSE) {
  n <- length(rows$ok) + length(if (inherits(rows$omitted, "omit")) rows$omitted)
  from_data <- if ((need_y && is.null(y)) || is.null(trials)) newdata_counts(object, newdata)
  if (!is.null(from_data) && length(from_data$s) != n) from_data <- NULL
  per_row <- function(v, arg) {
    if (!is.numeric(v) || !(length(v) %in% c(1L, n)))
      fail_arg(arg, sprintf("must be numeric, one value or one per row of newdata (%d)", n))
    rep_len(as.double(v), n)
  }
  m <- if (!is.null(trials)) per_row(trials, "trials") else if (!is.null(from_data)) from_data$m else rep(1, n)
  if (any(m < 0 | m != round(m), na.rm = TRUE))
    fail_arg("trials", "must be non-negative whole numbers")
  s <- if (!is.null(y)) per_row(if (is.logical(y)) as.numeric(y) else y, "y") else if (need_y) from_data$s
  if (need_y && is.null(s))
    fail_arg(if (is.null(object$terms)) "y" else "newdata",
             if (is.null(object$terms)) "must give the responses of the rows of newdata (successes, with `trials`)"
             else "must hold the response of the formula (and its weights) for the log-likelihood")
  if (!is.null(s) && any(s < 0 | s > m | s != round(s), na.rm = TRUE))
    fail_arg(if (is.null(y)) "newdata" else "y", "must give whole numbers of successes from 0 to the trials of each row")
  drop <- if (inherits(rows$omitted, c("omit", "exclude"))) rows$omitted else integer(0)
  if (length(drop)) { m <- m[-drop]; if (!is.null(s)) s <- s[-drop] }
  list(s = s, m = m)
}

# Log-likelihood of s successes in m trials at linear predictor eta: that
# of the Bernoulli observations, without the binomial coefficient (as the
# sampler records it).
binomial_loglik <- function(s, m, eta) s * plogis(eta, log.p = TRUE) + (m - s) * plogis(-eta, log.p = TRUE)

#' Posterior draws of the linear predictor, the probability and new responses
#'
#' Methods for the generics of the \pkg{rstantools} package (re-exported
#' here), as \pkg{rstanarm} and \pkg{brms} define them: each returns a
#' matrix with one row per posterior draw and one column per row of
#' `newdata` (or of the data of the fit).  The draws are the kept draws
#' after burn-in, the chains one after the other, each with its own model
#' (Bayesian model averaging, excluded coefficients 0), or `draws` of them
#' chosen at random.  The rows, the offset and the handling of missing
#' values are those of [predict()][predict.logisticVS]: `colMeans()` of
#' `posterior_epred()` is `predict(object, newdata)`, and
#' `posterior_linpred()` is its draws on the logit scale.
#'
#' * `posterior_linpred()`: the linear predictor \eqn{\eta = x'\beta +
#'   \mathrm{offset}} (with `transform = TRUE`, the probability).
#' * `posterior_epred()`: the success probability \eqn{1 / (1 +
#'   \exp(-\eta))}, the expected proportion of successes of a row
#'   (multiply by its trials for the expected count).
#' * `posterior_predict()`: draws of the response from the posterior
#'   predictive distribution: for each draw, the number of successes of
#'   each row, binomial in its trials with the draw's probability (0/1 for
#'   a Bernoulli row).  The trials are those of the fit's rows without
#'   `newdata`; with `newdata`, `trials`, else the response of a formula
#'   fit evaluated in `newdata` (the trials of `cbind(successes, failures)`
#'   or the `weights` of the fit), else one per row.
#' * `log_lik()`: the pointwise log-likelihood \eqn{s_i \log p_i + (m_i -
#'   s_i) \log(1 - p_i)} of the \eqn{s_i} successes in \eqn{m_i} trials of
#'   each observation (that of its Bernoulli observations: no binomial
#'   coefficient, as the sampler records it), the input of [loo::loo()]
#'   and [loo::waic()].  Without `newdata` the observations are those the
#'   sampler received, the observations of [nobs()][nobs.logisticVS],
#'   [loo()][loo.logisticVS] and `fit$loglik` (with `loglik = TRUE`, which
#'   holds the same values for every recorded draw); with `newdata`, its
#'   rows, the responses from it (a formula fit) or from `y` and `trials`
#'   (a fit from a matrix).
#'
#' @param object a fit returned by [logisticVS()].
#' @param newdata new data, as for [predict()][predict.logisticVS]; `NULL`
#'   for the data of the fit.
#' @param draws number of posterior draws (rows of the result), chosen at
#'   random among the kept draws without replacement (R's random number
#'   generator); `NULL` for all of them.
#' @param offset the offset of each row of `newdata`, as for `predict()`.
#' @param transform logical: return the probabilities instead of the linear
#'   predictor.
#' @param trials numbers of trials of the rows of `newdata` (one number or
#'   one per row).
#' @param y for `log_lik()` on new data of a fit from a matrix: the
#'   successes of each row of `newdata` (0/1 with one trial).
#' @param seed `NULL` or a number given to [set.seed()] before the draws
#'   (the generator's state is restored afterwards), as in
#'   [stats::simulate()].
#' @param na.action what to do with rows of `newdata` with missing values,
#'   as for `predict()`: [stats::na.pass()] (the default) gives `NA`
#'   columns, [stats::na.omit()] drops them, [stats::na.exclude()] pads the
#'   result with `NA` columns.
#' @param ... not used; an argument the method does not have is an error.
#' @return A numeric matrix, draws by rows (observations), its columns named
#'   after the rows; `posterior_predict()` gives whole numbers.
#' @seealso [predict.logisticVS()], [simulate.logisticVS()],
#'   [logLik.logisticVS()], [loo.logisticVS()].
#' @references Gelman, A., Hill, J. and Vehtari, A. (2020). *Regression and
#'   Other Stories*. Cambridge University Press (chapter 9: the linear
#'   predictor, its expected value and predictive draws).
#' @examples
#' data(Pima.tr, Pima.te, package = "MASS")
#' fit <- logisticVS(type ~ glu + bmi + ped + age, data = Pima.tr, niter = 300,
#'                   chains = 2, cores = 1, seed = 1, progress = FALSE)
#' ep <- posterior_epred(fit, newdata = Pima.te[1:5, ])
#' dim(ep)
#' all.equal(colMeans(ep), predict(fit, newdata = Pima.te[1:5, ]))
#' yrep <- posterior_predict(fit, draws = 100, seed = 1)
#' mean(rowMeans(yrep))  # the share of successes in replicated data
#' if (requireNamespace("loo", quietly = TRUE))
#'   loo::loo(log_lik(fit), r_eff = loo::relative_eff(exp(log_lik(fit)),
#'                                                    chain_id = fit$chain[fit$keep]))
#' @name posterior_predict.logisticVS
#' @export
posterior_linpred.logisticVS <- function(object, transform = FALSE, newdata = NULL, draws = NULL,
                                         offset = NULL, na.action = stats::na.pass, ...) {
  refuse_unknown(...names() %||% rep("", ...length()),
                 setdiff(names(formals(posterior_linpred.logisticVS)), "..."), "posterior_linpred")
  transform <- check_flag(transform, "transform")
  rows <- prediction_rows(object, newdata, offset, na.action)
  idx <- chosen_draws(object, draws)
  eta <- eta_draws(object, rows, idx)
  if (transform) eta[] <- plogis(eta)
  draws_by_rows(eta, rows)
}

#' @rdname posterior_predict.logisticVS
#' @export
posterior_epred.logisticVS <- function(object, newdata = NULL, draws = NULL, offset = NULL,
                                       na.action = stats::na.pass, ...) {
  refuse_unknown(...names() %||% rep("", ...length()),
                 setdiff(names(formals(posterior_epred.logisticVS)), "..."), "posterior_epred")
  rows <- prediction_rows(object, newdata, offset, na.action)
  idx <- chosen_draws(object, draws)
  p <- eta_draws(object, rows, idx)
  p[] <- plogis(p)
  draws_by_rows(p, rows)
}

# Saves the generator's state and seeds it as stats::simulate() does;
# returns the value of the "seed" attribute and the state to restore.
seed_generator <- function(seed) {
  if (!exists(".Random.seed", envir = globalenv(), inherits = FALSE)) stats::runif(1)
  if (is.null(seed)) return(list(attr = get(".Random.seed", envir = globalenv()), restore = NULL))
  old <- get(".Random.seed", envir = globalenv())
  set.seed(seed)
  list(attr = structure(seed, kind = as.list(RNGkind())), restore = old)
}

# Draws of the successes of the rows in their trials `m`, one row per
# kept draw of `idx`: NA where the row is incomplete or has no trials known.
response_draws <- function(object, rows, m, idx) {
  p <- eta_draws(object, rows, idx)
  p[] <- plogis(p)
  y <- matrix(NA_real_, nrow(p), ncol(p))
  mm <- matrix(m, nrow(p), ncol(p), byrow = TRUE)
  ok <- !is.na(p) & !is.na(mm)
  y[ok] <- stats::rbinom(sum(ok), mm[ok], p[ok])
  y
}

# The rows and their trials for posterior_predict() and simulate().
predictive_rows <- function(object, newdata, offset, trials, na.action) {
  rows <- prediction_rows(object, newdata, offset, na.action)
  if (is.null(newdata)) {
    if (!is.null(trials)) fail_arg("trials", "is only used with newdata (the fit has its own)")
    return(list(rows = rows, m = frame_response(object)$m))
  }
  r <- newdata_response(object, newdata, rows, trials = trials)
  list(rows = rows, m = r$m)
}

#' @rdname posterior_predict.logisticVS
#' @export
posterior_predict.logisticVS <- function(object, newdata = NULL, draws = NULL, offset = NULL,
                                         trials = NULL, seed = NULL, na.action = stats::na.pass, ...) {
  refuse_unknown(...names() %||% rep("", ...length()),
                 setdiff(names(formals(posterior_predict.logisticVS)), "..."), "posterior_predict")
  pr <- predictive_rows(object, newdata, offset, trials, na.action)
  sg <- seed_generator(seed)
  if (!is.null(sg$restore)) on.exit(assign(".Random.seed", sg$restore, envir = globalenv()), add = TRUE)
  idx <- chosen_draws(object, draws)
  y <- response_draws(object, pr$rows, pr$m, idx)
  draws_by_rows(y, pr$rows)
}

#' @rdname posterior_predict.logisticVS
#' @export
log_lik.logisticVS <- function(object, newdata = NULL, draws = NULL, offset = NULL, y = NULL,
                               trials = NULL, na.action = stats::na.pass, ...) {
  refuse_unknown(...names() %||% rep("", ...length()),
                 setdiff(names(formals(log_lik.logisticVS)), "..."), "log_lik")
  idx <- chosen_draws(object, draws)
  if (is.null(newdata)) {
    for (a in c("offset", "y", "trials"))
      if (!is.null(get(a))) fail_arg(a, "is only used with newdata")
    # the observations as the sampler received them
    X <- model.matrix(object)
    off <- if (is.null(object$settings$offset)) numeric(nrow(X)) else object$settings$offset
    rows <- list(X = X, offset = off, ok = rep(TRUE, nrow(X)), omitted = NULL,
                 names = rownames(object$x))
    s <- object$y
    m <- object$trials %||% rep(1, nrow(X))
  } else {
    rows <- prediction_rows(object, newdata, offset, na.action)
    r <- newdata_response(object, newdata, rows, y, trials, need_y = TRUE)
    s <- r$s
    m <- r$m
  }
  eta <- eta_draws(object, rows, idx)
  ll <- binomial_loglik(rep(s, each = nrow(eta)), rep(m, each = nrow(eta)), eta)
  draws_by_rows(matrix(ll, nrow(eta)), rows)
}

#' Simulate responses from the posterior predictive distribution
#'
#' Draws `nsim` replicates of the response of the rows of the data (or of
#' `newdata`), as [stats::simulate()] does for a fitted model, each from the
#' posterior predictive distribution: a kept draw of the coefficients
#' (with its model) chosen at random, then the number of successes of each
#' row, binomial in its trials with that draw's probability.  The draws are
#' chosen without replacement while `nsim` is at most the number of kept
#' draws, with replacement beyond.  [posterior_predict()] gives the same
#' draws as a draws-by-rows matrix.
#'
#' @param object a fit returned by [logisticVS()].
#' @param nsim number of replicates.
#' @param seed `NULL` or a number for [set.seed()]; the generator's state is
#'   restored afterwards, as in [stats::simulate()].
#' @param newdata new data, as for [predict()][predict.logisticVS]; `NULL`
#'   for the data of the fit, one row per row of its model frame.
#' @param offset,trials,na.action as for [posterior_predict()].
#' @param ... not used; an argument the method does not have is an error.
#' @return A data frame with one column per replicate (`sim_1`, `sim_2`,
#'   ...) holding the numbers of successes (0/1 for a 0/1 response) and one
#'   row per row of the data, with the attribute `"seed"` as
#'   [stats::simulate()] sets it.
#' @examples
#' data(Pima.tr, package = "MASS")
#' fit <- logisticVS(type ~ glu + bmi, data = Pima.tr, niter = 200, chains = 1,
#'                   seed = 1, progress = FALSE)
#' sims <- simulate(fit, nsim = 50, seed = 2)
#' summary(colMeans(sims))  # replicated shares of diabetics
#' mean(Pima.tr$type == "Yes")
#' @export
simulate.logisticVS <- function(object, nsim = 1, seed = NULL, newdata = NULL, offset = NULL,
                                trials = NULL, na.action = stats::na.pass, ...) {
  refuse_unknown(...names() %||% rep("", ...length()),
                 setdiff(names(formals(simulate.logisticVS)), "..."), "simulate")
  nsim <- check_count(nsim, "nsim")
  pr <- predictive_rows(object, newdata, offset, trials, na.action)
  sg <- seed_generator(seed)
  if (!is.null(sg$restore)) on.exit(assign(".Random.seed", sg$restore, envir = globalenv()), add = TRUE)
  S <- sum(object$keep)
  idx <- sample.int(S, nsim, replace = nsim > S)
  y <- draws_by_rows(response_draws(object, pr$rows, pr$m, idx), pr$rows)
  out <- as.data.frame(t(y))
  names(out) <- paste0("sim_", seq_len(nsim))
  rn <- colnames(y)
  if (!is.null(rn) && !anyDuplicated(rn)) rownames(out) <- rn
  attr(out, "seed") <- sg$attr
  out
}

#' The log-likelihood of a fit at the posterior mean of its linear predictor
#'
#' The log-likelihood of the observations of the fit (those of
#' [nobs()][nobs.logisticVS] and [log_lik()]) at the posterior mean of each
#' observation's linear predictor \eqn{\bar\eta_i} (the kept draws pooled,
#' each with its own model): the plug-in value of the deviance information
#' criterion, \eqn{D(\bar\theta) = -2 \log p(y | \bar\eta)}.  Its `"df"` is the posterior
#' mean number of coefficients (the intercept and the covariates of each
#' draw's model), a rough count of the parameters for [AIC()] and
#' [BIC()]; [loo()][loo.logisticVS] and [waic()][waic.logisticVS] are the
#' measures of fit that account for the model uncertainty.
#'
#' @param object a fit returned by [logisticVS()].
#' @param ... ignored.
#' @return An object of class `"logLik"` with attributes `df` and `nobs`.
#' @references Spiegelhalter, D. J., Best, N. G., Carlin, B. P. and van der
#'   Linde, A. (2002). Bayesian measures of model complexity and fit.
#'   *Journal of the Royal Statistical Society B* 64, 583-639.
#' @examples
#' X <- matrix(rnorm(200), 50, 4)
#' y <- rbinom(50, 1, plogis(X[, 1]))
#' fit <- logisticVS(X, y, niter = 200, chains = 1, seed = 1, progress = FALSE)
#' logLik(fit)
#' @importFrom stats logLik simulate
#' @export
logLik.logisticVS <- function(object, ...) {
  X <- model.matrix(object)
  off <- if (is.null(object$settings$offset)) 0 else object$settings$offset
  B <- coefficient_draws(object, seq_len(sum(object$keep)))
  eta <- as.vector(X %*% Matrix::colMeans(B)) + off
  m <- object$trials %||% rep(1, nrow(X))
  structure(sum(binomial_loglik(object$y, m, eta)),
            df = mean(object$size[object$keep]) + as.integer(isTRUE(object$intercept)),
            nobs = nobs.logisticVS(object), class = "logLik")
}
