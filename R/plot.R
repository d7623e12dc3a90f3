#' Plot a logisticVS fit
#'
#' Draws the pictures of a fit with \pkg{ggplot2}, one per type asked for,
#' and returns them as objects to print, modify (add themes, scales or
#' labels with `+`) and save ([ggplot2::ggsave()]), as with \pkg{bayesplot}:
#' \describe{
#'   \item{`"trace"`}{the traces of the log-probability and of the model
#'     size after burn-in, one panel per chain and quantity (so no chain
#'     hides another; the chains of a quantity share its axis); with
#'     `burnin = TRUE` the whole chains, the end of the burn-in dashed (the
#'     first iterations often lie far from the rest and flatten the kept
#'     part); long chains are shown at 2000 evenly spaced iterations each
#'     (the subtitle says so); three iteration ticks a panel (two beyond
#'     four chains);}
#'   \item{`"inclusion"`}{the posterior inclusion probabilities of the `top`
#'     most probable covariates (`fit$inclusion`, the averaged conditional
#'     probabilities), as bars with two Monte Carlo standard errors either
#'     side, the frequency of inclusion as a cross, a dashed line at 0.5;}
#'   \item{`"size"`}{the posterior distribution of the model size (bars)
#'     against its prior (points), the prior following the fit's model prior
#'     as in [model_table()];}
#'   \item{`"coefficients"`}{the posterior median and the 50% and `level`
#'     intervals of the coefficients given inclusion of the `top` most
#'     probable covariates, on the scale chosen by `scale`, each point filled
#'     by the covariate's inclusion probability;}
#'   \item{`"models"`}{the `nmodels` most visited models: one column per
#'     model, ranked, a filled cell for each covariate it includes, the fill
#'     giving the model's posterior probability (its visit frequency, also
#'     written above each column; the fill is on a log scale, so that a
#'     model visited a few times stays visible beside one visited thousands
#'     of times).  The covariates in which the models shown differ come
#'     first, in their own panel ("differ"), then those in every model shown
#'     ("in all"); at most `top` rows in all, those of "in all" left out
#'     first;}
#'   \item{`"network"`}{the neighbourhood network of the `top` most probable
#'     covariates, every one labelled, each drawn with a size and colour given
#'     by its inclusion probability, in the force-directed layout of
#'     \pkg{igraph} when it is installed and the covariates shown have
#'     neighbours among them (a circle otherwise); the labels are kept apart
#'     with \pkg{ggrepel} when it is installed, each joined to its node.}
#' }
#' Every covariate shown is labelled, and the subtitle says how many are
#' not shown.  The default is `type = c("trace", "inclusion")`; `which`, the
#' older choice by number, still works (1 the log-probability trace, 2 the
#' model-size trace, 3 the inclusion probabilities).  Several types are laid
#' out in a grid by \pkg{patchwork}, two to a row: give each picture about
#' 5 by 3.5 inches, for instance `ggsave(f, plot(fit, type = c("trace",
#' "inclusion", "size", "models")), width = 10, height = 7)`.  With more than
#' two pictures, each shows fewer covariates by default (15), names longer
#' than 22 characters are cut (an ellipsis ending them), and the chains'
#' panels are headed by their numbers only.  The labels of the covariates
#' are 8 to 9 pt for up to 30 of them, smaller beyond: a picture of many
#' covariates (`top = Inf` at p = 200) needs about an eighth of an inch of
#' height per covariate.
#'
#' @param x a fit returned by [logisticVS()].
#' @param type the pictures: some of `"trace"`, `"inclusion"`, `"size"`,
#'   `"coefficients"`, `"models"`, `"network"`.
#' @param which the former choice of panels by number (see above).
#' @param top number of covariates shown in the `"inclusion"`,
#'   `"coefficients"`, `"models"` and `"network"` pictures (the most
#'   probable; `Inf` for all).  By default 30, or 15 when more than two
#'   pictures share the device.
#' @param nmodels number of models in the `"models"` picture.
#' @param level probability of the outer intervals of `"coefficients"`.
#' @param scale the scale of `"coefficients"`: `"standardised"` (the change
#'   of the log-odds per standard deviation of the covariate's design
#'   column, so that covariates measured in different units compare; a 0/1
#'   column, such as a dummy of a factor, keeps the change from 0 to 1, in a
#'   panel of its own),
#'   `"odds"` (odds ratios per unit of the covariate, on a log axis) or
#'   `"raw"` (the coefficients as fitted).
#' @param burnin logical: show the burn-in iterations in the traces.
#' @param ncol number of columns of the grid of several pictures (by
#'   default two, or one for a single picture).
#' @param ... nothing: graphical settings are made on the returned objects
#'   (an error names anything given here).
#' @return A `ggplot` object for one picture, a `patchwork` object (which
#'   also takes `+` and `&` for themes) for several.  Printing draws it.
#' @seealso [model_table()], [summary.logisticVS()].
#' @examples
#' data(Pima.tr, package = "MASS")
#' fit <- logisticVS(type ~ ., data = Pima.tr, niter = 300, chains = 2, cores = 1,
#'                   seed = 1, progress = FALSE)
#' plot(fit)
#' plot(fit, type = c("size", "models"))
#' plot(fit, type = "coefficients", scale = "odds")
#' plot(fit, type = "trace", burnin = TRUE)
#' # pictures are ggplot2 objects
#' p <- plot(fit, type = "inclusion") + ggplot2::theme_minimal()
#' @export
plot.logisticVS <- function(x, type = NULL, which = NULL, top = NULL, nmodels = 20L,
                            level = 0.95, scale = c("standardised", "odds", "raw"),
                            burnin = FALSE, ncol = NULL, ...) {
  types <- c("trace", "inclusion", "size", "coefficients", "models", "network")
  extra <- ...names()
  if (...length())
    stop(sprintf("plot() of a fit has no argument %s: the pictures are ggplot2 objects, to change with `+` (labels, themes, scales)",
                 if (is.null(extra) || !nzchar(extra[1])) "given by position there" else sprintf("`%s`", extra[1])),
         call. = FALSE)
  if (!is.null(type) && !is.null(which))
    fail_arg("which", "and `type` both choose the panels; give one of them")
  if (!is.null(which)) {
    which <- intersect(which, 1:3)
    if (!length(which)) fail_arg("which", "must contain some of 1, 2 and 3")
    traces <- c("logprob", "size")[intersect(which, 1:2)]
    panels <- c(if (length(traces)) "trace", if (3L %in% which) "inclusion")
  } else {
    if (is.null(type)) type <- c("trace", "inclusion")
    if (!is.character(type) || !length(type) || !all(type %in% types))
      fail_arg("type", sprintf("must be some of %s", paste(sprintf("\"%s\"", types), collapse = ", ")))
    panels <- unique(type)
    traces <- c("logprob", "size")
  }
  # fewer covariates by default when several pictures share the device, so
  # that every label keeps its room
  # more than two pictures share the device: fewer covariates by default,
  # shorter strip labels, smaller nodes, legends below the picture
  compact <- length(panels) > 2L
  if (is.null(top)) top <- if (compact) 15L else 30L
  top <- if (identical(top, Inf)) .Machine$integer.max else check_count(top, "top")
  nmodels <- check_count(nmodels, "nmodels")
  burnin <- check_flag(burnin, "burnin")
  check_level(level)
  scale <- choose_arg(scale)
  if (!is.null(ncol)) ncol <- check_count(ncol, "ncol")
  plots <- lapply(panels, function(p) switch(p,
    trace = trace_plot(x, traces, burnin, compact),
    inclusion = inclusion_plot(x, top, compact),
    size = size_plot(x),
    coefficients = coefficients_plot(x, top, level, scale, compact),
    models = models_plot(x, nmodels, top, compact),
    network = network_plot(x, top, compact)))
  if (length(plots) == 1L) return(plots[[1L]])
  patchwork::wrap_plots(plots, ncol = if (is.null(ncol)) 2L else ncol)
}

pip_fill <- function(name = "inclusion\nprobability", breaks = c(0, 0.5, 1))
  ggplot2::scale_fill_distiller(name = name, palette = "YlOrRd", direction = 1,
                                limits = c(0, 1), breaks = breaks)

candidate_pip <- function(x) column_inclusion(x)[candidate_columns(x)]

# The `top` candidates with the largest inclusion probabilities, largest
# first (ties in design order).
top_candidates <- function(x, top) {
  pip <- candidate_pip(x)
  head(pip[order(-pip, seq_along(pip))], top)
}

# Axis text that stays legible as the number of labels grows: 8 to 9 pt
# for the numbers of covariates shown by default (at most 30), smaller only
# for longer lists (down to 5 pt, a covariate every eighth of an inch).
label_size <- function(k, compact = FALSE) {
  s <- min(if (compact) 8.5 else 9, 240 / max(k, 1))
  if (k <= 30) max(s, 8) else max(s, 5)
}

# Covariate names cut to `width` characters for the narrow panels of a
# grid: an ellipsis in place of the end or, when the names would then
# coincide, of a middle part (keeping the ends that tell them apart);
# names that cannot be told apart so keep their full length.
short_names <- function(v, width = 22L) {
  long <- nchar(v) > width
  if (!any(long)) return(v)
  for (tail in c(0L, 4L, 8L, 12L, width - 4L)) {
    cut <- v
    cut[long] <- paste0(substr(v[long], 1L, width - 1L - tail), "\u2026",
                        substring(v[long], nchar(v[long]) - tail + 1L))
    if (!anyDuplicated(cut)) return(cut)
  }
  v
}

shown_note <- function(shown, of, what = "covariates")
  if (shown < of) sprintf("the %d most probable of %d %s", shown, of, what) else
    if (of == 1L) sprintf("the only %s", sub("s$", "", what)) else sprintf("all %d %s", of, what)

# Subtitle lines, one per piece, so that none is wider than a narrow panel.
lines_of <- function(...) paste(c(...), collapse = "\n")

empty_plot <- function(title, text)
  ggplot2::ggplot() + ggplot2::annotate("text", x = 0, y = 0, label = text) +
  ggplot2::labs(title = title) + ggplot2::theme_void() +
  ggplot2::theme(plot.title = ggplot2::element_text(face = "bold"))

theme_vs <- function() ggplot2::theme_bw() +
  ggplot2::theme(plot.title = ggplot2::element_text(face = "bold"),
                 plot.subtitle = ggplot2::element_text(size = ggplot2::rel(0.8), colour = "grey25"),
                 plot.title.position = "plot", panel.grid.minor = ggplot2::element_blank())

# Iteration numbers in short form for narrow panels: 150000 as "150k"
# (from `from` on).
iteration_labels <- function(b, from = 10000) {
  big <- !is.na(b) & max(abs(b), na.rm = TRUE) >= from
  ifelse(big, paste0(format(b / 1000, trim = TRUE, scientific = FALSE), "k"),
         format(b, trim = TRUE, scientific = FALSE))
}

trace_plot <- function(x, quantities = c("logprob", "size"), burnin = FALSE, compact = FALSE,
                       points = 2000L) {
  labels <- c(logprob = "log-probability", size = "model size")
  nch <- max(x$chain)
  # short names on the strips of the short panels of a grid
  strips <- if (compact) c(logprob = "log-prob.", size = "size") else labels
  # the kept draws, or every recorded iteration with the burn-in
  shown_rows <- if (burnin) seq_along(x$chain) else which(x$keep)
  if (!length(shown_rows)) shown_rows <- seq_along(x$chain)
  burnin <- burnin || !any(x$keep)
  chain_of <- x$chain[shown_rows]
  rows <- unlist(lapply(seq_len(nch), function(k) {
    r <- shown_rows[chain_of == k]
    r[unique(round(seq(1, length(r), length.out = min(length(r), points))))]
  }))
  per_chain <- max(tabulate(chain_of))
  # the chain of each panel: "chain 2", or "2" when the panels are narrow
  strip <- if (compact && nch > 2L) "%d" else "chain %d"
  d <- do.call(rbind, lapply(quantities, function(q) data.frame(
    iteration = x$iteration[rows], value = x[[q]][rows],
    chain = factor(sprintf(strip, x$chain[rows]), sprintf(strip, seq_len(nch))),
    quantity = factor(strips[[q]], strips[quantities]))))
  shown <- max(tabulate(x$chain[rows]))
  p <- ggplot2::ggplot(d, ggplot2::aes(.data$iteration, .data$value, colour = .data$chain)) +
    ggplot2::geom_line(linewidth = 0.3, show.legend = FALSE) +
    ggplot2::facet_grid(ggplot2::vars(.data$quantity), ggplot2::vars(.data$chain),
                        scales = "free_y", switch = "y") +
    # three ticks a panel (two beyond four chains), in short form ("1.5k")
    # when the panels are narrow
    ggplot2::scale_x_continuous(breaks = function(lim) inner_breaks(lim, if (nch > 4L) 2L else 3L),
                                labels = function(b) iteration_labels(b, if (nch > 2L) 1000 else 10000)) +
    ggplot2::scale_colour_manual(values = grDevices::hcl.colors(max(nch, 2L), "Dark 3")[seq_len(nch)]) +
    ggplot2::labs(title = if (length(quantities) > 1L) "Traces" else
                    sprintf("Trace of the %s", labels[[quantities]]),
                  subtitle = lines_of(paste0(if (nch > 1L) sprintf("%d chains, a panel each", nch) else "one chain",
                                             if (x$settings$burnin == 0) "" else
                                               if (!burnin) ", after burn-in" else
                                               if (x$settings$burnin > 0) "; dashed: end of burn-in"),
                                      if (shown < per_chain)
                                        sprintf("%d of %d iterations per chain shown", shown, per_chain)),
                  x = "iteration", y = NULL) + theme_vs() +
    ggplot2::theme(strip.placement = "outside", strip.background.y = ggplot2::element_blank(),
                   strip.text.y.left = ggplot2::element_text(angle = 90))
  if (burnin && x$settings$burnin > 0)
    p <- p + ggplot2::geom_vline(xintercept = x$settings$burnin, linetype = 2, colour = "grey40")
  p
}

inclusion_plot <- function(x, top, compact = FALSE) {
  mc <- inclusion_se(x)
  if (is.null(x$units)) {
    pip <- top_candidates(x, top)
    q <- length(candidate_columns(x))
    se <- if (length(mc)) unname(mc[names(pip)]) else rep(NA_real_, length(pip))
  } else {  # one bar per unit (its columns are in or out together)
    pip <- head(x$inclusion[order(-x$inclusion, seq_along(x$inclusion))], top)
    q <- length(x$inclusion)
    first <- vapply(x$units$columns[match(names(pip), x$units$labels)], `[`, character(1), 1L)
    mc <- unit_to_columns(x, mc, 0)
    se <- if (length(mc)) unname(mc[first]) else rep(NA_real_, length(pip))
  }
  d <- data.frame(covariate = factor(names(pip), rev(names(pip))), pip = unname(pip),
                  lo = pmax(0, unname(pip) - 2 * se), hi = pmin(1, unname(pip) + 2 * se))
  # the frequencies of inclusion beside the averaged conditionals
  freq <- if (!is.null(x$inclusion_mcse) && !is.null(x$inclusion_freq)) unname(x$inclusion_freq[names(pip)])
  p <- ggplot2::ggplot(d, ggplot2::aes(.data$pip, .data$covariate)) +
    ggplot2::geom_col(fill = "steelblue", width = 0.75) +
    ggplot2::geom_vline(xintercept = 0.5, linetype = 2, colour = "grey40") +
    ggplot2::scale_x_continuous(limits = c(0, 1), expand = ggplot2::expansion(c(0, 0.02))) +
    ggplot2::labs(title = "Inclusion probabilities",
                  subtitle = lines_of(shown_note(nrow(d), q),
                                      if (any(!is.na(se))) "whiskers: two Monte Carlo standard errors",
                                      if (!is.null(freq)) "crosses: frequency of inclusion"),
                  x = "posterior inclusion probability", y = NULL) + theme_vs() +
    ggplot2::theme(axis.text.y = ggplot2::element_text(size = label_size(nrow(d), compact)),
                   panel.grid.major.y = ggplot2::element_blank())
  if (compact) p <- p + ggplot2::scale_y_discrete(labels = short_names)
  if (any(!is.na(se)))
    p <- p + ggplot2::geom_errorbar(ggplot2::aes(xmin = .data$lo, xmax = .data$hi), width = 0.3,
                                    orientation = "y", colour = "grey20", na.rm = TRUE)
  if (!is.null(freq))
    p <- p + ggplot2::geom_point(data = transform(d, freq = freq), ggplot2::aes(x = .data$freq),
                                 shape = 4, size = 2, colour = "darkorange3")
  p
}

# Prior probabilities of the model sizes 0..q under the fit's model prior
# (see model_size_prior()).
size_prior <- function(x) model_size_prior(x)

size_plot <- function(x) {
  # over units, the size counts units
  q <- if (is.null(x$units)) length(candidate_columns(x)) else length(x$units$labels)
  sz <- if (is.null(x$units)) x$size[x$keep] else unit_sizes(x)[x$keep]
  post <- tabulate(sz + 1L, q + 1L) / length(sz)
  prior <- size_prior(x)
  # sizes up to about twice the largest visited, or the whole prior when it
  # is not much wider
  smax <- max(sz)
  hi <- min(q, max(2L * smax + 5L, 10L))
  bulk <- which(cumsum(prior) >= 0.995)[1L] - 1L
  if (bulk <= 3L * smax + 10L) hi <- min(q, max(hi, bulk))
  s <- 0:hi
  beyond <- sum(prior[-(s + 1L)])
  d <- rbind(data.frame(size = s, probability = post[s + 1L], what = "posterior"),
             data.frame(size = s, probability = prior[s + 1L], what = "prior"))
  ggplot2::ggplot(d, ggplot2::aes(.data$size, .data$probability)) +
    ggplot2::geom_col(data = d[d$what == "posterior", ], ggplot2::aes(fill = .data$what), width = 0.8) +
    ggplot2::geom_line(data = d[d$what == "prior", ], ggplot2::aes(colour = .data$what)) +
    ggplot2::geom_point(data = d[d$what == "prior", ], ggplot2::aes(colour = .data$what), size = 1.2) +
    ggplot2::scale_fill_manual(NULL, values = c(posterior = "steelblue")) +
    ggplot2::scale_colour_manual(NULL, values = c(prior = "grey20")) +
    ggplot2::scale_x_continuous(breaks = scales_breaks(hi)) +
    ggplot2::labs(title = "Model size",
                  subtitle = lines_of(sprintf("number of the %d %s in the model", q,
                                              if (is.null(x$units)) "covariates" else "units"),
                                      if (beyond > 0.005)
                                        sprintf("prior probability %.2f above %d not shown", beyond, hi)),
                  x = "model size (intercept not counted)", y = "probability") + theme_vs() +
    # the legend above the panel, where it can hide no bar
    ggplot2::theme(legend.position = "top", legend.justification = "left",
                   legend.margin = ggplot2::margin(0, 0, 0, 0),
                   legend.box.spacing = ggplot2::unit(2, "pt"),
                   legend.key.size = ggplot2::unit(0.8, "lines"))
}

# At most `n` evenly spaced round breaks away from the ends of the axis
# (so that the labels of panels side by side do not run into each other):
# the finest steps of pretty() (or every other one of them) that leave at
# most `n` inside, two at least where they can.
inner_breaks <- function(lim, n = 3L) {
  inside <- function(b) b[b > lim[1] + 0.1 * diff(lim) & b < lim[2] - 0.1 * diff(lim)]
  for (k in seq(n + 3L, 1L)) {
    b <- inside(pretty(lim, k))
    if (length(b) > n) b <- b[c(TRUE, FALSE)]
    if (length(b) >= min(2L, n) && length(b) <= n) return(b)
  }
  b <- inside(pretty(lim, 2L))
  if (length(b) && length(b) <= n) return(b)
  b <- pretty(lim, 1L)
  b[b >= lim[1] & b <= lim[2]]
}

# Labels of a log scale in plain numbers (0.001, 1, 100), never in
# scientific notation; NA stays NA.
plain_labels <- function(b, digits) {
  out <- trimws(formatC(b, format = "fg", digits = digits))
  out[is.na(b)] <- NA_character_
  out
}

# At most four breaks of a log scale over `lim`: 1, 3 and 10 times powers of
# ten where the range spans a decade, else its two ends rounded inwards.
log_breaks <- function(lim) {
  e <- floor(log10(lim[1L])):ceiling(log10(lim[2L]))
  b <- sort(c(10^e, 3 * 10^e))
  b <- b[b >= lim[1L] & b <= lim[2L]]
  if (length(b) > 4L) b <- 10^e[10^e >= lim[1L] & 10^e <= lim[2L]]
  if (length(b) >= 2L) return(b)
  c(ceiling_sig(lim[1L]), floor_sig(lim[2L]))
}
ceiling_sig <- function(v, digits = 2L) { m <- 10^(floor(log10(v)) - digits + 1); ceiling(v / m) * m }
floor_sig <- function(v, digits = 2L) { m <- 10^(floor(log10(v)) - digits + 1); floor(v / m) * m }

scales_breaks <- function(hi) {
  b <- pretty(c(0, hi), n = 8)
  b[b == round(b) & b <= hi]
}

# Kept draws of covariate j (a column of the sampler's design) given
# inclusion, on the chosen scale; fit$x holds the covariates only.  On the
# standardised scale a 0/1 column (a dummy) keeps its coefficient, the
# change from 0 to 1, rather than the change per standard deviation.
scaled_draws <- function(x, j, scale) {
  b <- conditional_draws(x, j)
  if (scale == "standardised" && !is_dummy(x, j))
    b * stats::sd(x$x[, j - as.integer(isTRUE(x$intercept))]) else b
}

# Whether design column j of the fit takes the values 0 and 1 only.
is_dummy <- function(x, j) {
  v <- x$x[, j - as.integer(isTRUE(x$intercept))]
  all(v == 0 | v == 1)
}

coefficients_plot <- function(x, top, level, scale, compact = FALSE) {
  title <- "Coefficients given inclusion"
  pip <- top_candidates(x, top)
  q <- length(candidate_columns(x))
  pip <- pip[pip > 0]
  if (!length(pip)) return(empty_plot(title, "no covariate was ever included"))
  a <- (1 - level) / 2
  j <- match(names(pip), x$names)
  qs <- t(vapply(j, function(k) quantile(scaled_draws(x, k, scale), c(a, 0.25, 0.5, 0.75, 1 - a),
                                         names = FALSE), numeric(5)))
  if (scale == "odds") qs <- exp(qs)
  d <- data.frame(covariate = factor(names(pip), rev(names(pip))), pip = unname(pip),
                  lo = qs[, 1L], q1 = qs[, 2L], med = qs[, 3L], q3 = qs[, 4L], hi = qs[, 5L])
  dummy <- vapply(j, function(k) is_dummy(x, k), logical(1))
  # on the standardised scale, the 0/1 columns in a panel of their own:
  # their coefficient is the change from 0 to 1, not per standard deviation
  groups <- c("per standard\ndeviation", "0/1 covariates:\nfrom 0 to 1")
  d$group <- factor(groups[1L + dummy], groups)
  split <- scale == "standardised" && any(dummy)
  xlab <- switch(scale, standardised = if (!split) "log-odds per standard deviation of the covariate" else
                   if (all(dummy)) "change of the log-odds from 0 to 1 of the covariate" else
                   "change of the log-odds (per standard deviation; 0/1 covariates from 0 to 1)",
                 odds = "odds ratio per unit of the covariate",
                 raw = "log-odds per unit of the covariate")
  p <- ggplot2::ggplot(d, ggplot2::aes(y = .data$covariate)) +
    ggplot2::geom_vline(xintercept = if (scale == "odds") 1 else 0, linetype = 2, colour = "grey40") +
    ggplot2::geom_linerange(ggplot2::aes(xmin = .data$lo, xmax = .data$hi), colour = "grey40") +
    ggplot2::geom_linerange(ggplot2::aes(xmin = .data$q1, xmax = .data$q3), linewidth = 1.2, colour = "grey20") +
    ggplot2::geom_point(ggplot2::aes(x = .data$med, fill = .data$pip), shape = 21, size = 2.6) +
    pip_fill() +
    ggplot2::labs(title = title,
                  subtitle = lines_of(shown_note(nrow(d), q),
                                      sprintf("median, 50%% and %g%% intervals", 100 * level)),
                  x = xlab, y = NULL) + theme_vs() +
    ggplot2::theme(axis.text.y = ggplot2::element_text(size = label_size(nrow(d), compact)),
                   strip.text.y = ggplot2::element_text(angle = 0))
  if (split && !all(dummy))
    p <- p + ggplot2::facet_grid(ggplot2::vars(.data$group), scales = "free_y", space = "free_y")
  if (compact) p <- p + ggplot2::scale_y_discrete(labels = short_names)
  # odds ratios as plain numbers (0.001, 1, 100), never in scientific notation
  if (scale == "odds")
    p <- p + ggplot2::scale_x_log10(labels = function(b) plain_labels(b, 3L))
  p
}

models_plot <- function(x, nmodels, top, compact = FALSE) {
  title <- "Most probable models"
  tab <- model_table(x, nmodels)
  mem <- attr(tab, "members")
  covs <- unique(unlist(mem))
  if (!length(covs)) return(empty_plot(title, "only the model without covariates was visited"))
  K <- nrow(tab)
  inc <- vapply(covs, function(j) vapply(mem, function(m) j %in% m, logical(1)), logical(K))
  inc <- matrix(inc, K)
  differ <- colSums(inc) < K
  # the covariates in which the models differ first, each group by inclusion
  # probability; at most `top` rows
  # (over units, covs and x$inclusion are both per unit)
  ord <- order(!differ, -x$inclusion[covs], covs)
  keep <- head(ord, top)
  covs_k <- covs[keep]
  groups <- c("differ", "in all")
  d <- expand.grid(rank = seq_len(K), row = seq_along(keep))
  covariates <- attr(tab, "covariates")
  d$covariate <- factor(covariates[covs_k][d$row], rev(covariates[covs_k]))
  d$group <- factor(groups[2L - differ[keep][d$row]], groups)
  d$included <- inc[cbind(d$rank, keep[d$row])]
  d$probability <- ifelse(d$included, tab$frequency[d$rank], NA_real_)
  dropped <- length(covs) - length(keep)
  fill_limits <- range(tab$frequency)
  if (fill_limits[1L] == fill_limits[2L]) fill_limits <- fill_limits * c(0.5, 1)
  nvisited <- length(visited_models(x)$visits)
  sub <- lines_of(if (nvisited == 1L) "the only model visited" else
                    sprintf("the %d most visited of %d models", K, nvisited),
                  sprintf("%d covariate%s in %s%s", length(covs), if (length(covs) > 1L) "s" else "",
                          if (K > 1L) "them" else "it",
                          if (dropped > 0) sprintf(", %d not shown", dropped) else ""),
                  if (any(lengths(mem) == 0L)) "a column left empty: the model without covariates",
                  "on top: each model's posterior probability")
  ggplot2::ggplot(d, ggplot2::aes(.data$rank, .data$covariate)) +
    ggplot2::geom_tile(ggplot2::aes(fill = .data$probability), colour = "grey85", linewidth = 0.3) +
    # on a log scale, so that a model visited a few times is still clearly
    # filled beside one visited thousands of times
    ggplot2::scale_fill_gradient(name = "posterior probability\nof the model", low = "#9ECAE1",
                                 high = "#08306B", na.value = "white", transform = "log10",
                                 limits = fill_limits, breaks = log_breaks(fill_limits),
                                 labels = function(b) plain_labels(b, 2L)) +
    ggplot2::facet_grid(ggplot2::vars(.data$group), scales = "free_y", space = "free_y") +
    ggplot2::scale_x_continuous(breaks = scales_breaks(K)[scales_breaks(K) >= 1],
                                expand = c(0, 0),
                                sec.axis = ggplot2::dup_axis(
                                  name = NULL, breaks = seq_len(K),
                                  labels = format_num(tab$frequency, 2))) +
    ggplot2::scale_y_discrete(expand = c(0, 0), labels = if (compact) short_names else ggplot2::waiver()) +
    ggplot2::labs(title = title, subtitle = sub, x = "model rank (most visited first)", y = NULL) +
    theme_vs() +
    # the legend beside the picture (rows need the height), below it in a
    # grid (where the panel needs the width)
    ggplot2::theme(legend.title = ggplot2::element_text(size = ggplot2::rel(0.8)),
                   legend.title.position = if (compact) "top" else "left",
                   legend.position = if (compact) "bottom" else "right",
                   legend.key.width = ggplot2::unit(if (compact) 1.5 else 0.7, "lines"),
                   legend.key.height = ggplot2::unit(if (compact) 0.7 else 2, "lines"),
                   axis.text.y = ggplot2::element_text(size = label_size(length(keep), compact)),
                   axis.text.x.top = ggplot2::element_text(angle = 90, hjust = 0, vjust = 0.5,
                                                           size = label_size(K)),
                   panel.grid = ggplot2::element_blank(),
                   strip.text.y = ggplot2::element_text(angle = 0))
}

network_plot <- function(x, top, compact = FALSE) {
  title <- "Neighbourhood network"
  pip <- candidate_pip(x)
  q <- length(pip)
  nb <- x$settings$neighbours
  sel <- names(top_candidates(x, top))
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
  circle <- is.null(xy)
  if (circle) {
    th <- pi / 2 - 2 * pi * (seq_len(k) - 1) / k
    xy <- cbind(cos(th), sin(th))
  }
  nodes <- data.frame(x = xy[, 1L], y = xy[, 2L], covariate = if (compact) short_names(sel) else sel,
                      pip = unname(pip[sel]))
  edges <- data.frame(x = xy[e[, 1L], 1L], y = xy[e[, 1L], 2L], xend = xy[e[, 2L], 1L],
                      yend = xy[e[, 2L], 2L])
  ts <- max(6, label_size(k)) / ggplot2::.pt
  max_size <- if (compact) 4 else if (k > 20L) 5 else 6
  # the drawn size of each node (the area scale below), for the labels to
  # keep clear of it
  nodes$drawn <- max_size * sqrt(nodes$pip)
  p <- ggplot2::ggplot(nodes, ggplot2::aes(.data$x, .data$y)) +
    ggplot2::geom_segment(data = edges, ggplot2::aes(xend = .data$xend, yend = .data$yend),
                          colour = "grey70") +
    ggplot2::geom_point(ggplot2::aes(size = .data$pip, fill = .data$pip), shape = 21) +
    pip_fill(breaks = c(0.1, 0.5, 0.9)) +
    ggplot2::scale_size_area(name = "inclusion\nprobability", max_size = max_size,
                             limits = c(0, 1), breaks = c(0.1, 0.5, 0.9)) +
    ggplot2::guides(fill = ggplot2::guide_legend(), size = ggplot2::guide_legend()) +
    ggplot2::labs(title = title, subtitle = lines_of(shown_note(k, q),
                                                     "an edge joins neighbours")) +
    ggplot2::theme_void() +
    ggplot2::theme(plot.title = ggplot2::element_text(face = "bold"),
                   plot.subtitle = ggplot2::element_text(size = ggplot2::rel(0.8), colour = "grey25"),
                   plot.margin = ggplot2::margin(10, 10, 10, 10))
  p <- p + ggplot2::scale_x_continuous(expand = ggplot2::expansion(if (circle) 0.2 else 0.08)) +
    ggplot2::scale_y_continuous(expand = ggplot2::expansion(0.06))
  if (requireNamespace("ggrepel", quietly = TRUE))
    return(p + ggrepel::geom_text_repel(ggplot2::aes(label = .data$covariate,
                                                     point.size = .data$drawn), size = ts,
                                        max.overlaps = Inf, seed = 1L, box.padding = 0.25,
                                        point.padding = 0.25, min.segment.length = 0,
                                        segment.colour = "grey60"))
  if (circle) {
    # nodes on a circle: each label outside its node, along the radius
    nodes$lx <- 1.14 * nodes$x
    nodes$ly <- 1.14 * nodes$y
    nodes$hjust <- ifelse(abs(nodes$x) < 0.2, 0.5, ifelse(nodes$x > 0, 0, 1))
    nodes$vjust <- ifelse(abs(nodes$x) < 0.2, ifelse(nodes$y > 0, 0, 1), 0.5)
    return(p + ggplot2::geom_text(data = nodes, ggplot2::aes(.data$lx, .data$ly, label = .data$covariate,
                                                             hjust = .data$hjust, vjust = .data$vjust),
                                  size = ts) +
             ggplot2::coord_cartesian(clip = "off"))
  }
  p + ggplot2::geom_text(ggplot2::aes(label = .data$covariate), size = ts, vjust = -1)
}
