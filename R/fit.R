# Assembling the fit object from the chains' traces.

assemble_fit <- function(runs, X, y, intercept, settings, seed, native) {
  p <- ncol(X)
  nm <- colnames(X)
  thin <- settings$thin
  M <- vapply(runs, function(r) length(r$logprob), integer(1))
  stack <- function(what) do.call(rbind, lapply(runs, `[[`, what))
  beta <- stack("beta")
  GAM <- stack("GAM")
  loglik <- stack("loglik")
  dimnames(beta) <- dimnames(GAM) <- list(NULL, nm)
  iteration <- unlist(lapply(M, function(m) (seq_len(m) - 1L) * thin + 1L))
  chain <- rep(seq_along(runs), M)
  keep <- iteration > settings$burnin
  size <- Matrix::rowSums(GAM) - if (intercept) GAM[, 1] else 0
  inclusion <- Matrix::colMeans(GAM[keep, , drop = FALSE])
  names(inclusion) <- nm
  fit <- list(
    inclusion = inclusion, beta = beta, GAM = GAM,
    chain = chain, iteration = iteration, keep = keep,
    logprob = unlist(lapply(runs, `[[`, "logprob")),
    loglik = loglik,
    g = unlist(lapply(runs, `[[`, "g")),
    visited = unlist(lapply(runs, `[[`, "visited")),
    numneighs = unlist(lapply(runs, `[[`, "numneighs")),
    size = as.numeric(size),
    final = lapply(runs, function(r) {
      f <- r$final
      names(f$mu) <- names(f$phi) <- nm
      f
    }),
    x = X, y = y, names = nm, intercept = intercept,
    settings = settings, seed = seed,
    dirs = unlist(lapply(runs, `[[`, "dir")),
    terms = NULL, xlevels = NULL, contrasts = NULL, call = NULL)
  fit$diagnostics <- chain_diagnostics(fit)
  class(fit) <- "logisticVS"
  fit
}

# Kept draws of one quantity as a matrix, one column per chain.
by_chain <- function(fit, values) {
  k <- fit$keep
  split_vals <- split(values[k], fit$chain[k])
  len <- unique(lengths(split_vals))
  if (length(len) != 1L) return(NULL)
  matrix(unlist(split_vals, use.names = FALSE), nrow = len)
}

chain_diagnostics <- function(fit) {
  out <- data.frame(quantity = c("logprob", "size"), rhat = NA_real_, ess = NA_real_)
  for (r in seq_len(nrow(out))) {
    m <- by_chain(fit, fit[[out$quantity[r]]])
    if (is.null(m)) next
    if (ncol(m) > 1L) out$rhat[r] <- gelman_rubin(m)
    out$ess[r] <- effective_size(m)
  }
  out
}

#' Gelman-Rubin statistic and effective sample size
#'
#' `gelman_rubin()` is the potential scale reduction factor of a quantity
#' drawn by several chains of equal length: the square root of
#' ((n - 1) / n W + B / n) / W, with W the mean of the within-chain variances
#' and B / n the variance of the chain means.  Values near 1 mean the chains
#' agree.  `effective_size()` is the number of independent draws worth the
#' correlated draws of all chains: the total number of draws divided by
#' 1 + 2 times the sum of the autocorrelations, estimated from the
#' within-chain autocovariances and the between-chain variance and truncated
#' by Geyer's initial monotone sequence.  Both return `NA` for a quantity
#' that does not vary.
#'
#' @param draws a matrix with one column per chain (or a vector, one chain).
#' @return A single number.
#' @examples
#' set.seed(1)
#' m <- matrix(rnorm(2000), ncol = 2)
#' gelman_rubin(m)
#' effective_size(m)
#' ar1 <- stats::filter(rnorm(2000), 0.5, method = "recursive")
#' effective_size(as.numeric(ar1))  # about 2000 / 3
#' @export
gelman_rubin <- function(draws) {
  draws <- as.matrix(draws)
  n <- nrow(draws)
  if (ncol(draws) < 2L || n < 2L) return(NA_real_)
  W <- mean(apply(draws, 2, var))
  B_over_n <- var(colMeans(draws))
  if (!is.finite(W) || W <= 0) return(NA_real_)
  sqrt(((n - 1) / n * W + B_over_n) / W)
}

#' @rdname gelman_rubin
#' @export
effective_size <- function(draws) {
  draws <- as.matrix(draws)
  n <- nrow(draws)
  m <- ncol(draws)
  if (n < 4L || any(!is.finite(draws))) return(NA_real_)
  acov <- apply(draws, 2, autocovariance)           # n x m, lag 0 first
  W <- mean(acov[1, ]) * n / (n - 1)                 # mean within-chain variance
  var_plus <- W * (n - 1) / n + if (m > 1L) var(colMeans(draws)) else 0
  if (!is.finite(var_plus) || var_plus <= 0) return(NA_real_)
  rho <- 1 - (W - rowMeans(acov) * n / (n - 1)) / var_plus
  rho[1] <- 1
  # Geyer: sums of adjacent pairs, kept while positive, made monotone.
  npairs <- (n - 1L) %/% 2L
  pairs <- rho[2 * seq_len(npairs) - 1] + rho[2 * seq_len(npairs)]
  last <- match(TRUE, pairs <= 0, nomatch = npairs + 1L) - 1L
  pairs <- cummin(pairs[seq_len(last)])
  tau <- -1 + 2 * sum(pairs)
  tau <- max(tau, 1 / log10(n * m))
  n * m / tau
}

# Autocovariances at lags 0 .. n-1 (divisor n), by FFT.
autocovariance <- function(x) {
  n <- length(x)
  x <- x - mean(x)
  N <- 2L^ceiling(log2(2 * n))
  f <- fft(c(x, rep(0, N - n)))
  Re(fft(Mod(f)^2, inverse = TRUE))[seq_len(n)] / N / n
}
