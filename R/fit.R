# Assembling the fit object from the chains' traces.

# `x` is the candidates' design as the sampler read it (no intercept
# column: the intercept is a flag), `names` the names of the sampler's
# columns, the intercept's first.
assemble_fit <- function(runs, x, y, names, intercept, settings, seed, cores = 1L,
                         progress = FALSE) {
  p <- length(names)
  n <- nrow(x)
  nm <- names
  thin <- settings$thin
  M <- vapply(runs, function(r) length(r$logprob), integer(1))
  first <- c(0L, cumsum(M))[seq_along(M)]
  rows <- unlist(lapply(seq_along(runs), function(k) first[k] + rep(seq_len(M[k]), runs[[k]]$size)))
  cols <- unlist(lapply(runs, function(r) r$index)) + 1L
  dims <- c(sum(M), p)
  beta <- Matrix::sparseMatrix(i = rows, j = cols, x = unlist(lapply(runs, `[[`, "coef")),
                               dims = dims, dimnames = list(NULL, nm))
  GAM <- Matrix::sparseMatrix(i = rows, j = cols, x = rep(1, length(rows)), dims = dims,
                              dimnames = list(NULL, nm))
  iteration <- unlist(lapply(M, function(m) (seq_len(m) - 1L) * thin + 1L))
  chain <- rep(seq_along(runs), M)
  keep <- iteration > settings$burnin
  size <- unlist(lapply(runs, `[[`, "size")) - as.integer(intercept)
  inclusion <- Matrix::colMeans(GAM[keep, , drop = FALSE])
  names(inclusion) <- nm
  fit <- list(
    inclusion = inclusion, beta = beta, GAM = GAM,
    chain = chain, iteration = iteration, keep = keep,
    logprob = unlist(lapply(runs, `[[`, "logprob")),
    g = unlist(lapply(runs, `[[`, "g")),
    pi = if (settings$model_prior == "beta-binomial") unlist(lapply(runs, `[[`, "pi")),
    visited = unlist(lapply(runs, `[[`, "visited")) + 1L,
    numneighs = unlist(lapply(runs, `[[`, "numneighs")),
    size = as.numeric(size),
    singular = vapply(runs, function(r) if (length(r$singular)) r$singular[length(r$singular)] else 0,
                      numeric(1)),
    final = lapply(runs, function(r) {
      f <- list(mu = r$mu, phi = r$phi, g = r$g_final)
      names(f$mu) <- names(f$phi) <- nm
      f
    }),
    pointwise = pool_pointwise(runs, n),
    loglik = pointwise_matrix(runs, n),
    x = x, y = y, names = nm, intercept = intercept,
    settings = settings, seed = seed,
    dirs = unlist(lapply(runs, `[[`, "dir")),
    terms = NULL, xlevels = NULL, contrasts = NULL, call = NULL)
  fit$diagnostics <- chain_diagnostics(fit, cores = cores, progress = progress)
  class(fit) <- "logisticVS"
  fit
}

# The per-draw log-likelihoods, when the chains kept them: one row per
# recorded iteration (the chains stacked), one column per observation.
pointwise_matrix <- function(runs, n) {
  if (!length(runs[[1]]$loglik)) return(NULL)
  do.call(rbind, lapply(runs, function(r) matrix(r$loglik, ncol = n, byrow = TRUE)))
}

# Pool the chains' online sums over their kept draws: per observation the
# log pointwise predictive density lppd_i = log mean exp(ll_i), the variance
# of ll_i (WAIC's penalty) and the posterior mean of the fitted probability.
pool_pointwise <- function(runs, n) {
  kept <- vapply(runs, `[[`, numeric(1), "kept")
  K <- sum(kept)
  if (K < 1) return(NULL)
  mean <- numeric(n); m2 <- numeric(n); k <- 0
  for (r in runs) {
    if (r$kept < 1) next
    delta <- r$ll_mean - mean
    tot <- k + r$kept
    mean <- mean + delta * r$kept / tot
    m2 <- m2 + r$ll_m2 + delta^2 * k * r$kept / tot
    k <- tot
  }
  mx <- do.call(pmax, lapply(runs, `[[`, "lse_max"))
  se <- Reduce(`+`, lapply(runs, function(r) if (r$kept < 1) 0 else r$lse_sum * exp(r$lse_max - mx)))
  list(kept = K, lppd = mx + log(se) - log(K), p_waic = if (K > 1) m2 / (K - 1) else rep(NA_real_, n),
       fitted = Reduce(`+`, lapply(runs, `[[`, "prob_sum")) / K)
}

# Kept draws of one quantity as a matrix, one column per chain.
by_chain <- function(fit, values) {
  k <- fit$keep
  split_vals <- split(values[k], fit$chain[k])
  len <- unique(lengths(split_vals))
  if (length(len) != 1L) return(NULL)
  matrix(unlist(split_vals, use.names = FALSE), nrow = len)
}

# Convergence diagnostics from the posterior package: rank-normalised split
# R-hat and bulk and tail effective sample sizes of the log-probability, the
# model size, and the coefficients (0 when excluded) and indicators of the
# covariates with inclusion probability in (0.05, 0.95); and the Monte Carlo
# standard error of every inclusion probability.  Each quantity is a task of
# its own; with `cores` > 1 (where R can fork) and many draws, the tasks are
# shared among that many forked processes, since over long chains each
# costs rankings and Fourier transforms of all the kept draws.  With
# `progress`, a line on the message stream says what is being computed, and
# for how long.
chain_diagnostics <- function(fit, cores = 1L, progress = FALSE, min_work = 1e5) {
  cand <- seq_along(fit$names)
  if (fit$intercept) cand <- cand[-1L]
  mid <- cand[fit$inclusion[cand] > 0.05 & fit$inclusion[cand] < 0.95]
  vary <- which(fit$inclusion > 0 & fit$inclusion < 1)
  q_names <- c("logprob", "size", as.vector(rbind(sprintf("beta[%s]", fit$names[mid]),
                                                   sprintf("gamma[%s]", fit$names[mid]))))
  values <- function(i) {
    if (i == 1L) return(fit$logprob)
    if (i == 2L) return(fit$size)
    j <- mid[(i - 1L) %/% 2L]
    g <- as.numeric(fit$GAM[, j])
    if (i %% 2L == 1L) as.numeric(fit$beta[, j]) * g else g
  }
  stat <- function(f, m) {
    if (is.null(m) || nrow(m) < 4L || all(m == m[1])) return(NA_real_)
    suppressWarnings(f(m))
  }
  quantity <- function(i) {
    m <- by_chain(fit, values(i))
    c(rhat = stat(posterior::rhat, m), ess_bulk = stat(posterior::ess_bulk, m),
      ess_tail = stat(posterior::ess_tail, m))
  }
  mcse <- function(j) {
    m <- by_chain(fit, as.numeric(fit$GAM[, j]))
    if (is.null(m) || nrow(m) < 4L) NA_real_ else suppressWarnings(posterior::mcse_mean(m))
  }
  tasks <- c(lapply(seq_along(q_names), function(i) list(quantity, i)),
             lapply(vary, function(j) list(mcse, j)))
  t0 <- Sys.time()
  # shared among processes (each forked once, with its share of the tasks)
  # from a tenth of a second of work or so, below which forking costs more
  # than it saves; said from a second or so
  work <- sum(fit$keep) * length(tasks)
  cores <- if (work > min_work) max(1L, min(as.integer(cores), length(tasks))) else 1L
  progress <- progress && work > 10 * min_work
  if (progress)
    message(sprintf("computing convergence diagnostics of %d quantities and %d inclusion probabilities%s ...",
                    length(q_names), length(vary),
                    if (cores > 1L) sprintf(" on %d cores", cores) else ""), appendLF = FALSE)
  run <- function(t) t[[1L]](t[[2L]])
  res <- if (cores > 1L && .Platform$OS.type != "windows")
    parallel::mclapply(tasks, run, mc.cores = cores) else lapply(tasks, run)
  failed <- vapply(res, function(r) is.null(r) || inherits(r, "try-error"), logical(1))
  if (any(failed)) {
    r <- res[[which(failed)[1L]]]
    stop(sprintf("the convergence diagnostics failed: %s", if (is.null(r))
      "their process ended early" else sub("\n$", "", as.character(r))), call. = FALSE)
  }
  if (progress) message(sprintf(" %s", format_secs(as.numeric(difftime(Sys.time(), t0, units = "secs")))))
  rows <- res[seq_along(q_names)]
  out <- data.frame(quantity = q_names,
                    rhat = vapply(rows, `[[`, 0, "rhat"), ess_bulk = vapply(rows, `[[`, 0, "ess_bulk"),
                    ess_tail = vapply(rows, `[[`, 0, "ess_tail"), stringsAsFactors = FALSE)
  mc <- stats::setNames(numeric(length(fit$names)), fit$names)
  mc[vary] <- unlist(res[length(q_names) + seq_along(vary)])
  attr(out, "mcse") <- mc
  out
}

# Which quantities have not converged, as the posterior package's authors
# advise: R-hat above 1.01 or a bulk effective sample size below 400.
convergence_problems <- function(fit) {
  d <- fit$diagnostics
  if (is.null(d) || !nrow(d)) return(NULL)
  high <- d$quantity[!is.na(d$rhat) & d$rhat > 1.01]
  low <- d$quantity[!is.na(d$ess_bulk) & d$ess_bulk < 400]
  if (!length(high) && !length(low)) return(NULL)
  list(rhat = high, ess = low)
}

warn_convergence <- function(fit) {
  pr <- convergence_problems(fit)
  if (is.null(pr)) return(invisible(FALSE))
  show <- function(v) paste(c(head(v, 6), if (length(v) > 6) sprintf("and %d more", length(v) - 6)),
                            collapse = ", ")
  msg <- c(if (length(pr$rhat)) sprintf("R-hat above 1.01 for %s", show(pr$rhat)),
           if (length(pr$ess)) sprintf("bulk effective sample size below 400 for %s", show(pr$ess)))
  warning(sprintf("the chains have not converged: %s. Run longer chains (a larger `niter`), more chains, more `visits` per iteration, or give neighbourhoods that join correlated covariates; the summaries may be unreliable.",
                  paste(msg, collapse = "; ")), call. = FALSE)
  invisible(TRUE)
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
