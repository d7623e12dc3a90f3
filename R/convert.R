# Conversions of the kept draws to coda and posterior objects.

# Kept draws of chain k as a plain matrix: the coefficients (0 when
# excluded), the inclusion indicators, the log-probability, the model size
# and g.
draws_matrix <- function(fit, k) {
  s <- fit$keep & fit$chain == k
  B <- as.matrix(fit$beta[s, , drop = FALSE] * fit$GAM[s, , drop = FALSE])
  G <- as.matrix(fit$GAM[s, , drop = FALSE])
  colnames(B) <- sprintf("beta[%s]", fit$names)
  colnames(G) <- sprintf("gamma[%s]", fit$names)
  cbind(B, G, logprob = fit$logprob[s], size = fit$size[s], g = fit$g[s])
}

need <- function(pkg) {
  if (!requireNamespace(pkg, quietly = TRUE))
    stop(sprintf("package '%s' is needed for this conversion; install it first", pkg),
         call. = FALSE)
}

#' Convert a fit to coda objects
#'
#' The kept draws (after burn-in) of each chain become a [coda::mcmc()]
#' object with the columns `beta[name]` (the coefficient, 0 when the
#' covariate is excluded), `gamma[name]` (the inclusion indicator),
#' `logprob`, `size` (the model size, intercept not counted) and `g`; the
#' iteration numbers are those of the recorded iterations.  `as.mcmc()` gives
#' an `mcmc` object for a fit with one chain and, as the \pkg{coda} tools
#' expect, an `mcmc.list` for several; `as.mcmc.list()` always gives an
#' `mcmc.list`.
#'
#' @param x a fit returned by [logisticVS()].
#' @param ... ignored.
#' @return An `mcmc` object (one chain) or an `mcmc.list` object.
#' @examples
#' if (requireNamespace("coda", quietly = TRUE)) {
#'   X <- matrix(rnorm(200), 50, 4)
#'   y <- rbinom(50, 1, plogis(X[, 1]))
#'   fit <- logisticVS(X, y, niter = 100, chains = 2, cores = 1, seed = 1,
#'                     progress = FALSE)
#'   ml <- coda::as.mcmc.list(fit)
#'   summary(ml[, c("logprob", "size")])
#' }
#' @name as.mcmc.logisticVS
#' @exportS3Method coda::as.mcmc
as.mcmc.logisticVS <- function(x, ...) {
  need("coda")
  if (max(x$chain) > 1L) return(as.mcmc.list.logisticVS(x))
  to_mcmc(x, 1L)
}

#' @rdname as.mcmc.logisticVS
#' @exportS3Method coda::as.mcmc.list
as.mcmc.list.logisticVS <- function(x, ...) {
  need("coda")
  coda::mcmc.list(lapply(seq_len(max(x$chain)), function(k) to_mcmc(x, k)))
}

to_mcmc <- function(fit, k) {
  s <- fit$keep & fit$chain == k
  coda::mcmc(draws_matrix(fit, k), start = min(fit$iteration[s]), thin = fit$settings$thin)
}

#' Convert a fit to posterior draws objects
#'
#' The kept draws (after burn-in) of all chains, with the variables of
#' [as.mcmc.logisticVS()], as a draws object of the \pkg{posterior}
#' package, ready for `posterior::summarise_draws()` and the other tools
#' built on it.
#'
#' @param x a fit returned by [logisticVS()].
#' @param ... ignored.
#' @return A `draws_array` (`as_draws()`, `as_draws_array()`) or a
#'   `draws_df` (`as_draws_df()`).
#' @examples
#' if (requireNamespace("posterior", quietly = TRUE)) {
#'   X <- matrix(rnorm(200), 50, 4)
#'   y <- rbinom(50, 1, plogis(X[, 1]))
#'   fit <- logisticVS(X, y, niter = 100, chains = 2, cores = 1, seed = 1,
#'                     progress = FALSE)
#'   d <- posterior::as_draws(fit)
#'   posterior::summarise_draws(posterior::subset_draws(d, variable = c("logprob", "size")))
#' }
#' @name as_draws.logisticVS
#' @exportS3Method posterior::as_draws
as_draws.logisticVS <- function(x, ...) {
  as_draws_array.logisticVS(x, ...)
}

#' @rdname as_draws.logisticVS
#' @exportS3Method posterior::as_draws_array
as_draws_array.logisticVS <- function(x, ...) {
  need("posterior")
  mats <- lapply(seq_len(max(x$chain)), function(k) draws_matrix(x, k))
  a <- array(unlist(mats, use.names = FALSE),
             dim = c(nrow(mats[[1]]), ncol(mats[[1]]), length(mats)))
  a <- aperm(a, c(1L, 3L, 2L))
  dimnames(a) <- list(NULL, NULL, colnames(mats[[1]]))
  posterior::as_draws_array(a)
}

#' @rdname as_draws.logisticVS
#' @exportS3Method posterior::as_draws_df
as_draws_df.logisticVS <- function(x, ...) {
  posterior::as_draws_df(as_draws_array.logisticVS(x, ...))
}
