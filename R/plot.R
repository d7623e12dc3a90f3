#' Plot a logisticVS fit
#'
#' Draws, in base graphics, one panel per type asked for, side by side (or
#' into the caller's layout when `par(mfrow)` already has several cells):
#' \describe{
#'   \item{`"inclusion"`}{the posterior inclusion probabilities of the `top`
#'     most probable covariates, as bars (a dashed line at 0.5);}
#'   \item{`"size"`}{the posterior distribution of the model size (bars)
#'     against its prior (points), the prior following the fit's model prior
#'     as in [model_table()];}
#'   \item{`"trace"`}{two panels: the traces of the log-probability and of
#'     the model size, one line per chain, the end of the burn-in dashed;}
#'   \item{`"coefficients"`}{the posterior median and the 50\% and `level`
#'     intervals of the coefficients given inclusion of the `top` most
#'     probable covariates, the points shaded by inclusion probability (given
#'     on the right);}
#'   \item{`"models"`}{an image of the `nmodels` most visited models: one
#'     column per model, ranked, one row per covariate (those in the models
#'     shown, by inclusion probability), a cell filled when the model includes
#'     the covariate, darker for more probable models; the visit frequencies
#'     on top;}
#'   \item{`"network"`}{the neighbourhood network of the `top` most probable
#'     covariates, each drawn with a size and colour given by its inclusion
#'     probability, in the force-directed layout of \pkg{igraph} when it is
#'     installed (a circle otherwise).}
#' }
#' The default is `type = c("trace", "inclusion")`, the three panels that
#' `which = 1:3` chose before types existed (`which` still works: 1 the
#' log-probability trace, 2 the model-size trace, 3 the inclusion
#' probabilities).
#'
#' @param x a fit returned by [logisticVS()].
#' @param type the panels: some of `"inclusion"`, `"size"`, `"trace"`,
#'   `"coefficients"`, `"models"`, `"network"`.
#' @param which the former choice of panels by number (see above).
#' @param top number of covariates shown in the `"inclusion"`,
#'   `"coefficients"`, `"models"` and `"network"` panels (the most probable).
#' @param nmodels number of models in the `"models"` panel.
#' @param level probability of the outer intervals of `"coefficients"`.
#' @param ... further graphical parameters passed to the main plotting call
#'   of each panel.
#' @return `x`, invisibly.
#' @examples
#' data(Pima.tr, package = "MASS")
#' fit <- logisticVS(type ~ ., data = Pima.tr, niter = 300, chains = 2, cores = 1,
#'                   seed = 1, progress = FALSE)
#' plot(fit)
#' plot(fit, type = c("size", "models"))
#' plot(fit, type = "network")
#' @importFrom graphics axis box image plot plot.new points segments text title
#' @export
plot.logisticVS <- function(x, type = NULL, which = NULL, top = 30L, nmodels = 20L,
                            level = 0.95, ...) {
  types <- c("inclusion", "size", "trace", "coefficients", "models", "network")
  if (!is.null(type) && !is.null(which))
    fail_arg("which", "and `type` both choose the panels; give one of them")
  if (!is.null(which)) {
    which <- intersect(which, 1:3)
    if (!length(which)) fail_arg("which", "must contain some of 1, 2 and 3")
    panels <- c("logprob", "size_trace", "inclusion")[which]
  } else {
    if (is.null(type)) type <- c("trace", "inclusion")
    if (!is.character(type) || !length(type) || !all(type %in% types))
      fail_arg("type", sprintf("must be some of %s", paste(sprintf("\"%s\"", types), collapse = ", ")))
    panels <- unlist(lapply(type, function(t) if (t == "trace") c("logprob", "size_trace") else t))
  }
  top <- if (identical(top, Inf)) .Machine$integer.max else check_count(top, "top")
  nmodels <- check_count(nmodels, "nmodels")
  check_level(level)
  # several panels side by side, unless the caller laid out the device
  if (length(panels) > 1L && all(par("mfrow") == 1L)) {
    op <- par(mfrow = c(1L, length(panels)))
    on.exit(par(op), add = TRUE)
  }
  for (p in panels) switch(p,
    logprob = trace_panel(x, x$logprob, "log-probability", "Log-probability", ...),
    size_trace = trace_panel(x, x$size, "model size", "Model size", ...),
    inclusion = inclusion_panel(x, top, ...),
    size = size_panel(x, ...),
    coefficients = coefficients_panel(x, top, level, ...),
    models = models_panel(x, nmodels, top, ...),
    network = network_panel(x, top, ...))
  invisible(x)
}

pip_colours <- function(p) {
  pal <- hcl.colors(101, "YlOrRd", rev = TRUE)
  pal[pmin(101L, pmax(1L, round(100 * p) + 1L))]
}

candidate_pip <- function(x) x$inclusion[candidate_columns(x)]

trace_panel <- function(x, v, ylab, main, ...) {
  nch <- max(x$chain)
  cols <- if (nch > 1L) hcl.colors(nch, "Dark 3") else "black"
  m <- matrix(NA_real_, max(tabulate(x$chain)), nch)
  it <- matrix(NA_real_, nrow(m), nch)
  for (k in seq_len(nch)) {
    s <- x$chain == k
    m[seq_len(sum(s)), k] <- v[s]
    it[seq_len(sum(s)), k] <- x$iteration[s]
  }
  matplot(it, m, type = "l", lty = 1, col = cols, xlab = "iteration", ylab = ylab, main = main, ...)
  if (x$settings$burnin > 0) abline(v = x$settings$burnin, lty = 2, col = "grey40")
  if (nch > 1L) legend("bottomright", legend = paste("chain", seq_len(nch)), col = cols, lty = 1,
                       bty = "n", cex = 0.8)
}

inclusion_panel <- function(x, top, ...) {
  pip <- head(sort(candidate_pip(x), decreasing = TRUE), top)
  op <- par(mar = c(4.1, max(4.1, 0.6 * max(nchar(names(pip))) + 1), 3.1, 1.1))
  on.exit(par(op))
  barplot(rev(pip), horiz = TRUE, las = 1, xlim = c(0, 1), col = "steelblue",
          xlab = "posterior inclusion probability", main = "Inclusion probabilities",
          cex.names = 0.8, ...)
  abline(v = 0.5, lty = 2, col = "grey40")
}

# Prior probabilities of the model sizes 0..q under the fit's model prior
# (see model_size_prior()).
size_prior <- function(x) model_size_prior(x)

size_panel <- function(x, ...) {
  q <- length(candidate_columns(x))
  sz <- x$size[x$keep]
  post <- tabulate(sz + 1L, q + 1L) / length(sz)
  prior <- size_prior(x)
  # sizes up to about twice the largest visited, or the whole prior when it
  # is not much wider
  smax <- max(sz)
  hi <- min(q, max(2L * smax + 5L, 10L))
  bulk <- which(cumsum(prior) >= 0.995)[1L] - 1L
  if (bulk <= 3L * smax + 10L) hi <- min(q, max(hi, bulk))
  d <- 0:hi
  beyond <- sum(prior[-(d + 1L)])
  lwd <- max(1, min(10, 250 / length(d)))
  plot(d, post[d + 1L], type = "h", lwd = lwd, lend = 1, col = "steelblue",
       ylim = c(0, max(post, prior[d + 1L])), xlab = "model size (intercept not counted)",
       ylab = "probability", main = "Model size", ...)
  points(d, prior[d + 1L], pch = 19, cex = 0.6, col = "grey20")
  lines(d, prior[d + 1L], col = "grey20")
  legend("topright", legend = c("posterior", if (beyond > 0.005)
    sprintf("prior (%.2f above %d)", beyond, hi) else "prior"), col = c("steelblue", "grey20"),
         lty = 1, lwd = c(4, 1), pch = c(NA, 19), bty = "n", cex = 0.8)
}

coefficients_panel <- function(x, top, level, ...) {
  pip <- candidate_pip(x)
  pip <- head(sort(pip[pip > 0], decreasing = TRUE), top)
  if (!length(pip)) {
    plot.new()
    title(main = "Coefficients given inclusion")
    text(0.5, 0.5, "no covariate was ever included")
    return(invisible())
  }
  a <- (1 - level) / 2
  j <- match(names(pip), x$names)
  qs <- t(vapply(j, function(k) quantile(conditional_draws(x, k), c(a, 0.25, 0.5, 0.75, 1 - a),
                                         names = FALSE), numeric(5)))
  k <- length(j)
  yy <- rev(seq_len(k))
  op <- par(mar = c(4.1, max(4.1, 0.6 * max(nchar(names(pip))) + 1), 3.1, 3.1))
  on.exit(par(op))
  plot(qs[, 3L], yy, xlim = range(qs, 0), ylim = c(0.5, k + 0.5), type = "n", yaxt = "n",
       xlab = "coefficient given inclusion", ylab = "", main = "Coefficients given inclusion", ...)
  abline(v = 0, lty = 2, col = "grey40")
  segments(qs[, 1L], yy, qs[, 5L], yy, col = "grey40")
  segments(qs[, 2L], yy, qs[, 4L], yy, lwd = 3, col = "grey20")
  points(qs[, 3L], yy, pch = 21, bg = pip_colours(pip), cex = 1.3)
  axis(2, at = yy, labels = names(pip), las = 1, cex.axis = 0.8)
  axis(4, at = yy, labels = formatC(pip, format = "f", digits = 2), las = 1, cex.axis = 0.7,
       tick = FALSE, line = -0.5)
}

models_panel <- function(x, nmodels, top, ...) {
  tab <- model_table(x, nmodels)
  mem <- attr(tab, "members")
  covs <- unique(unlist(mem))
  if (!length(covs)) {
    plot.new()
    title(main = "Most probable models")
    text(0.5, 0.5, "only the model without covariates was visited")
    return(invisible())
  }
  covs <- head(covs[order(-x$inclusion[covs], covs)], top)
  K <- nrow(tab)
  z <- matrix(NA_real_, K, length(covs))
  for (r in seq_len(K)) z[r, covs %in% mem[[r]]] <- log(tab$frequency[r])
  z <- z[, rev(seq_along(covs)), drop = FALSE]
  lab <- rev(x$names[covs])
  rng <- range(log(tab$frequency))
  if (diff(rng) == 0) rng <- rng + c(-1, 0)
  op <- par(mar = c(4.1, max(4.1, 0.6 * max(nchar(lab)) + 1), 5.1, 1.1))
  on.exit(par(op))
  image(seq_len(K), seq_along(covs), z, zlim = rng, col = hcl.colors(24, "Blues 3", rev = TRUE),
        axes = FALSE, xlab = "model rank", ylab = "", ...)
  abline(v = seq(0.5, K + 0.5), h = seq(0.5, length(covs) + 0.5), col = "grey85")
  axis(1, at = seq_len(K), cex.axis = 0.8)
  axis(2, at = seq_along(covs), labels = lab, las = 1, cex.axis = 0.8)
  axis(3, at = seq_len(K), labels = formatC(tab$frequency, format = "g", digits = 2), las = 2,
       cex.axis = 0.7)
  title(main = "Most probable models", line = 3.5)
  box()
}

network_panel <- function(x, top, ...) {
  pip <- candidate_pip(x)
  nb <- x$settings$neighbours
  sel <- names(head(sort(pip, decreasing = TRUE), top))
  sel <- sel[order(match(sel, names(pip)))]
  A <- methods::as(nb[sel, sel, drop = FALSE], "generalMatrix")
  A <- A | Matrix::t(A)
  e <- Matrix::which(A, arr.ind = TRUE)
  e <- e[e[, 1L] < e[, 2L], , drop = FALSE]
  k <- length(sel)
  xy <- NULL
  if (k > 2L && nrow(e) && requireNamespace("igraph", quietly = TRUE)) {
    g <- igraph::make_empty_graph(k, directed = FALSE)
    g <- igraph::add_edges(g, as.vector(t(e)))
    rng <- save_rng()
    on.exit(restore_rng(rng), add = TRUE)
    set.seed(1L)
    xy <- igraph::layout_with_fr(g)
  }
  if (is.null(xy)) {
    th <- 2 * pi * (seq_len(k) - 1) / k
    xy <- cbind(cos(th), sin(th))
  }
  p <- pip[sel]
  op <- par(mar = c(1.1, 1.1, 3.1, 1.1))
  on.exit(par(op), add = TRUE)
  plot(xy, type = "n", axes = FALSE, xlab = "", ylab = "", asp = 1,
       xlim = range(xy[, 1L]) + c(-0.15, 0.15) * diff(range(xy[, 1L]) + c(0, 1)),
       ylim = range(xy[, 2L]) + c(-0.15, 0.15) * diff(range(xy[, 2L]) + c(0, 1)),
       main = "Neighbourhood network", ...)
  if (nrow(e)) segments(xy[e[, 1L], 1L], xy[e[, 1L], 2L], xy[e[, 2L], 1L], xy[e[, 2L], 2L],
                        col = "grey70")
  points(xy, pch = 21, bg = pip_colours(p), cex = 1 + 2.5 * p)
  show <- if (k <= 40L) rep(TRUE, k) else p >= 0.5
  if (any(show)) text(xy[show, , drop = FALSE], labels = sel[show], pos = 3, cex = 0.7, offset = 0.7)
  legend("bottomleft", legend = c("0.1", "0.5", "0.9"), pt.cex = 1 + 2.5 * c(0.1, 0.5, 0.9),
         pch = 21, pt.bg = pip_colours(c(0.1, 0.5, 0.9)), title = "inclusion", bty = "n",
         cex = 0.7, y.intersp = 1.6, x.intersp = 1.6)
}
