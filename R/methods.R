# print, summary, coef, predict and plot methods of the fit.

# Kept draws of covariate j given inclusion.
conditional_draws <- function(fit, j) {
  k <- fit$keep
  inc <- fit$GAM[k, j] == 1
  as.numeric(fit$beta[k, j])[inc]
}

# Ranking table: inclusion probability and the coefficient given inclusion.
inclusion_table <- function(fit, level = 0.95) {
  a <- (1 - level) / 2
  rows <- lapply(seq_along(fit$names), function(j) {
    b <- conditional_draws(fit, j)
    if (length(b)) c(mean = mean(b), sd = if (length(b) > 1L) sd(b) else NA_real_,
                     quantile(b, c(a, 1 - a), names = FALSE))
    else c(NA_real_, NA_real_, NA_real_, NA_real_)
  })
  mc <- attr(fit$diagnostics, "mcse")
  tab <- data.frame(inclusion = unname(fit$inclusion),
                    mcse = if (length(mc)) unname(mc) else NA_real_, do.call(rbind, rows),
                    row.names = fit$names)
  names(tab) <- c("inclusion", "mcse", "mean", "sd",
                  sprintf("%g%%", 100 * a), sprintf("%g%%", 100 * (1 - a)))
  tab[order(-tab$inclusion, seq_len(nrow(tab))), , drop = FALSE]
}

# The most visited models after burn-in.
top_models <- function(fit, nmodels = 5L) {
  G <- Matrix::t(fit$GAM[fit$keep, , drop = FALSE])
  nm <- fit$names
  idx <- split(G@i + 1L, factor(rep(seq_len(ncol(G)), diff(G@p)), levels = seq_len(ncol(G))))
  key <- vapply(idx, function(v) {
    v <- setdiff(v, if (fit$intercept) 1L)
    if (length(v)) paste(nm[v], collapse = " + ") else "(none)"
  }, character(1))
  tab <- sort(table(key), decreasing = TRUE)
  tab <- head(tab, nmodels)
  data.frame(model = names(tab), frequency = as.numeric(tab) / length(key),
             size = vapply(strsplit(names(tab), " + ", fixed = TRUE),
                           function(s) if (identical(s, "(none)")) 0L else length(s), integer(1)),
             stringsAsFactors = FALSE)
}

#' Print and summarise a logisticVS fit
#'
#' `print()` shows the run and the covariates ranked by their posterior
#' inclusion probability.  `summary()` adds, for each covariate, the
#' posterior mean, standard deviation and credible interval of its
#' coefficient given that it is included, the most visited models and the
#' convergence diagnostics (Gelman-Rubin statistics when there are several
#' chains, effective sample sizes) of the log-probability and the model size.
#' All use the draws after burn-in, the chains pooled.
#'
#' @param x,object a fit returned by [logisticVS()].
#' @param level probability of the credible intervals.
#' @param nmodels number of models listed.
#' @param digits digits to print.
#' @param top number of covariates printed (all by default in `summary`).
#' @param ... ignored.
#' @return `print()` returns `x` invisibly; `summary()` an object of class
#'   `"summary.logisticVS"`: a list with `coefficients` (the ranked table),
#'   `models`, `diagnostics` and a description of the run.
#' @examples
#' data(birthwt, package = "MASS")
#' X <- scale(as.matrix(birthwt[, c("age", "lwt", "smoke", "ptl", "ht", "ui", "ftv")]))
#' fit <- logisticVS(X, birthwt$low, niter = 200, seed = 3, progress = FALSE)
#' print(fit)
#' s <- summary(fit, level = 0.9)
#' s$coefficients
#' @export
print.logisticVS <- function(x, digits = 3, top = 10L, ...) {
  top <- check_count(top, "top")
  cat("Bayesian variable selection for logistic regression (nembral)\n")
  if (!is.null(x$call)) cat("Call: ", paste(deparse(x$call), collapse = "\n"), "\n", sep = "")
  describe_run(x)
  tab <- inclusion_table(x)
  cand <- if (x$intercept) rownames(tab) != "(Intercept)" else rep(TRUE, nrow(tab))
  shown <- head(tab[cand, "inclusion", drop = FALSE], top)
  cat("\nPosterior inclusion probabilities:\n")
  print(round(shown, digits))
  if (sum(cand) > top) cat(sprintf("... and %d more covariates\n", sum(cand) - top))
  warn_convergence(x)
  invisible(x)
}

describe_run <- function(x) {
  s <- x$settings
  cat(sprintf("%d observations, %d candidate covariates%s\n", nrow(x$x),
              length(x$names) - x$intercept, if (x$intercept) " and an intercept" else ""))
  cat(sprintf("%d chain%s of %d iterations (burn-in %d, thin %d): %d draws kept; seed %d\n",
              s$chains, if (s$chains > 1L) "s" else "", s$niter, s$burnin, s$thin,
              sum(x$keep), x$seed))
  mp <- switch(s$model_prior %||% "fixed",
               "beta-binomial" = sprintf("beta-binomial (pi ~ Beta(%g, %g))", s$a_pi, s$b_pi),
               fixed = sprintf("fixed inclusion probabilities (prior mean size %.3g)", sum(s$mu)),
               hierarchical = sprintf("hierarchical Beta prior (prior mean size %.3g)", sum(s$mu)))
  cat(sprintf("model prior: %s; coefficients: %s, g %s (start %g)\n", mp,
              if (s$prior == "gprior") "g-prior" else "ordinary", s$g_update, s$g))
  cat(sprintf("latent scheme: %s, %d visit%s per iteration\n", s$latent %||% "logistic-mixture",
              s$visits %||% 1L, if (identical(s$visits, 1L)) "" else "s"))
  if (!is.null(x$na_action) && length(x$na_action))
    cat(sprintf("%d observation%s deleted due to missingness\n", length(x$na_action),
                if (length(x$na_action) > 1L) "s" else ""))
  if (sum(x$singular) > 0)
    cat(sprintf("%g proposal%s rejected: the model's precision was not positive definite\n",
                sum(x$singular), if (sum(x$singular) > 1) "s" else ""))
}

#' @rdname print.logisticVS
#' @export
summary.logisticVS <- function(object, level = 0.95, nmodels = 5L, ...) {
  if (length(level) != 1L || !is.numeric(level) || !(level > 0 && level < 1))
    fail_arg("level", "must be a single number between 0 and 1")
  nmodels <- check_count(nmodels, "nmodels")
  structure(list(fit = object, coefficients = inclusion_table(object, level),
                 models = top_models(object, nmodels),
                 diagnostics = object$diagnostics, level = level),
            class = "summary.logisticVS")
}

#' @rdname print.logisticVS
#' @export
print.summary.logisticVS <- function(x, digits = 3, top = Inf, ...) {
  cat("Bayesian variable selection for logistic regression (nembral)\n")
  describe_run(x$fit)
  cat(sprintf("\nCovariates by inclusion probability (coefficient given inclusion, %g%% interval):\n",
              100 * x$level))
  print(format(head(x$coefficients, top), digits = digits), quote = FALSE)
  cat("\nMost visited models (intercept not listed):\n")
  m <- x$models
  m$frequency <- round(m$frequency, digits)
  print(m, row.names = FALSE, right = FALSE)
  cat("\nDiagnostics (after burn-in; R-hat and effective sample sizes of the posterior package):\n")
  d <- x$diagnostics
  attr(d, "mcse") <- NULL
  d$rhat <- round(d$rhat, digits)
  d$ess_bulk <- round(d$ess_bulk)
  d$ess_tail <- round(d$ess_tail)
  print(head(d, 20), row.names = FALSE)
  if (nrow(d) > 20) cat(sprintf("... and %d more quantities\n", nrow(d) - 20))
  mc <- attr(x$diagnostics, "mcse")
  if (length(mc)) cat(sprintf("largest Monte Carlo standard error of an inclusion probability: %.3g\n",
                              max(mc, na.rm = TRUE)))
  warn_convergence(x$fit)
  invisible(x)
}

#' Posterior means of the coefficients
#'
#' @param object a fit returned by [logisticVS()].
#' @param type `"average"`: the model-averaged posterior mean (an excluded
#'   coefficient counts as 0); `"conditional"`: the posterior mean given
#'   inclusion (`NA` for a covariate never included).
#' @param ... ignored.
#' @return A named numeric vector, one entry per design column.
#' @examples
#' X <- matrix(rnorm(200), 50, 4)
#' y <- rbinom(50, 1, plogis(X[, 1]))
#' fit <- logisticVS(X, y, niter = 100, seed = 1, progress = FALSE)
#' coef(fit)
#' coef(fit, type = "conditional")
#' @export
coef.logisticVS <- function(object, type = c("average", "conditional"), ...) {
  type <- match.arg(type)
  k <- object$keep
  if (type == "average") {
    B <- object$beta[k, , drop = FALSE] * object$GAM[k, , drop = FALSE]
    out <- Matrix::colMeans(B)
  } else {
    out <- vapply(seq_along(object$names), function(j) {
      b <- conditional_draws(object, j)
      if (length(b)) mean(b) else NA_real_
    }, numeric(1))
  }
  stats::setNames(as.numeric(out), object$names)
}

# Design matrix of new data, laid out as the fit's design.
new_design <- function(object, newdata) {
  if (!is.null(object$terms)) {
    if (!is.data.frame(newdata) && !is.list(newdata))
      fail_arg("newdata", "must be a data frame for a fit from a formula")
    tt <- delete.response(object$terms)
    mf <- model.frame(tt, newdata, na.action = "na.pass", xlev = object$xlevels)
    X <- model.matrix(tt, mf, contrasts.arg = object$contrasts)
    X <- X[, colnames(X) != "(Intercept)", drop = FALSE]
  } else {
    X <- newdata
    if (is.data.frame(X)) X <- as.matrix(X)
    if (is.vector(X) && is.numeric(X)) X <- matrix(X, nrow = 1L)
    if (!is.matrix(X) || !is.numeric(X)) fail_arg("newdata", "must be a numeric matrix")
  }
  cand <- if (object$intercept) object$names[-1L] else object$names
  if (ncol(X) != length(cand))
    fail_arg("newdata", sprintf("must have %d covariate columns, not %d", length(cand), ncol(X)))
  if (!is.null(colnames(X)) && !all(colnames(X) == cand)) {
    if (!setequal(colnames(X), cand))
      fail_arg("newdata", "has columns that do not match the covariates of the fit")
    X <- X[, cand, drop = FALSE]
  }
  if (anyNA(X) || any(!is.finite(X))) fail_arg("newdata", "must not contain NA, NaN or infinite values")
  if (object$intercept) X <- cbind(`(Intercept)` = 1, X)
  colnames(X) <- object$names
  X
}

#' Posterior predictive probabilities
#'
#' For each row of `newdata`, averages over the draws after burn-in (all
#' chains) the success probability \eqn{1 / (1 + \exp(-x'\beta))} (or the
#' linear predictor) of the sampled model, excluded coefficients being 0.
#'
#' @param object a fit returned by [logisticVS()].
#' @param newdata a data frame (fits from a formula) or a numeric matrix with
#'   the candidate covariates as columns (fits from a matrix; no intercept
#'   column); `NULL` means the data of the fit.
#' @param type `"response"` for probabilities, `"link"` for the linear
#'   predictor.
#' @param draws logical: return the matrix of per-draw values (one column per
#'   kept draw) instead of their means.
#' @param ... ignored.
#' @return A numeric vector with one value per row of `newdata`, or a matrix
#'   when `draws = TRUE`.
#' @examples
#' data(Pima.tr, Pima.te, package = "MASS")
#' fit <- logisticVS(type ~ glu + bmi + ped + age, data = Pima.tr, niter = 200,
#'                   seed = 1, progress = FALSE)
#' p <- predict(fit, newdata = Pima.te)
#' head(p)
#' @export
predict.logisticVS <- function(object, newdata = NULL, type = c("response", "link"),
                               draws = FALSE, ...) {
  type <- match.arg(type)
  X <- if (is.null(newdata)) object$x else new_design(object, newdata)
  k <- object$keep
  B <- object$beta[k, , drop = FALSE] * object$GAM[k, , drop = FALSE]
  eta <- as.matrix(X %*% Matrix::t(B))
  val <- if (type == "response") plogis(eta) else eta
  dimnames(val) <- list(rownames(X), NULL)
  if (draws) val else stats::setNames(rowMeans(val), rownames(X))
}

#' Plot a logisticVS fit
#'
#' Draws, in base graphics, the trace of the log-probability and of the model
#' size (one line per chain, the end of the burn-in marked by a dashed line)
#' and the posterior inclusion probabilities as bars.
#'
#' @param x a fit returned by [logisticVS()].
#' @param which which panels: 1 log-probability trace, 2 model-size trace,
#'   3 inclusion probabilities.
#' @param top number of covariates in the bar chart (the most probable).
#' @param ... further graphical parameters passed to the plotting calls.
#' @return `x`, invisibly.
#' @examples
#' data(Pima.tr, package = "MASS")
#' fit <- logisticVS(type ~ ., data = Pima.tr, niter = 200, seed = 1, progress = FALSE)
#' plot(fit)
#' plot(fit, which = 3)
#' @export
plot.logisticVS <- function(x, which = 1:3, top = 30L, ...) {
  which <- intersect(which, 1:3)
  if (!length(which)) fail_arg("which", "must contain some of 1, 2 and 3")
  if (length(which) > 1L) {
    op <- par(mfrow = c(1L, length(which)))
    on.exit(par(op), add = TRUE)
  }
  nch <- max(x$chain)
  cols <- if (nch > 1L) hcl.colors(nch, "Dark 3") else "black"
  trace <- function(v, ylab, main) {
    m <- matrix(NA_real_, max(tabulate(x$chain)), nch)
    it <- matrix(NA_real_, nrow(m), nch)
    for (k in seq_len(nch)) {
      s <- x$chain == k
      m[seq_len(sum(s)), k] <- v[s]
      it[seq_len(sum(s)), k] <- x$iteration[s]
    }
    matplot(it, m, type = "l", lty = 1, col = cols, xlab = "iteration", ylab = ylab,
            main = main, ...)
    if (x$settings$burnin > 0) abline(v = x$settings$burnin, lty = 2, col = "grey40")
    if (nch > 1L) legend("bottomright", legend = paste("chain", seq_len(nch)), col = cols,
                         lty = 1, bty = "n", cex = 0.8)
  }
  for (w in which) {
    if (w == 1L) trace(x$logprob, "log-probability", "Log-probability")
    if (w == 2L) trace(x$size, "model size", "Model size")
    if (w == 3L) {
      pip <- x$inclusion
      if (x$intercept) pip <- pip[-1L]
      pip <- head(sort(pip, decreasing = TRUE), top)
      op3 <- par(mar = c(4.1, max(4.1, 0.6 * max(nchar(names(pip))) + 1), 3.1, 1.1))
      on.exit(par(op3), add = TRUE, after = FALSE)
      barplot(rev(pip), horiz = TRUE, las = 1, xlim = c(0, 1), col = "steelblue",
              xlab = "posterior inclusion probability", main = "Inclusion probabilities",
              cex.names = 0.8, ...)
      abline(v = 0.5, lty = 2, col = "grey40")
    }
  }
  invisible(x)
}
