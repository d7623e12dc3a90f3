# Helpers of the formula method: the model frame and the rows with their counts.

# Evaluate the model.frame() call `mf` (built from the user's call, as glm()
# does) in `env`.  When it fails because of missing values (na.action =
# na.fail), say which variables have them and in how many rows.
formula_frame <- function(mf, env) {
  frame <- tryCatch(eval(mf, env), error = function(e) e)
  if (!inherits(frame, "error")) return(frame)
  mf0 <- mf
  mf0$na.action <- quote(stats::na.pass)
  f0 <- tryCatch(eval(mf0, env), error = function(e) NULL)
  if (!is.null(f0)) {
    miss <- vapply(f0, function(v) {
      v <- if (is.matrix(v)) rowSums(is.na(v)) > 0 else is.na(v)
      sum(v)
    }, numeric(1))
    if (any(miss > 0)) {
      nm <- sub("^\\((weights|offset)\\)$", "\\1", names(f0))
      bad <- which(miss > 0)
      fail_arg("data", sprintf(
        "has missing values (NA) in %s %s, which `na.action` refuses (%s); drop those rows with na.action = na.omit (the usual getOption(\"na.action\")) or impute them",
        if (length(bad) > 1L) "variables" else "variable",
        paste(sprintf("'%s' (%d row%s)", nm[bad], miss[bad], ifelse(miss[bad] > 1, "s", "")),
              collapse = ", "),
        conditionMessage(frame)))
    }
  }
  stop(frame)
}

# The response of the formula as binomial counts, the logistic likelihood
# being the same: a 0/1 response (numbers, logical or a two-level factor),
# whose whole-number `weights` are frequencies; a proportion with `weights`
# giving the numbers of trials; or a two-column matrix cbind(successes,
# failures) (whole-number weights multiply both).  Row i has s_i successes
# in m_i trials.  Unless every row is kept once as it is (all m_i = 1), the
# rows go to the sampler either as they are (expand = FALSE: the rows with
# m_i > 0, y their successes and `trials` their trials, for the
# Polya-Gamma scheme) or as Bernoulli rows (expand = TRUE: row i becomes s_i
# rows with y = 1 followed by f_i rows with y = 0, at most
# max_expanded_rows of them).  Returns y, `trials` (or NULL) and, unless
# every row is kept once, the record `binomial`: for each row given to the
# sampler the model-frame row it comes from (`row`), and per model-frame
# row the numbers of `trials` and `successes` and the row `names`.
bernoulli_rows <- function(y, w, names = NULL, expand = TRUE) {
  whole <- function(v) all(abs(v - round(v)) <= 1e-7 * pmax(1, abs(v)))
  if (!is.null(w)) {
    if (!is.numeric(w) || any(!is.finite(w)) || any(w < 0))
      fail_arg("weights", "must be non-negative finite numbers")
  }
  if (is.matrix(y) && ncol(y) != 1L) {
    if (ncol(y) != 2L || !is.numeric(y))
      fail_arg("response", "as a matrix must have two numeric columns: cbind(successes, failures)")
    if (any(!is.finite(y)) || any(y < 0) || !whole(y))
      fail_arg("response", "as cbind(successes, failures) must hold non-negative whole numbers")
    if (!is.null(w) && !whole(w))
      fail_arg("weights", "must be whole numbers with a cbind(successes, failures) response: they multiply the counts of each row")
    s <- y[, 1L]
    f <- y[, 2L]
    if (!is.null(w)) { s <- s * w; f <- f * w }
  } else {
    if (is.matrix(y)) y <- y[, 1L]
    if (is.factor(y) || is.logical(y)) {
      # check_response() gives the messages about levels and missing values
      y <- check_response(y, length(y), "response")
    } else if (!is.numeric(y)) {
      fail_arg("response", "must be 0/1, logical, a two-level factor, a proportion with `weights`, or cbind(successes, failures)")
    }
    if (anyNA(y) || any(!is.finite(y)))
      return(list(y = y))  # check_response() names the problem
    binary <- all(y == 0 | y == 1)
    if (!binary && (any(y < 0) || any(y > 1)))
      fail_arg("response", "must contain only 0 and 1 (or be a two-level factor), proportions in [0, 1] with `weights`, or cbind(successes, failures)")
    if (!binary && is.null(w))
      fail_arg("response", "has values strictly between 0 and 1: give the numbers of trials as `weights`, or use cbind(successes, failures)")
    if (is.null(w)) return(list(y = as.double(y)))
    if (!whole(w))
      fail_arg("weights", if (binary)
        "must be whole numbers: with a 0/1 response they are frequency weights (row i counts `weights[i]` times)"
        else "must be whole numbers: with a proportion response they are the numbers of trials")
    s <- y * w
    if (!whole(s))
      fail_arg("weights", "times the response must give whole numbers of successes")
    f <- w - s
  }
  s <- round(s)
  f <- round(f)
  m <- s + f
  if (all(m == 1))
    return(list(y = as.double(s)))
  if (sum(m) == 0) {
    if (!is.null(w) && all(w == 0))
      fail_arg("weights", "are all zero: no row of the data has a trial to fit")
    fail_arg("response", "has no trials in any row (every row is cbind(0, 0)): nothing to fit")
  }
  if (any(m > 2^53))
    fail_arg(if (is.null(w)) "response" else "weights",
             "gives a row more than 2^53 trials, beyond what a double counts exactly")
  if (is.null(names)) names <- as.character(seq_along(m))
  record <- function(row) list(row = row, trials = unname(m), successes = unname(s),
                               names = names)
  if (!expand) {
    row <- which(m > 0)
    return(list(y = as.double(s[row]), trials = as.double(m[row]), binomial = record(row)))
  }
  if (sum(m) > max_expanded_rows)
    fail_arg(if (is.null(w)) "response" else "weights", sprintf(
      "gives %.0f Bernoulli observations in all, more than the %.0f that latent = \"logistic-mixture\" expands counts into; latent = \"polya-gamma\" (the default) takes the counts as they are",
      sum(m), max_expanded_rows))
  row <- rep.int(seq_along(m), m)
  y01 <- as.double(sequence(m) <= s[row])
  list(y = y01, binomial = record(row))
}

# The largest number of Bernoulli rows that counts are expanded into for the
# logistic-mixture scheme (its latent sweep needs one row per trial): 10^7
# rows, a design of 80 MB per column.
max_expanded_rows <- 1e7

# The numbers of trials of logisticVS.default(trials =): n whole numbers
# from 1 to 2^53 (rows without trials carry no information: leave them out).
check_trials <- function(trials, n) {
  if (!is.numeric(trials) || length(trials) != n)
    fail_arg("trials", sprintf("must be %d numbers of trials, one per row of `x`", n))
  if (anyNA(trials) || !is_whole(trials) || any(trials < 1) || any(trials > 2^53))
    fail_arg("trials", "must be whole numbers from 1 to 2^53 (leave out rows without trials)")
  as.double(trials)
}

# With `trials`, y counts the successes of each row: whole numbers from 0 to
# the row's trials.
check_successes <- function(y, trials) {
  if (!is.numeric(y) || is.matrix(y) && ncol(y) != 1L || length(y) != length(trials))
    fail_arg("y", sprintf("must be %d numbers of successes, one per row of `x`", length(trials)))
  y <- as.double(y)
  if (anyNA(y) || !is_whole(y) || any(y < 0) || any(y > trials))
    fail_arg("y", "with `trials` must count successes: whole numbers from 0 to the row's trials")
  y
}

# The design of a model frame as a sparse matrix (dgCMatrix), as
# model.matrix() gives it dense.  sparse.model.matrix() codes a missing
# factor level as zeros: rows with a missing value get model.matrix()'s
# (NA where it has them), so that they are refused or predicted NA alike.
sparse_design <- function(tt, frame, contrasts = NULL) {
  X <- Matrix::sparse.model.matrix(tt, frame, contrasts.arg = contrasts)
  miss <- which(!stats::complete.cases(frame))
  if (length(miss)) {
    D <- model.matrix(tt, frame[miss, , drop = FALSE], contrasts.arg = contrasts)
    if (ncol(D) == ncol(X)) X[miss, ] <- D
  }
  X
}
