# print, summary, coef, predict and plot methods of the fit.

# Kept draws of covariate j given inclusion.
conditional_draws <- function(fit, j) {
  k <- fit$keep
  inc <- fit$GAM[k, j] == 1
  as.numeric(fit$beta[k, j])[inc]
}

# The fit's column names as the results show them: a set of columns equal
# up to scale, kept as one covariate, as "a = b".
unit_names <- function(fit) {
  nm <- fit$names
  if (length(fit$merged)) {
    at <- match(names(fit$merged), nm)
    nm[at] <- merged_labels(fit$merged)
  }
  nm
}

# The Monte Carlo standard errors of fit$inclusion: those of the averaged
# conditionals where the fit has them, else those of the frequencies.
inclusion_se <- function(fit) fit$inclusion_mcse %||% attr(fit$diagnostics, "mcse")

# Ranking table: inclusion probability (the averaged conditionals, with
# their Monte Carlo error, and the frequency of inclusion beside them) and
# the coefficient given inclusion.
inclusion_table <- function(fit, level = 0.95) {
  a <- (1 - level) / 2
  rows <- lapply(seq_along(fit$names), function(j) {
    b <- conditional_draws(fit, j)
    if (length(b)) c(mean = mean(b), sd = if (length(b) > 1L) sd(b) else NA_real_,
                     quantile(b, c(a, 1 - a), names = FALSE))
    else c(NA_real_, NA_real_, NA_real_, NA_real_)
  })
  mc <- unit_to_columns(fit, inclusion_se(fit), 0)
  tab <- data.frame(inclusion = unname(column_inclusion(fit)),
                    mcse = if (length(mc)) unname(mc) else NA_real_,
                    frequency = unname(unit_to_columns(fit, fit$inclusion_freq, 1) %||% column_inclusion(fit)),
                    do.call(rbind, rows),
                    row.names = unit_names(fit))
  names(tab) <- c("inclusion", "mcse", "frequency", "mean", "sd",
                  sprintf("%g%%", 100 * a), sprintf("%g%%", 100 * (1 - a)))
  if (!is.null(fit$units)) return(unit_rows(fit, tab, fit$names))
  tab[order(-tab$inclusion, seq_len(nrow(tab))), , drop = FALSE]
}

#' Print and summarise a logisticVS fit
#'
#' `print()` shows the run and the covariates ranked by their posterior
#' inclusion probability.  `summary()` adds, for each covariate, the
#' posterior mean, standard deviation and credible interval of its
#' coefficient given that it is included, the most visited models (with
#' their posterior odds and Bayes factors against the first, see [model_table()]) and the convergence
#' diagnostics of the log-probability, the model size and the uncertain
#' covariates (the rank-normalised split R-hat and the bulk and tail
#' effective sample sizes of `fit$diagnostics`; Vehtari et al., 2021).
#' All use the draws after burn-in, the chains pooled.  Printed, a summary
#' fits on a screen whatever the number of covariates: the `top` covariates
#' (10 by default) and how many more there are, the diagnostics of the
#' log-probability, the model size and the six other quantities furthest
#' from convergence, and how many more; models too long for a line, as
#' those of many covariates, as the first model's covariates (at most three
#' lines of them) and the others' differences from it (see [model_table()]);
#' no line is wider than the console.  `summary(fit, top = Inf)` prints
#' every covariate, and the summary object holds every table in full.
#'
#' @param x,object a fit returned by [logisticVS()].
#' @param level probability of the credible intervals.
#' @param nmodels number of models listed.
#' @param digits digits to print.
#' @param top number of covariates printed, besides the intercept (`Inf` for
#'   all); `summary()` keeps its `top` for printing.
#' @param ... ignored.
#' @return `print()` returns `x` invisibly; `summary()` an object of class
#'   `"summary.logisticVS"`: a list with `coefficients` (the ranked table),
#'   `models` (from [model_table()]), `diagnostics` and a description of the
#'   run.
#' @references
#' Vehtari, A., Gelman, A., Simpson, D., Carpenter, B. and \enc{Bürkner}{Buerkner}, P.-C.
#' (2021). Rank-normalization, folding, and localization: an improved
#' R-hat for assessing convergence of MCMC. *Bayesian Analysis* 16(2),
#' 667--718. \doi{10.1214/20-BA1221}
#' @examples
#' data(birthwt, package = "MASS")
#' X <- scale(as.matrix(birthwt[, c("age", "lwt", "smoke", "ptl", "ht", "ui", "ftv")]))
#' fit <- logisticVS(X, birthwt$low, niter = 2000, seed = 3, progress = FALSE)
#' print(fit)
#' s <- summary(fit, level = 0.9)
#' s$coefficients
#' @export
print.logisticVS <- function(x, digits = 3, top = 10L, ...) {
  top <- if (identical(top, Inf)) .Machine$integer.max else check_count(top, "top")
  cat("Bayesian variable selection for logistic regression (nembral)\n")
  if (!is.null(x$call)) cat("Call: ", paste(deparse(x$call), collapse = "\n"), "\n", sep = "")
  describe_run(x)
  tab <- inclusion_table(x)
  if (!is.null(x$units)) {  # one row per unit
    tab <- tab[!duplicated(tab$unit), , drop = FALSE]
    rownames(tab) <- tab$unit
  }
  cand <- if (x$intercept) rownames(tab) != "(Intercept)" else rep(TRUE, nrow(tab))
  shown <- head(tab[cand, "inclusion", drop = FALSE], top)
  cat("\nPosterior inclusion probabilities:\n")
  print(round(shown, digits))
  if (sum(cand) > top)
    cat(sprintf("... and %d more covariate%s (print(fit, top = Inf) shows all)\n", sum(cand) - top,
                if (sum(cand) - top > 1L) "s" else ""))
  warn_convergence(x)
  invisible(x)
}

describe_run <- function(x) {
  s <- x$settings
  cat(sprintf("%d %s, %d candidate covariates%s%s\n", nrow(x$x),
              if (is.null(x$trials)) "observations" else "rows", length(x$names) - x$intercept,
              if (!is.null(x$units)) sprintf(" in %d units (%s heredity)", length(x$units$labels),
                                             x$units$heredity) else "",
              if (x$intercept) " and an intercept" else ""))
  if (!is.null(x$trials))
    cat(sprintf("(binomial or weighted rows with their trials, %.0f in all)\n", sum(x$trials)))
  else if (!is.null(x$binomial))
    cat(sprintf("(Bernoulli rows from %d rows of binomial or weighted data)\n",
                length(x$binomial$trials)))
  cat(sprintf("%d chain%s of %d iterations (burn-in %d, thin %d): %d draws kept; seed %d\n",
              s$chains, if (s$chains > 1L) "s" else "", s$niter, s$burnin, s$thin,
              sum(x$keep), x$seed))
  if (!is.null(s$budget)) cat_wrapped(describe_budget(s$budget))
  # a beta-binomial prior's b set from the number of candidates
  b_set <- if (identical(s$priors$model$family, "beta-binomial") && is.null(s$priors$model$b) &&
               !is.null(s$b_pi)) sprintf(" (b = %.4g from the candidates)", s$b_pi) else ""
  cat_wrapped(sprintf("model prior: %s%s%s", format(s$priors$model), b_set,
                      if (length(s$include)) sprintf(", with %s in every model",
                                                     paste(s$include, collapse = ", ")) else ""))
  cat_wrapped(sprintf("coefficient prior: %s", format(s$priors$coef)))
  cat(sprintf("latent scheme: %s, %d visit%s per iteration\n", s$latent %||% "logistic-mixture",
              s$visits %||% 1L, if (identical(s$visits, 1L)) "" else "s"))
  # the sampler's settings that differ from the defaults
  changed <- if (!is.null(s$control)) changed_settings(s$control)
  if (length(changed)) cat_wrapped(sprintf("control: %s", paste(changed, collapse = ", ")))
  if (!is.null(x$na_action) && length(x$na_action))
    cat(sprintf("%d observation%s deleted due to missingness\n", length(x$na_action),
                if (length(x$na_action) > 1L) "s" else ""))
  if (sum(x$singular) > 0)
    cat(sprintf("%g proposal%s rejected: the model's precision was not positive definite\n",
                sum(x$singular), if (sum(x$singular) > 1) "s" else ""))
}

#' @rdname print.logisticVS
#' @export
summary.logisticVS <- function(object, level = 0.95, nmodels = 5L, top = 10L, ...) {
  if (length(level) != 1L || !is.numeric(level) || !(level > 0 && level < 1))
    fail_arg("level", "must be a single number between 0 and 1")
  nmodels <- check_count(nmodels, "nmodels")
  top <- if (identical(top, Inf)) Inf else check_count(top, "top")
  structure(list(fit = object, coefficients = inclusion_table(object, level),
                 models = model_table(object, nmodels),
                 diagnostics = object$diagnostics, level = level, top = top),
            class = "summary.logisticVS")
}

# A sentence printed in lines no wider than the console.
cat_wrapped <- function(text, width = getOption("width", 80L))
  cat(strwrap(text, width = max(40L, width - 1L), exdent = 2L), sep = "\n")

# Numbers as text for a printed table: `digits` significant digits in fixed
# notation (never scientific), or `decimals` places; NA as "".
format_num <- function(v, digits = 3L, decimals = NULL) {
  out <- if (!is.null(decimals)) formatC(v, format = "f", digits = decimals) else
    sub("\\.$", "", formatC(signif(v, digits), format = "fg", digits = digits, flag = "#"))
  out[is.na(v)] <- ""
  trimws(out)
}

#' @rdname print.logisticVS
#' @export
print.summary.logisticVS <- function(x, digits = 3, top = x$top, ...) {
  top <- if (is.null(top) || identical(top, Inf)) Inf else check_count(top, "top")
  fit <- x$fit
  cat("Bayesian variable selection for logistic regression (nembral)\n")
  describe_run(fit)
  cat(sprintf("\nCovariates by inclusion probability (coefficient given inclusion, %g%% interval):\n",
              100 * x$level))
  tab <- x$coefficients
  cand <- if (isTRUE(fit$intercept)) rownames(tab) != "(Intercept)" else rep(TRUE, nrow(tab))
  shown <- which(!cand | cumsum(cand) <= top)
  out <- tab[shown, , drop = FALSE]
  out[] <- lapply(names(out), function(v) switch(v,
    unit = out[[v]],
    inclusion = format_num(out[[v]], decimals = digits),
    mcse = format_num(out[[v]], decimals = digits),
    frequency = format_num(out[[v]], decimals = digits),
    format_num(out[[v]], digits)))
  if ("unit" %in% names(out)) {  # a unit's probability once, beside its columns
    again <- duplicated(out$unit)
    out$inclusion[again] <- out$mcse[again] <- ""
    out$unit[again] <- ""
  }
  print(out, quote = FALSE, right = TRUE)
  more <- sum(cand) - sum(cand[shown])
  if (more > 0)
    cat_wrapped(sprintf("... and %d more covariate%s, with inclusion probabilities of at most %s (summary(fit, top = Inf) shows all)",
                        more, if (more > 1L) "s" else "",
                        format_num(max(tab$inclusion[cand][-seq_len(sum(cand[shown]))]), decimals = digits)))
  cat("\n")
  cat_wrapped("Most visited models (odds: posterior odds, bf: Bayes factor, vs the first):")
  # long models (many covariates, long names) as their differences from
  # the first, so that each row fits on a line
  short <- short_model_labels(x$models, getOption("width", 80L) - 32L, lines = 3L)
  if (length(short$header)) cat(short$header, sep = "\n")
  m <- x$models[, intersect(c("model", "size", "frequency", "odds", "bf"), names(x$models))]
  m$model <- short$labels
  m$frequency <- format_num(m$frequency, decimals = digits)
  if (!is.null(m$odds)) m$odds <- format_sig(m$odds, digits)
  m$bf <- format_sig(m$bf, digits)
  print(as.data.frame(m), row.names = FALSE, right = FALSE)
  print_diagnostics(x$diagnostics, digits)
  warn_convergence(fit)
  invisible(x)
}

# The diagnostics of the log-probability and the model size, and of the
# `worst` other quantities (largest R-hat, then smallest bulk effective
# sample size); how many more and their range.
print_diagnostics <- function(d, digits = 3, worst = 6L) {
  cat("\nDiagnostics after burn-in (R-hat, effective sample sizes; as in posterior):\n")
  mc <- attr(d, "mcse")
  attr(d, "mcse") <- NULL
  if (is.null(d) || !nrow(d)) {
    cat("none (no kept draws)\n")
    return(invisible())
  }
  first <- d$quantity %in% c("logprob", "size")
  rest <- which(!first)
  rest <- rest[order(-replace(d$rhat[rest], is.na(d$rhat[rest]), -Inf),
                     replace(d$ess_bulk[rest], is.na(d$ess_bulk[rest]), Inf))]
  shown <- c(which(first), head(rest, worst))
  out <- d[shown, , drop = FALSE]
  out$rhat <- format_num(out$rhat, decimals = digits)
  out$ess_bulk <- format_num(round(out$ess_bulk), decimals = 0)
  out$ess_tail <- format_num(round(out$ess_tail), decimals = 0)
  print(out, row.names = FALSE, right = FALSE)
  hidden <- setdiff(rest, shown)
  if (length(hidden)) {
    r <- d$rhat[hidden]
    e <- d$ess_bulk[hidden]
    cat_wrapped(sprintf("... and %d more quantities%s (summary(fit)$diagnostics has them all)", length(hidden),
                        if (any(!is.na(r)))
                          sprintf(", with R-hat at most %s and bulk effective sample sizes of at least %s",
                                  format_num(max(r, na.rm = TRUE), decimals = digits),
                                  format_num(min(e, na.rm = TRUE), decimals = 0)) else ""))
  }
  if (length(mc)) cat(sprintf("largest Monte Carlo standard error of an inclusion probability: %s\n",
                              format_num(max(mc, na.rm = TRUE), 2)))
  invisible()
}

#' Coefficients of a logisticVS fit
#'
#' Point estimates of the coefficients from the kept draws (after burn-in,
#' chains pooled).
#'
#' @param object a fit returned by [logisticVS()].
#' @param estimator `"average"`: the model-averaged posterior mean (an
#'   excluded coefficient counts as 0); `"conditional"`: the posterior mean
#'   given inclusion (`NA` for a covariate never included); `"median"`: the
#'   median-probability model (the covariates with inclusion probability at
#'   least 0.5), with the posterior mean of its coefficients over the draws
#'   that visited it, or, when no kept draw did, the posterior means given
#'   inclusion; `"best"`: the most visited model, with the posterior mean of
#'   its coefficients over its draws.  Covariates outside the chosen model
#'   get 0.
#' @param type former name of `estimator`.
#' @param ... ignored.
#' @return A named numeric vector, one entry per design column.
#' @seealso [confint.logisticVS()], [vcov.logisticVS()], [model_table()].
#' @examples
#' X <- matrix(rnorm(200), 50, 4)
#' y <- rbinom(50, 1, plogis(X[, 1]))
#' fit <- logisticVS(X, y, niter = 100, chains = 2, cores = 1, seed = 1,
#'                   progress = FALSE)
#' coef(fit)
#' coef(fit, "conditional")
#' coef(fit, "median")
#' @export
coef.logisticVS <- function(object, estimator = c("average", "conditional", "median", "best"),
                            type = NULL, ...) {
  if (!is.null(type)) estimator <- type
  estimator <- choose_arg(estimator, eval(formals(coef.logisticVS)$estimator),
                          if (is.null(type)) "estimator" else "type")
  if (estimator == "conditional") {
    out <- vapply(seq_along(object$names), function(j) {
      b <- conditional_draws(object, j)
      if (length(b)) mean(b) else NA_real_
    }, numeric(1))
  } else {
    out <- Matrix::colMeans(estimator_draws(object, estimator)$B)
  }
  stats::setNames(as.numeric(out), object$names)
}

# The design, offsets and missing-value record of the rows to predict.
prediction_data <- function(object, newdata, offset, na.action) {
  if (is.character(na.action)) na.action <- get(na.action, mode = "function")
  if (!is.function(na.action)) fail_arg("na.action", "must be a function such as na.pass or na.omit")
  if (!is.null(offset) && !is.numeric(offset)) fail_arg("offset", "must be numeric")
  if (!is.null(object$terms)) {
    if (!is.list(newdata)) fail_arg("newdata", "must be a data frame for a fit from a formula")
    tt <- delete.response(object$terms)
    args <- list(quote(stats::model.frame), formula = tt, data = newdata, na.action = na.action,
                 xlev = object$xlevels)
    # the offset: offset() terms of the formula, and the fit's `offset =`
    # expression evaluated in newdata unless `offset` replaces it
    if (!is.null(offset)) args$offset <- offset
    else if (!is.null(object$call$offset)) args$offset <- object$call$offset
    mf <- tryCatch(eval(as.call(args)), error = function(e)
      fail_arg("newdata", sprintf("cannot give the covariates of the fit: %s", conditionMessage(e))))
    if (!is.null(cl <- attr(tt, "dataClasses"))) stats::.checkMFClasses(cl, mf)
    X <- distinct_names(if (isTRUE(object$sparse))
      sparse_design(tt, mf, object$contrasts) else
        model.matrix(tt, mf, contrasts.arg = object$contrasts))
    if (object$intercept && !"(Intercept)" %in% colnames(X))
      X <- with_intercept(X)
    X <- merge_design(X, object$merged)
    gone <- setdiff(object$names, colnames(X))
    if (length(gone))
      fail_arg("newdata", sprintf("does not give the design columns %s", paste(head(gone, 5), collapse = ", ")))
    X <- X[, object$names, drop = FALSE]
    off <- model.offset(mf)
    off <- if (is.null(off)) numeric(nrow(X)) else as.vector(off)
    omitted <- attr(mf, "na.action")
  } else {
    cand <- object$names[candidate_columns(object)]
    X <- newdata
    if (is.vector(X) && is.numeric(X))
      X <- matrix(X, nrow = 1L, dimnames = list(NULL, names(X)))
    if (inherits(X, "sparseMatrix")) X <- as_dgc(X) else if (inherits(X, "Matrix")) X <- as.matrix(X)
    sparse <- methods::is(X, "dgCMatrix")
    if (length(object$merged) && !is.null(colnames(X))) X <- merge_design(X, object$merged)
    if (is.data.frame(X)) {
      gone <- setdiff(cand, names(X))
      if (length(gone))
        fail_arg("newdata", sprintf("lacks the covariate%s %s", if (length(gone) > 1L) "s" else "",
                                    paste(head(gone, 5), collapse = ", ")))
      if (!all(vapply(X[cand], is.numeric, logical(1))))
        fail_arg("newdata", "must hold numeric covariates")
      X <- as.matrix(X[cand])
    }
    if (!sparse && (!is.matrix(X) || !(is.numeric(X) || is.logical(X))))
      fail_arg("newdata", "must be a numeric matrix or a data frame")
    if (!is.null(colnames(X))) {
      gone <- setdiff(cand, colnames(X))
      if (length(gone))
        fail_arg("newdata", sprintf("lacks the covariate column%s %s", if (length(gone) > 1L) "s" else "",
                                    paste(head(gone, 5), collapse = ", ")))
      X <- X[, cand, drop = FALSE]
    } else if (ncol(X) != length(cand)) {
      fail_arg("newdata", sprintf("must have %d covariate columns, not %d", length(cand), ncol(X)))
    }
    if (is.null(offset)) {
      if (!is.null(object$settings$offset))
        fail_arg("offset", "must be given for new data: the fit has an offset (offset = 0 for none)")
      offset <- 0
    }
    if (!(length(offset) %in% c(1L, nrow(X))))
      fail_arg("offset", sprintf("must have one value per row of newdata (%d)", nrow(X)))
    off <- rep_len(as.double(offset), nrow(X))
    if (sparse) {
      # na.action over the rows' completeness, not the sparse matrix
      rn <- rownames(X) %||% as.character(seq_len(nrow(X)))
      Xo <- na.action(data.frame(row = seq_len(nrow(X)),
                                 na = ifelse(complete_rows(X), 0, NA), `(offset)` = off,
                                 row.names = rn, check.names = FALSE))
      omitted <- attr(Xo, "na.action")
      X <- X[Xo$row, , drop = FALSE]
      off <- Xo[["(offset)"]]
    } else {
      Xo <- na.action(cbind(X, `(offset)` = off))
      omitted <- attr(Xo, "na.action")
      X <- Xo[, seq_len(ncol(X)), drop = FALSE]
      off <- Xo[, ncol(Xo)]
    }
    if (object$intercept) X <- with_intercept(X)
    colnames(X) <- object$names
  }
  if (methods::is(X, "dgCMatrix")) {
    if (any(is.infinite(X@x)) || any(is.infinite(off)))
      fail_arg("newdata", "must not contain infinite values")
  } else {
    storage.mode(X) <- "double"
    if (any(is.infinite(X)) || any(is.infinite(off)))
      fail_arg("newdata", "must not contain infinite values")
  }
  list(X = X, offset = off, omitted = omitted)
}

# The intercept's column bound before the design's (dense or sparse).
with_intercept <- function(X) {
  if (!methods::is(X, "dgCMatrix")) return(cbind(`(Intercept)` = rep(1, nrow(X)), X))
  out <- cbind(rep(1, nrow(X)), X)
  dimnames(out) <- list(rownames(X), if (!is.null(colnames(X))) c("(Intercept)", colnames(X)))
  out
}

# Which rows of a design (dense or a dgCMatrix) have no missing value.
complete_rows <- function(X) {
  if (!methods::is(X, "dgCMatrix")) return(stats::complete.cases(X))
  ok <- rep(TRUE, nrow(X))
  ok[X@i[is.na(X@x)] + 1L] <- FALSE
  ok
}

# The fit's own rows, one per model-frame row: the first Bernoulli row of
# each (NA for a row without trials).
own_rows <- function(object) {
  b <- object$binomial
  if (is.null(b)) return(list(first = seq_len(nrow(object$x)), names = rownames(object$x)))
  list(first = match(seq_along(b$trials), b$row), names = b$names)
}

# The rows to predict: the design of the complete rows (`X`) and their
# offsets, which rows of the result are complete (`ok`), the missing-value
# record (`omitted`, for napredict()) and the row names.  Without newdata,
# one row per model-frame row of the fit (rows without trials are not
# complete).
prediction_rows <- function(object, newdata = NULL, offset = NULL, na.action = stats::na.pass) {
  if (is.null(newdata)) {
    own <- own_rows(object)
    X <- model.matrix(object)
    off <- if (is.null(object$settings$offset)) numeric(nrow(X)) else object$settings$offset
    if (!is.null(offset)) fail_arg("offset", "is only used with newdata")
    ok <- !is.na(own$first)
    return(list(X = X[own$first[ok], , drop = FALSE], offset = off[own$first[ok]], ok = ok,
                omitted = object$na_action, names = own$names))
  }
  pd <- prediction_data(object, newdata, offset, na.action)
  ok <- complete_rows(pd$X) & !is.na(pd$offset)
  list(X = pd$X[ok, , drop = FALSE], offset = pd$offset[ok], ok = ok, omitted = pd$omitted,
       names = rownames(pd$X))
}

# `interval` of predict(): one of "none" and "credible", with a word on the
# frequentist names users bring from predict.lm() and predict.glm().
credible_interval <- function(interval) {
  choices <- c("none", "credible")
  if (is.character(interval) && length(interval) == 1L && !is.na(interval) &&
      !is.na(pmatch(interval, c("confidence", "prediction"))) && is.na(pmatch(interval, choices))) {
    what <- c("confidence", "prediction")[pmatch(interval, c("confidence", "prediction"))]
    fail_arg("interval", sprintf("must be one of \"none\", \"credible\", not \"%s\": %s", interval,
                                 if (what == "confidence")
                                   "\"credible\" (with `level`) is the Bayesian counterpart of a confidence interval, the posterior interval of the probability or linear predictor"
                                 else "\"credible\" (with `level`) gives the posterior interval of the probability; for the posterior predictive of new responses use posterior_predict()"))
  }
  choose_arg(interval, choices, "interval")
}

#' Predictions from a logisticVS fit
#'
#' For each row of `newdata`, the posterior mean over the draws of an
#' estimator of the success probability \eqn{1 / (1 + \exp(-\eta))} or of the
#' linear predictor \eqn{\eta = x'\beta + \mathrm{offset}}, excluded
#' coefficients being 0, and, if asked, its credible interval.
#'
#' The estimators use the draws after burn-in (all chains): `"average"`
#' averages over all of them, each with its own model (Bayesian model
#' averaging); `"best"` uses the draws of the most visited model; `"median"`
#' those of the median-probability model, made of the covariates with
#' inclusion probability at least 0.5.  When no kept draw visited the
#' median-probability model, its coefficients are set to their posterior
#' means given inclusion; the predictions then come from that one vector and
#' have no credible interval (a warning says so).
#'
#' @param object a fit returned by [logisticVS()].
#' @param newdata for a fit from a formula, a data frame holding the
#'   variables of the formula (others, the response among them, are
#'   ignored); for a fit from a matrix, a numeric matrix (dense or a sparse
#'   matrix of the \pkg{Matrix} package) or data frame whose
#'   columns are matched to the covariates by name (in any order, extra
#'   columns ignored) or, without names, by position.  `NULL` means the data
#'   of the fit: one prediction per row of its model frame.
#' @param type `"response"` for probabilities, `"link"` for the linear
#'   predictor.
#' @param estimator `"average"`, `"median"` or `"best"`, see Details.
#' @param interval `"none"` or `"credible"`: add the equal-tailed posterior
#'   interval of probability `level` of each prediction (the Bayesian
#'   counterpart of `interval = "confidence"`, which is refused with a
#'   message saying so; for draws of new responses, the counterpart of a
#'   prediction interval, see [posterior_predict()][posterior_predict.logisticVS]).
#' @param level probability of the credible intervals.
#' @param offset a known shift of the linear predictor for each row of
#'   `newdata`.  A fit from a matrix with an offset needs it for new data.
#'   For a fit from a formula the offset comes from `newdata`: the
#'   `offset()` terms of the formula and the expression given as `offset =`
#'   to [logisticVS()] are evaluated in it; `offset` replaces the latter.
#' @param na.action what to do with rows of `newdata` that have missing
#'   values: [stats::na.pass()] (the default) predicts `NA` for them,
#'   [stats::na.omit()] drops them, [stats::na.exclude()] pads with `NA`.
#' @param draws logical: return the matrix of per-draw values (one row per
#'   prediction, one column per draw) instead of their summaries.
#' @param ... not used: an argument `predict()` does not have (such as
#'   `se.fit`) is an error that names the nearest one.
#' @return A named numeric vector with one value per row (zero rows give a
#'   zero-length result); with `interval = "credible"` a matrix with columns
#'   `fit`, `lwr` and `upr`; with `draws = TRUE` the matrix of draws.
#' @references
#' Hoeting, J. A., Madigan, D., Raftery, A. E. and Volinsky, C. T. (1999).
#' Bayesian model averaging: a tutorial. *Statistical Science* 14(4),
#' 382--417. \doi{10.1214/ss/1009212519}
#'
#' Barbieri, M. M. and Berger, J. O. (2004). Optimal predictive model
#' selection. *The Annals of Statistics* 32(3), 870--897.
#' \doi{10.1214/009053604000000238}
#' @examples
#' data(Pima.tr, Pima.te, package = "MASS")
#' fit <- logisticVS(type ~ glu + bmi + ped + age, data = Pima.tr, niter = 200,
#'                   chains = 2, cores = 1, seed = 1, progress = FALSE)
#' head(predict(fit, newdata = Pima.te))
#' head(predict(fit, newdata = Pima.te, estimator = "median", interval = "credible"))
#' @export
predict.logisticVS <- function(object, newdata = NULL, type = c("response", "link"),
                               estimator = c("average", "median", "best"),
                               interval = c("none", "credible"), level = 0.95, offset = NULL,
                               na.action = stats::na.pass, draws = FALSE, ...) {
  refuse_unknown(dots_names(match.call(expand.dots = FALSE)),
                 setdiff(names(formals(predict.logisticVS)), "..."), "predict")
  type <- choose_arg(type)
  estimator <- choose_arg(estimator)
  interval <- credible_interval(interval)
  if (length(level) != 1L || !is.numeric(level) || !(level > 0 && level < 1))
    fail_arg("level", "must be a single number between 0 and 1")
  draws <- check_flag(draws, "draws")
  rows <- prediction_rows(object, newdata, offset, na.action)
  X <- rows$X
  off <- rows$offset
  ok <- rows$ok
  omitted <- rows$omitted
  rn <- rows$names
  E <- estimator_draws(object, estimator)
  eta <- as.matrix(X %*% Matrix::t(E$B))
  if (nrow(eta)) eta <- eta + off
  val <- eta
  if (type == "response") val[] <- plogis(eta)
  n_all <- length(ok)
  fill <- function(v, cols) {
    out <- matrix(NA_real_, n_all, cols)
    out[ok, ] <- v
    out
  }
  if (draws) {
    out <- fill(val, ncol(val))
    rownames(out) <- rn
    return(stats::napredict(omitted, out))
  }
  est <- fill(rowMeans(val), 1L)[, 1L]
  names(est) <- rn
  if (interval == "none") return(stats::napredict(omitted, est))
  a <- (1 - level) / 2
  if (E$fallback) {
    warning("no kept draw visited the median-probability model: its predictions use the posterior means given inclusion and have no credible interval", call. = FALSE)
    bounds <- matrix(NA_real_, sum(ok), 2L)
  } else {
    bounds <- t(apply(val, 1L, quantile, probs = c(a, 1 - a), names = FALSE))
    if (!sum(ok)) bounds <- matrix(numeric(0), 0L, 2L)
  }
  out <- cbind(fit = est, lwr = fill(bounds[, 1L], 1L)[, 1L], upr = fill(bounds[, 2L], 1L)[, 1L])
  rownames(out) <- rn
  stats::napredict(omitted, out)
}
