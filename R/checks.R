# Argument checks of logisticVS().  Every check stops with a message that
# starts with the name of the offending argument in backquotes, before
# anything runs.

fail_arg <- function(arg, ...) {
  stop(sprintf("`%s` %s", arg, paste0(...)), call. = FALSE)
}

is_whole <- function(v) is.numeric(v) && all(is.finite(v)) && all(v == round(v))

# A single whole number >= lower.
check_count <- function(v, arg, lower = 1) {
  if (length(v) != 1L || !is_whole(v) || v < lower)
    fail_arg(arg, sprintf("must be a whole number of at least %d", lower))
  if (v > .Machine$integer.max) fail_arg(arg, "is too large")
  as.integer(v)
}

# One positive finite number.
check_positive <- function(v, arg) {
  if (length(v) != 1L || !is.numeric(v) || !is.finite(v) || v <= 0)
    fail_arg(arg, "must be a single positive finite number")
  as.double(v)
}

# A flag TRUE/FALSE.
check_flag <- function(v, arg) {
  if (length(v) != 1L || !is.logical(v) || is.na(v)) fail_arg(arg, "must be TRUE or FALSE")
  v
}

# The design matrix: numeric, finite, at least one row and one column.  It
# is not copied unless its type or names must change.  A sparse matrix of
# the Matrix package stays sparse, as a dgCMatrix (its checks read the
# stored entries only); a dense one of that package becomes a matrix.
check_design <- function(x, arg) {
  if (is.data.frame(x)) {
    if (!all(vapply(x, is.numeric, logical(1))))
      fail_arg(arg, "must be a numeric matrix; use the formula interface for factors")
    x <- as.matrix(x)
  }
  if (is.vector(x) && is.numeric(x)) x <- matrix(x, ncol = 1L)
  if (inherits(x, "sparseMatrix")) return(check_sparse_design(x, arg))
  if (inherits(x, "Matrix")) x <- as.matrix(x)
  if (!is.matrix(x) || !(is.numeric(x) || is.logical(x)))
    fail_arg(arg, "must be a numeric matrix")
  if (nrow(x) < 1L || ncol(x) < 1L) fail_arg(arg, "must have at least one row and one column")
  if (anyNA(x)) {
    bad <- which(colSums(is.na(x)) > 0)
    missing_values(arg, x, bad, colSums(is.na(x[, bad, drop = FALSE])))
  }
  if (!is.finite(min(x)) || !is.finite(max(x)))
    infinite_values(arg, x, which(colSums(!is.finite(x)) > 0))
  if (storage.mode(x) != "double") storage.mode(x) <- "double"
  check_design_names(colnames(x), arg)
  x
}

# check_design() of a sparse design: as a dgCMatrix (double entries, the
# general compressed-column form), its stored entries checked.
check_sparse_design <- function(x, arg) {
  if (!methods::is(x, "dgCMatrix")) {
    if (methods::is(x, "nsparseMatrix")) x <- methods::as(x, "dMatrix")
    x <- tryCatch(methods::as(methods::as(methods::as(x, "CsparseMatrix"), "generalMatrix"),
                              "dMatrix"),
                  error = function(e) fail_arg(arg, "must be a numeric matrix"))
  }
  if (nrow(x) < 1L || ncol(x) < 1L) fail_arg(arg, "must have at least one row and one column")
  col <- function(e) findInterval(e - 1, x@p)  # the column of stored entry e
  if (anyNA(x@x)) {
    tab <- tabulate(col(which(is.na(x@x))), ncol(x))
    bad <- which(tab > 0)
    missing_values(arg, x, bad, tab[bad])
  }
  if (!all(is.finite(x@x)))
    infinite_values(arg, x, unique(col(which(!is.finite(x@x)))))
  check_design_names(colnames(x), arg)
  x
}

missing_values <- function(arg, x, bad, count) {
  fail_arg(arg, sprintf("has missing values (NA or NaN) in %s: %s; remove or impute them (the formula interface drops such rows)",
                        if (length(bad) > 1L) "columns" else "column",
                        paste(sprintf("%s (%d rows)", column_label(x, bad), count), collapse = ", ")))
}

infinite_values <- function(arg, x, bad) {
  fail_arg(arg, sprintf("must not contain infinite values (column %s)",
                        paste(column_label(x, bad), collapse = ", ")))
}

check_design_names <- function(nm, arg) {
  if (!is.null(nm) && any(blank <- is.na(nm) | !nzchar(nm)))
    fail_arg(arg, sprintf("has %s (column%s %s); name every column, or none",
                          if (all(is.na(nm[blank]))) "missing (NA) column names" else
                            if (!anyNA(nm[blank])) "empty column names" else "empty or missing column names",
                          if (sum(blank) > 1L) "s" else "", quote_list(which(blank), quote = FALSE)))
  if (anyDuplicated(nm)) fail_arg(arg, "must have distinct column names")
}

# The names of the design's columns: its own, or x1, x2, ...  (Kept apart
# from the matrix, so that naming a user's unnamed matrix does not copy it.)
design_names <- function(x) colnames(x) %||% paste0("x", seq_len(ncol(x)))

column_label <- function(x, j) {
  nm <- colnames(x)
  if (is.null(nm)) sprintf("%d", j) else sprintf("'%s'", nm[j])
}

# Candidate columns the sampler cannot tell apart from others: constant
# columns (the intercept's multiples, zeros included; without an intercept
# only columns of zeros), columns equal to another up to location, scale
# and sign (with an intercept), and, when q < n and n q^2 is at
# most 2e9, columns that are exact linear combinations of others and the
# intercept (a pivoted Cholesky factorisation of their correlation matrix
# with tolerance 1e-9 on the share of variance left).  A sparse design
# (dgCMatrix) is read on its stored entries, its centred cross-products
# from its sparse ones, and its columns dropped or merged stay sparse.  Larger designs rely on
# the sampler, which gives a model that is not positive definite
# probability 0.  Refused with an error
# naming them, or dropped with a warning.
min_column_scale <- 1e-150
max_column_scale <- 1e150
check_columns <- function(x, intercept, drop = FALSE, nm = design_names(x), merge = FALSE) {
  n <- nrow(x)
  q <- ncol(x)
  # One pass over the design in place: ranges, means, centred sums of
  # squares, fingerprints and (when wanted) centred cross-products.
  full <- q > 1L && q < n && n * q^2 <= 2e9
  sparse <- methods::is(x, "dgCMatrix")
  ds <- .Call(C_nembral_design_summary, x, intercept, full && !sparse)
  lo <- ds$min; hi <- ds$max; means <- ds$mean; ss <- ds$ss; C <- ds$cross
  if (full && sparse) C <- if (intercept) centred_cross(x, means) else as.matrix(Matrix::crossprod(x))
  # the sampler squares the columns and sums their products: a column's
  # largest |value| must lie between 1e-150 and 1e150 (zero columns aside)
  scale <- pmax(abs(lo), abs(hi))
  odd <- which(scale > 0 & (scale < min_column_scale | scale > max_column_scale))
  if (length(odd))
    stop(sprintf("the design has %s whose values are out of the range the sampler can work with (largest |value| between %g and %g): %s; rescale %s",
                 if (length(odd) > 1L) "columns" else "a column", min_column_scale, max_column_scale,
                 quote_list(sprintf("'%s' (largest |value| %.3g)", nm[odd], scale[odd]), quote = FALSE),
                 if (length(odd) > 1L) "them" else "it"),
         call. = FALSE)
  # without an intercept a constant column is an intercept of its own; a
  # column of zeros is never a covariate
  constant <- lo == hi & (intercept | lo == 0)
  bad <- list()
  if (any(constant)) {
    what <- if (intercept) "constant (the intercept already carries them)" else "all zero"
    bad[[what]] <- which(constant)
  }
  keep <- which(!constant)
  dup <- integer(0)
  same <- list()
  if (intercept && length(keep) > 1L && n > 1L) {
    # columns equal up to location, scale and sign: equal fingerprints (two
    # fixed projections of the standardised column, sign made positive),
    # then confirmed exactly
    W <- c(sum(sin(seq_len(n))), sum(cos(1.7 * seq_len(n))))
    fp <- ((ds$proj - outer(means, W)) / sqrt(ss / (n - 1)))[keep, , drop = FALSE]
    fp <- fp * sign(fp[, 1])
    key <- paste(signif(fp[, 1], 6), signif(fp[, 2], 6))
    for (d in which(duplicated(key))) {
      a <- keep[match(key[d], key)]; b <- keep[d]
      za <- (x[, a] - mean(x[, a])) / sd(x[, a]); zb <- (x[, b] - mean(x[, b])) / sd(x[, b])
      if (min(max(abs(za - zb)), max(abs(za + zb))) < 1e-8) {
        dup <- c(dup, b)
        same[[length(same) + 1L]] <- c(a, b)
      }
    }
    if (length(dup) && !merge) bad[["equal to another column up to scale"]] <- dup
    keep <- setdiff(keep, dup)
  }
  if (full && length(keep) > 1L) {
    Ck <- C[keep, keep, drop = FALSE]
    sc <- sqrt(diag(Ck))  # correlations, whatever the columns' scales
    R <- (Ck / sc) / rep(sc, each = length(sc))
    ch <- suppressWarnings(chol(R, pivot = TRUE, tol = 1e-9))
    r <- attr(ch, "rank")
    if (r < length(keep)) {
      dep <- keep[attr(ch, "pivot")[(r + 1L):length(keep)]]
      bad[[sprintf("linear combinations of other columns%s", if (intercept) " and the intercept" else "")]] <- sort(dep)
    }
  }
  merged <- if (merge && intercept && length(dup)) merged_columns(x, same, nm)
  if (!length(bad) && is.null(merged)) return(x)
  dimnames(x) <- list(rownames(x), nm)
  if (!length(bad)) {
    warning(sprintf("the design has columns equal up to scale, kept as one covariate each: %s",
                    paste(merged_labels(merged), collapse = "; ")), call. = FALSE)
    return(structure(x[, -dup, drop = FALSE], merged = merged))
  }
  desc <- paste(vapply(names(bad), function(w)
    sprintf("%s: %s", w, paste(sprintf("'%s'", nm[bad[[w]]]), collapse = ", ")), character(1)),
    collapse = "; ")
  gone <- sort(unique(unlist(bad)))
  if (!drop)
    stop(sprintf("the design has candidate columns that cannot be selected apart from others (%s); remove them or use dependent = \"drop\"", desc),
         call. = FALSE)
  if (length(gone) == q) stop(sprintf("every candidate column would be dropped (%s)", desc), call. = FALSE)
  warning(sprintf("dropped %d candidate column%s (%s)", length(gone),
                  if (length(gone) > 1L) "s" else "", desc), call. = FALSE)
  x[, -gone, drop = FALSE]
}

# The centred cross-products of a dgCMatrix, X'X - n m m', from sparse
# ones: with d = x - m on the stored entries (D), P their pattern, n_j the
# stored entries of column j and S_j = sum of its d,
#   C_jk = (D'D)_jk - m_k (S_j - (D'P)_jk) - m_j (S_k - (D'P)_kj)
#          + (n - n_j - n_k + (P'P)_jk) m_j m_k,
# the sum over the rows of (x_j - m_j)(x_k - m_k) split by which of the two
# are stored: no cancellation for columns of large mean and small spread.
centred_cross <- function(x, means) {
  n <- nrow(x)
  q <- ncol(x)
  stored <- diff(x@p)
  D <- x
  D@x <- x@x - rep.int(means, stored)
  P <- x
  P@x[] <- 1
  DD <- as.matrix(Matrix::crossprod(D))
  A <- as.matrix(Matrix::crossprod(D, P))
  B <- as.matrix(Matrix::crossprod(P))
  S <- Matrix::colSums(D)
  T1 <- (S - A) * rep(means, each = q)  # m_k (S_j - (D'P)_jk)
  out <- DD - T1 - t(T1) + (n - outer(stored, stored, "+") + B) * tcrossprod(means)
  dimnames(out) <- NULL
  out
}

# Sets of columns equal up to location, scale and sign, from the pairs
# (first column of a set, a later one) of check_columns(): per set, named by
# the column that stays in the design, the others with the location and
# scale that give them from it (x[, column] = shift + scale * x[, kept]).
merged_columns <- function(x, pairs, nm) {
  first <- vapply(pairs, `[`, integer(1), 1L)
  sets <- split(vapply(pairs, `[`, integer(1), 2L), factor(first, levels = unique(first)))
  out <- lapply(names(sets), function(a) {
    a <- as.integer(a)
    b <- sets[[as.character(a)]]
    scale <- vapply(b, function(k) stats::cov(x[, a], x[, k]) / stats::var(x[, a]), numeric(1))
    shift <- vapply(seq_along(b), function(i) mean(x[, b[i]]) - scale[i] * mean(x[, a]), numeric(1))
    data.frame(column = nm[b], shift = shift, scale = scale, stringsAsFactors = FALSE)
  })
  stats::setNames(out, nm[as.integer(names(sets))])
}

# "a = b = c" for each set of merged_columns()
merged_labels <- function(merged)
  vapply(names(merged), function(a) paste(c(a, merged[[a]]$column), collapse = " = "), character(1))

# The columns of a design as the fit's: each set of merged_columns() as its
# kept column, whose value is the mean of the set's columns brought to its
# scale (in the fit's own data every one of them gives the same value).
merge_design <- function(X, merged) {
  if (methods::is(X, "dgCMatrix")) return(merge_sparse_design(X, merged))
  for (a in names(merged)) {
    m <- merged[[a]]
    if (!all(m$column %in% colnames(X))) next
    v <- X[, a]
    for (i in seq_len(nrow(m))) v <- v + (X[, m$column[i]] - m$shift[i]) / m$scale[i]
    X[, a] <- v / (nrow(m) + 1L)
  }
  X
}

# merge_design() of a dgCMatrix, all sets at once: the design times a
# sparse matrix that averages each set's columns into its kept one, plus
# the shifts (which fill those columns only).
merge_sparse_design <- function(X, merged) {
  cn <- colnames(X)
  sets <- merged[vapply(names(merged), function(a) all(c(a, merged[[a]]$column) %in% cn), logical(1))]
  if (!length(sets)) return(X)
  p <- ncol(X)
  kept <- match(names(sets), cn)
  rows <- lapply(names(sets), function(a) c(match(a, cn), match(sets[[a]]$column, cn)))
  w <- lapply(sets, function(m) c(1, 1 / m$scale) / (nrow(m) + 1L))
  off <- vapply(sets, function(m) -sum(m$shift / m$scale) / (nrow(m) + 1L), numeric(1))
  rest <- setdiff(seq_len(p), kept)
  M <- Matrix::sparseMatrix(i = c(rest, unlist(rows)), j = c(rest, rep(kept, lengths(rows))),
                            x = c(rep(1, length(rest)), unlist(w)), dims = c(p, p))
  out <- methods::as(X %*% M, "CsparseMatrix")
  shifted <- which(off != 0)
  if (length(shifted)) {
    n <- nrow(X)
    out <- out + Matrix::sparseMatrix(i = rep(seq_len(n), length(shifted)),
                                      j = rep(kept[shifted], each = n),
                                      x = rep(off[shifted], each = n), dims = c(n, p))
  }
  out <- methods::as(methods::as(out, "generalMatrix"), "dMatrix")
  dimnames(out) <- dimnames(X)
  out
}

# The response: 0/1 numbers, TRUE/FALSE, or a factor with two levels (the
# second level is the success, as in glm()).  Both classes must occur.
check_response <- function(y, n, arg) {
  if (is.factor(y)) {
    if (nlevels(y) != 2L) fail_arg(arg, "must be a factor with exactly two levels, or 0/1")
    if (anyNA(y)) fail_arg(arg, sprintf("has %d missing values", sum(is.na(y))))
    y <- as.integer(y) - 1L
  } else if (is.logical(y)) {
    if (anyNA(y)) fail_arg(arg, sprintf("has %d missing values", sum(is.na(y))))
    y <- as.integer(y)
  } else if (is.numeric(y)) {
    if (anyNA(y)) fail_arg(arg, sprintf("has %d missing values (NA or NaN)", sum(is.na(y))))
    if (any(!is.finite(y))) fail_arg(arg, "must not contain infinite values")
    if (any(y != 0 & y != 1)) fail_arg(arg, "must contain only 0 and 1 (or be a two-level factor)")
  } else {
    fail_arg(arg, "must be 0/1, logical or a two-level factor")
  }
  if (!is.null(dim(y)) && length(dim(y)) > 1L && ncol(y) != 1L)
    fail_arg(arg, "must be a vector")
  if (length(y) != n)
    fail_arg(arg, sprintf("has length %d but the design matrix has %d rows", length(y), n))
  if (length(unique(y)) < 2L)
    fail_arg(arg, sprintf("has only one class (every response is %d): there is nothing to select covariates for", y[1]))
  as.double(y)
}

# The neighbourhood of the q candidate covariates: a q-by-q matrix (dense or
# sparse, of the Matrix package) whose nonzero entry in row j of column k
# makes j a neighbour of k; rows and columns named after the covariates may
# come in any order.  Returned as a sparse pattern matrix (memory of the
# order of the number of edges), named after the covariates.
check_neighbours <- function(nb, q, names) {
  if (is.null(nb)) {
    out <- Matrix::sparseMatrix(i = seq_len(q), j = seq_len(q), dims = c(q, q))
  } else {
    if (!is.matrix(nb) && !inherits(nb, "Matrix"))
      fail_arg("neighbours", "must be a numeric or logical matrix (dense or of the Matrix package)")
    if (is.matrix(nb) && !(is.numeric(nb) || is.logical(nb)))
      fail_arg("neighbours", "must be a numeric or logical matrix")
    if (nrow(nb) != q || ncol(nb) != q)
      fail_arg("neighbours", sprintf("must be a %d x %d matrix (one row and column per covariate), not %d x %d",
                                     q, q, nrow(nb), ncol(nb)))
    if (anyNA(if (inherits(nb, "Matrix")) nb@x else nb))
      fail_arg("neighbours", "must not contain NA values")
    rn <- rownames(nb); cn <- colnames(nb)
    if (!is.null(names) && (!is.null(rn) || !is.null(cn))) {
      for (d in list(rn, cn)) if (!is.null(d) && !setequal(d, names))
        fail_arg("neighbours", sprintf("has names that do not match the covariates (%s)",
                                       paste(head(setdiff(union(d, names), intersect(d, names)), 5),
                                             collapse = ", ")))
      nb <- nb[if (is.null(rn)) seq_len(q) else match(names, rn),
               if (is.null(cn)) seq_len(q) else match(names, cn), drop = FALSE]
    }
    out <- methods::as(methods::as(Matrix::Matrix(nb != 0, sparse = TRUE), "generalMatrix"),
                       "CsparseMatrix")
    out <- Matrix::drop0(out)
    if (Matrix::nnzero(out) == 0L)
      fail_arg("neighbours", "has no nonzero entry: no covariate could ever be flipped")
  }
  dimnames(out) <- list(names, names)
  out
}

# The starting model: "empty", "prior" (a draw from the model prior, as the
# sampler's start-up makes it), or the covariates to start with, as indices,
# names or a logical vector over the candidates.  Returns NULL for "prior",
# else 0/1 integers per candidate.
check_start <- function(start, names) {
  q <- length(names)
  if (is.character(start) && length(start) == 1L && start %in% c("empty", "prior"))
    return(if (start == "prior") NULL else integer(q))
  out <- integer(q)
  if (is.logical(start)) {
    if (length(start) != q || anyNA(start))
      fail_arg("start", sprintf("as a logical vector must have one TRUE/FALSE per covariate (%d)", q))
    out[start] <- 1L
  } else if (is.character(start)) {
    bad <- setdiff(start, names)
    if (length(bad)) fail_arg("start", sprintf("names unknown covariates: %s; or use \"empty\" or \"prior\"",
                                               paste(head(bad, 5), collapse = ", ")))
    out[match(start, names)] <- 1L
  } else if (is.numeric(start)) {
    if (!is_whole(start) || any(start < 1 | start > q))
      fail_arg("start", sprintf("as indices must be whole numbers between 1 and %d", q))
    out[start] <- 1L
  } else {
    fail_arg("start", "must be \"empty\", \"prior\", or covariate indices, names or a logical vector")
  }
  out
}

# A known offset of the linear predictor: NULL or n finite numbers.
check_offset <- function(offset, n) {
  if (is.null(offset)) return(NULL)
  if (!is.numeric(offset) || length(offset) != n)
    fail_arg("offset", sprintf("must be a numeric vector with one value per observation (%d)", n))
  if (any(!is.finite(offset))) fail_arg("offset", "must be finite")
  # bounded as the prior linear predictor is (check_prior_scale)
  if (any(abs(offset) > max_prior_eta)) {
    i <- which.max(abs(offset))
    fail_arg("offset", sprintf("puts the linear predictor out of range: |offset| is %.3g for observation %d, above %g (exp() overflows near 709); give an offset on the scale of the linear predictor",
                               abs(offset[i]), i, max_prior_eta))
  }
  if (all(offset == 0)) return(NULL)
  as.double(offset)
}

# Checked before the run, so that the sampler never meets numbers that
# overflow: the prior mean of each coefficient times the largest |x| of its
# covariate (its share of the prior linear predictor) is at most
# `max_prior_eta` = 700, below the log of the largest double (709.8), where
# exp() overflows; and the prior precisions over g -- intercept_precision / g
# and the diagonal of precision / g under normal(), (max |x_j|)^2 / g, a bound
# on the diagonal of X'X / (n g), in the g-prior form -- lie between the
# smallest normal double and 1e300 (the ordinary form; in the g-prior form
# only the upper end matters).  `xmax` is the largest |x| of each
# candidate column.
max_prior_eta <- 700
check_prior_scale <- function(b0, g, xmax, prior, P0, P0_intercept, intercept, names) {
  eta <- abs(b0) * xmax
  if (any(eta > max_prior_eta)) {
    j <- which.max(eta)
    fail_arg("mean", sprintf("of the coefficient prior puts the prior linear predictor out of range: |mean| times the largest |x| of covariate '%s' is %.3g, above %g (exp() overflows near 709); give prior means on the scale of the coefficients, at most %.3g for this covariate",
                           names[j], eta[j], max_prior_eta, max_prior_eta / xmax[j]))
  }
  d <- if (prior == "ordinary")
    c(if (intercept) P0_intercept, if (is.null(P0)) 1 else if (length(P0) == 1L) P0 else diag(P0)) else
    xmax^2
  d <- d[is.finite(d) & d > 0]
  if (!length(d)) return(invisible())
  hi <- if (prior == "ordinary") min(d) / .Machine$double.xmin else Inf
  lo <- max(d) / 1e300
  if (g < lo || g > hi)
    fail_arg("g", if (prior == "ordinary")
      sprintf("is %.3g, where the prior precisions precision / g and intercept_precision / g must lie between the smallest normal double and 1e300; give a g between %.3g and %.3g",
              g, lo, hi) else
      sprintf("is %.3g, where the prior precisions, about (max |x|)^2 / g, must be at most 1e300; give a g of at least %.3g",
              g, lo))
  invisible()
}

# The settings of the run itself, checked.  `niter` is a count of
# iterations or a time; `until` and `max_time` make the run's length a
# target (see check_budget()).  For a run whose length is decided as it
# goes, `niter` of the result is the most iterations the chains may run
# (the sampler's own niter) and `budget` says when they stop.
check_run <- function(niter, burnin, thin, chains, cores, cluster, seed, dir, overwrite, loglik,
                      progress, until = NULL, max_time = NULL, niter_given = TRUE) {
  budget <- check_budget(niter, until, max_time, niter_given)
  if (!is.null(budget)) niter <- budget$most
  niter <- check_count(niter, "niter")
  thin <- check_count(thin, "thin")
  burnin <- check_count(burnin, "burnin", lower = 0)
  if (burnin >= niter)
    fail_arg("burnin", sprintf("must be smaller than %s (%d)",
                               if (is.null(budget) || !is.null(budget$niter)) "`niter`" else
                                 "the most iterations of a run", niter))
  if (((niter - 1L) %/% thin) * thin < burnin)
    fail_arg("burnin", "leaves no recorded iteration after it; lower it or `thin`")
  if (length(chains) != 1L || !is_whole(chains) || chains < 1 || chains > max_chains)
    fail_arg("chains", sprintf("must be a whole number from 1 to %d", max_chains))
  chains <- as.integer(chains)
  if (!is.null(cores)) cores <- check_count(cores, "cores")
  if (!is.null(cluster) && !inherits(cluster, "cluster"))
    fail_arg("cluster", "must be a cluster object of the parallel package")
  if (!is.null(cluster) && !is.null(budget))
    fail_arg("cluster", sprintf("is not taken by a run whose length is decided as it goes (%s): its chains run in this process and forked ones; give `niter` as a number of iterations to run them on a cluster",
                                budget$label))
  if (!is.null(seed) && (length(seed) != 1L || !is_whole(seed)))
    fail_arg("seed", "must be a single whole number or NULL")
  if (!is.null(seed) && abs(seed) > .Machine$integer.max)
    fail_arg("seed", sprintf("must be a whole number between %d and %d", -.Machine$integer.max,
                             .Machine$integer.max))
  if (!is.null(dir) && (!is.character(dir) || length(dir) != 1L || is.na(dir) || !nzchar(dir)))
    fail_arg("dir", "must be a single directory name or NULL")
  overwrite <- check_flag(overwrite, "overwrite")
  check_run_dir(dir, chains, overwrite)
  list(niter = niter, burnin = burnin, thin = thin, chains = chains, cores = cores,
       cluster = cluster, seed = if (!is.null(seed)) as.integer(seed), dir = dir,
       overwrite = overwrite, loglik = check_flag(loglik, "loglik"),
       progress = check_flag(progress, "progress"), budget = budget)
}

# The burn-in of a run whose length `niter` does not give, and the most
# iterations of a run that no count bounds.
budget_burnin <- 1000L

budget_most <- 1000000000L

# The length of the run: NULL for a fixed number of iterations; otherwise a
# list with the time (`time`, seconds) the chains may take, the target
# (`until`, "converged"), the count of iterations that bounds them (`niter`,
# or NULL), `most` (the sampler's niter: that count, or `budget_most`) and
# a `label` that says it in words.
check_budget <- function(niter, until, max_time, niter_given) {
  if (!is.null(until)) {
    if (!is.character(until) || length(until) != 1L || is.na(until) || until != "converged")
      fail_arg("until", "must be \"converged\" (or NULL for a run of `niter` iterations)")
  }
  time <- if (is.character(niter) || inherits(niter, "difftime")) parse_duration(niter, "niter")
  if (!is.null(time) && !is.null(until))
    fail_arg("niter", "is a time, which is the length of the run; with `until` the time the chains may take is `max_time`")
  if (!is.null(time) && !is.null(max_time))
    fail_arg("max_time", "is not taken where `niter` is a time: that time is the length of the run")
  if (!is.null(max_time)) {
    time <- parse_duration(max_time, "max_time")
  } else if (!is.null(until)) {
    time <- default_max_time
  }
  if (is.null(time) && is.null(until)) return(NULL)
  # the count that bounds the run: `niter`, unless it is the time, or is
  # left at its default where the run goes until its target
  count <- if (!(is.character(niter) || inherits(niter, "difftime")) &&
               (niter_given || is.null(until))) check_count(niter, "niter")
  label <- paste(c(if (!is.null(until)) "until converged",
                   if (!is.null(until) || !is.null(max_time)) sprintf("within %s", budget_secs(time)) else
                     budget_secs(time),
                   if (!is.null(count)) sprintf("at most %d iterations", count)), collapse = ", ")
  list(time = time, until = until, niter = count, most = count %||% budget_most, label = label)
}

# The time the chains of `until = "converged"` may take by default.
default_max_time <- 600

# A time in seconds from a string such as "90 s", "5 min", "1.5 hours" or
# "2h", or a difftime.
parse_duration <- function(v, arg) {
  bad <- function() fail_arg(arg, sprintf("%s a time such as \"90 s\", \"5 min\" or \"2 hours\"",
                                          if (arg == "niter") "must be a number of iterations or" else
                                            "must be"))
  if (inherits(v, "difftime")) {
    if (length(v) != 1L) bad()
    secs <- as.numeric(v, units = "secs")
  } else {
    if (!is.character(v) || length(v) != 1L || is.na(v)) bad()
    if (grepl("^\\s*[-+]?[0-9.eE]+\\s*$", v) && !is.na(suppressWarnings(as.numeric(v))))
      fail_arg(arg, sprintf("is \"%s\", a time without its unit: give %sa time with one (\"%s s\", \"%s min\")",
                            trimws(v), if (arg == "niter") "a number of iterations without quotes, or " else "",
                            trimws(v), trimws(v)))
    m <- regmatches(v, regexec("^\\s*([0-9]*\\.?[0-9]+(?:[eE][-+]?[0-9]+)?)\\s*([A-Za-z]+)\\s*$", v))[[1L]]
    if (length(m) != 3L) bad()
    unit <- tolower(m[3L])
    scale <- if (unit %in% c("s", "sec", "secs", "second", "seconds")) 1 else
      if (unit %in% c("m", "min", "mins", "minute", "minutes")) 60 else
      if (unit %in% c("h", "hr", "hrs", "hour", "hours")) 3600 else
      if (unit %in% c("d", "day", "days")) 86400 else bad()
    secs <- as.numeric(m[2L]) * scale
  }
  if (!is.finite(secs) || secs <= 0) fail_arg(arg, "must be a positive time")
  secs
}

# Covariates in every model: NULL, names, indices or a logical vector over
# the covariates.  Returns their column numbers; at least one covariate must
# be left to select.
check_include <- function(include, names) {
  if (is.null(include) || !length(include)) return(integer(0))
  q <- length(names)
  j <- if (is.logical(include)) {
    if (length(include) != q || anyNA(include))
      fail_arg("include", sprintf("as a logical vector must have one TRUE/FALSE per covariate (%d)", q))
    which(include)
  } else if (is.character(include)) {
    bad <- setdiff(include, names)
    if (length(bad)) fail_arg("include", sprintf("names %s, which %s no covariate (%s)",
                                                 paste0("'", utils::head(bad, 5L), "'", collapse = ", "),
                                                 if (length(bad) > 1L) "are" else "is",
                                                 nearest_names(utils::head(bad, 5L), names)))
    match(include, names)
  } else if (is.numeric(include)) {
    if (!is_whole(include) || any(include < 1 | include > q))
      fail_arg("include", sprintf("as indices must be whole numbers between 1 and %d", q))
    as.integer(include)
  } else {
    fail_arg("include", "must give covariates as names, indices or a logical vector")
  }
  j <- sort(unique(j))
  if (length(j) == q) fail_arg("include", "holds every covariate: none is left to select")
  j
}

# Upper end of `chains`: every chain costs a process or a slot and a stream.
max_chains <- 1000L

max_visits <- 1e9
