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

# A per-covariate setting: a scalar (recycled) or one value per covariate,
# each inside [lower, upper] (open ends where asked).
check_percov <- function(v, arg, q, lower = -Inf, upper = Inf, open_lower = FALSE,
                         open_upper = FALSE, what = NULL) {
  if (!is.numeric(v) || !(length(v) %in% c(1L, q)))
    fail_arg(arg, sprintf("must be numeric of length 1 or %d (one value per covariate)", q))
  if (any(!is.finite(v))) fail_arg(arg, "must not contain NA, NaN or infinite values")
  low_bad <- if (open_lower) v <= lower else v < lower
  up_bad <- if (open_upper) v >= upper else v > upper
  if (any(low_bad | up_bad)) fail_arg(arg, what)
  rep_len(as.double(v), q)
}

# The design matrix: numeric, finite, at least one row and one column.
check_design <- function(x, arg) {
  if (is.data.frame(x)) {
    if (!all(vapply(x, is.numeric, logical(1))))
      fail_arg(arg, "must be a numeric matrix; use the formula interface for factors")
    x <- as.matrix(x)
  }
  if (is.vector(x) && is.numeric(x)) x <- matrix(x, ncol = 1L)
  if (inherits(x, "Matrix")) x <- as.matrix(x)
  if (!is.matrix(x) || !(is.numeric(x) || is.logical(x)))
    fail_arg(arg, "must be a numeric matrix")
  if (nrow(x) < 1L || ncol(x) < 1L) fail_arg(arg, "must have at least one row and one column")
  if (anyNA(x)) fail_arg(arg, "must not contain NA or NaN values")
  if (any(!is.finite(x))) fail_arg(arg, "must not contain infinite values")
  storage.mode(x) <- "double"
  if (is.null(colnames(x))) colnames(x) <- paste0("x", seq_len(ncol(x)))
  if (anyDuplicated(colnames(x))) fail_arg(arg, "must have distinct column names")
  x
}

# The response: 0/1 numbers, TRUE/FALSE, or a factor with two levels (the
# second level is the success, as in glm()).
check_response <- function(y, n, arg) {
  if (is.factor(y)) {
    if (nlevels(y) != 2L) fail_arg(arg, "must be a factor with exactly two levels, or 0/1")
    if (anyNA(y)) fail_arg(arg, "must not contain NA values")
    y <- as.integer(y) - 1L
  } else if (is.logical(y)) {
    if (anyNA(y)) fail_arg(arg, "must not contain NA values")
    y <- as.integer(y)
  } else if (is.numeric(y)) {
    if (anyNA(y)) fail_arg(arg, "must not contain NA or NaN values")
    if (any(!is.finite(y))) fail_arg(arg, "must not contain infinite values")
    if (any(y != 0 & y != 1)) fail_arg(arg, "must contain only 0 and 1 (or be a two-level factor)")
  } else {
    fail_arg(arg, "must be 0/1, logical or a two-level factor")
  }
  if (!is.null(dim(y)) && length(dim(y)) > 1L && ncol(y) != 1L)
    fail_arg(arg, "must be a vector")
  if (length(y) != n)
    fail_arg(arg, sprintf("has length %d but the design matrix has %d rows", length(y), n))
  as.double(y)
}

# The neighbourhood of the q candidate covariates: a q-by-q matrix whose
# nonzero entry in row j of column k makes j a neighbour of k.
check_neighbours <- function(nb, q, names) {
  if (is.null(nb)) return(diag(1L, q))
  if (inherits(nb, "Matrix")) nb <- as.matrix(nb)
  if (!is.matrix(nb) || !(is.numeric(nb) || is.logical(nb)))
    fail_arg("neighbours", "must be a numeric or logical matrix")
  if (nrow(nb) != q || ncol(nb) != q)
    fail_arg("neighbours", sprintf("must be a %d x %d matrix (one row and column per covariate), not %d x %d",
                                   q, q, nrow(nb), ncol(nb)))
  if (anyNA(nb)) fail_arg("neighbours", "must not contain NA values")
  if (!is.null(rownames(nb)) && !is.null(names) && !identical(rownames(nb), names))
    fail_arg("neighbours", "has row names that do not match the covariate names")
  out <- matrix(as.integer(nb != 0), q, q)
  if (all(out == 0L)) fail_arg("neighbours", "has no nonzero entry: no covariate could ever be flipped")
  out
}

# Prior precision of the ordinary form: symmetric positive definite.
check_precision <- function(P0, q) {
  if (is.null(P0)) return(diag(q))
  if (length(P0) == 1L && is.numeric(P0)) P0 <- diag(P0, q)
  if (inherits(P0, "Matrix")) P0 <- as.matrix(P0)
  if (!is.matrix(P0) || !is.numeric(P0) || nrow(P0) != q || ncol(P0) != q)
    fail_arg("P0", sprintf("must be a %d x %d numeric matrix (or a positive number)", q, q))
  if (any(!is.finite(P0))) fail_arg("P0", "must not contain NA, NaN or infinite values")
  if (!isSymmetric(unname(P0), tol = 1e-10)) fail_arg("P0", "must be symmetric")
  ok <- tryCatch({ chol(P0); TRUE }, error = function(e) FALSE)
  if (!ok) fail_arg("P0", "must be positive definite")
  P0
}
