#' Neighbourhood matrices from formulas, graphs, edge lists and correlations
#'
#' Builds the `neighbours` matrix of [logisticVS()] from what is at hand: a
#' sparse q x q matrix of zeros and ones of the \pkg{Matrix} package whose rows and
#' columns are named after the candidate covariates (the design columns, the
#' intercept left out), with a nonzero entry in row j of column k when a
#' visit to covariate k proposes a flip of covariate j.  [logisticVS()]
#' matches the names to the covariates in any order; combine neighbourhoods
#' with `|`.
#'
#' * A **formula** and its data: the columns that one term of the formula
#'   makes (the dummies of a factor, the columns of `poly()`, of an
#'   interaction) are neighbours of one another, and the columns of an
#'   interaction are neighbours of the columns of its main effects and of
#'   its lower-order interactions (both ways).  With `threshold`, design
#'   columns whose correlation exceeds it in absolute value become
#'   neighbours too.
#' * A **graph** of the \pkg{igraph} package with named vertices: an edge
#'   joins neighbours (for a directed graph, an edge from k to j makes j a
#'   neighbour of k).
#' * An **edge list**: a two-column data frame or character matrix of
#'   covariate names, one edge per row (both ways unless `directed = TRUE`).
#' * **Correlations**: a numeric matrix or data frame of the covariates and
#'   `threshold`, `k` or `max_degree` (any combination).  The candidate pairs
#'   are those with \eqn{|cor(x_j, x_k)| > threshold} (every pair with a
#'   nonzero correlation when `threshold` is not given); with `k`, a pair
#'   stays when it is among the `k` strongest candidates of either covariate
#'   (so every covariate has at least `k` neighbours, if it has that many
#'   candidates); with `max_degree`, a pair stays only when it is among the
#'   `max_degree` strongest remaining pairs of both covariates (so none has
#'   more).  Strength is the absolute correlation, ties going to the earlier
#'   column.  The result is symmetric and its diagonal is always set.  The
#'   columns are standardised once and the correlations computed a block of
#'   columns at a time on `cores` threads, keeping only the pairs that pass:
#'   no q x q matrix and no copy of the design is formed, memory grows with
#'   the number of pairs kept, and the result does not depend on the number
#'   of threads or on the BLAS.  A sparse matrix of the \pkg{Matrix} package
#'   is read on its non-zeros: the correlations come from the products of
#'   the non-zeros two columns share and the columns' means and spreads, at
#'   a cost of the order of those products, never forming a dense copy.  A
#'   column holding `NA` or an infinite value is an error naming it; a
#'   column without spread has no correlations and keeps only its diagonal
#'   (with a warning).
#'   `method = "kendall"` computes the whole matrix with [stats::cor()] and
#'   suits small q only.
#'
#' For graphs and edge lists, `names` gives the covariates of the result (for
#' instance `colnames(X)`), in its order; covariates without an edge keep
#' only their diagonal entry.  A vertex or name of the graph or edge list
#' that is not among `names` is an error naming it and the nearest of
#' `names` (it is usually a misspelling), unless `drop = TRUE`, which leaves
#' such vertices and their edges out.  By default the result covers every
#' name that appears.
#'
#' The result keeps its names: [logisticVS()] matches them to the covariates
#' of the fit, so a neighbourhood may name the covariates in any order and
#' leave some out (those are their own only neighbour).
#'
#' @param x a formula, an `igraph` graph, an edge list, or a numeric matrix
#'   (dense, or a sparse matrix of the \pkg{Matrix} package) or data frame of
#'   covariates (with `threshold`); for `print()`, a neighbourhood.
#' @param data a data frame holding the variables of the formula.
#' @param threshold a number in \[0, 1): the absolute correlation above which
#'   two covariates are neighbours.
#' @param k a whole number: keep every covariate's `k` most correlated
#'   covariates (among those above `threshold`, if given).
#' @param max_degree a whole number: the most neighbours (besides itself) a
#'   covariate may have; a covariate keeps its strongest.
#' @param cores threads for the correlations; `NULL` means what
#'   [parallelly::availableCores()] allows.
#' @param names the covariates of the result (graphs and edge lists).
#' @param drop logical: leave out the vertices and names of a graph or edge
#'   list that are not among `names`, instead of refusing them.
#' @param directed logical: for an edge list, an edge from the first column
#'   to the second makes the second a neighbour of the first only.
#' @param diagonal logical: make every covariate its own neighbour, so that a
#'   visited covariate is itself proposed (the diagonal is always set for
#'   correlations).
#' @param method the correlation coefficient, as for [stats::cor()].
#' @param sparse logical: build the formula's design as a sparse matrix
#'   ([Matrix::sparse.model.matrix()]) for its correlations.
#' @param ... ignored.
#' @return A sparse matrix of zeros and ones with named rows and columns, of
#'   class `"nembral_neighbourhood"`: a `dgCMatrix` of the \pkg{Matrix}
#'   package (it is one, and works wherever one does) that prints as a
#'   summary: the numbers of covariates and of pairs of neighbours, the
#'   number of neighbours per covariate (median and largest, naming the
#'   covariates with the most), the covariates without a neighbour besides
#'   themselves, and the first few pairs.  `as.matrix()` gives its entries;
#'   `|` and `&` of two neighbourhoods give a neighbourhood.
#' @seealso [logisticVS()]; [plot.logisticVS()] draws the network with
#'   `type = "network"`.
#' @examples
#' data(birthwt, package = "MASS")
#' bw <- transform(birthwt, race = factor(race), smoke = factor(smoke))
#' nb <- neighbourhood(low ~ age + lwt + race * smoke, data = bw)
#' nb
#'
#' # from correlations
#' X <- scale(as.matrix(MASS::Pima.tr[, 1:7]))
#' neighbourhood(X, threshold = 0.3)
#' # each covariate's two most correlated, at most three neighbours each
#' neighbourhood(X, k = 2, max_degree = 3, cores = 1)
#'
#' # from an edge list, over the covariates of X
#' edges <- data.frame(from = c("npreg", "skin"), to = c("age", "bmi"))
#' neighbourhood(edges, names = colnames(X))
#'
#' # from a graph
#' if (requireNamespace("igraph", quietly = TRUE)) {
#'   g <- igraph::graph_from_data_frame(edges, directed = FALSE)
#'   neighbourhood(g, names = colnames(X))
#' }
#' @export
neighbourhood <- function(x, ...) UseMethod("neighbourhood")

#' @rdname neighbourhood
#' @export
neighbourhood.formula <- function(x, data, threshold = NULL, diagonal = TRUE, k = NULL,
                                  max_degree = NULL, method = "pearson", cores = NULL,
                                  sparse = FALSE, ...) {
  if (missing(data)) data <- environment(x)
  sparse <- check_flag(sparse, "sparse")
  mf <- model.frame(x, data = data, drop.unused.levels = TRUE)
  tt <- attr(mf, "terms")
  X <- if (sparse) sparse_design(tt, mf) else model.matrix(tt, mf)
  assign <- attr(X, "assign")
  keep <- colnames(X) != "(Intercept)"
  X <- X[, keep, drop = FALSE]
  assign <- assign[keep]
  if (!ncol(X)) fail_arg("x", "has no covariate on its right-hand side")
  fac <- attr(tt, "factors")
  terms_of <- split(seq_along(assign), factor(assign, levels = seq_len(ncol(fac))))
  vars <- lapply(seq_len(ncol(fac)), function(t) which(fac[, t] > 0))
  i <- integer(0); j <- integer(0)
  join <- function(a, b) { i <<- c(i, rep(a, length(b))); j <<- c(j, rep(b, each = length(a))) }
  for (t in seq_along(terms_of)) {
    cols <- terms_of[[t]]
    if (!length(cols)) next
    join(cols, cols)
    # lower-order terms whose variables the term contains
    for (u in seq_along(terms_of)) {
      if (u == t || !length(terms_of[[u]])) next
      if (length(vars[[u]]) < length(vars[[t]]) && all(vars[[u]] %in% vars[[t]])) {
        join(cols, terms_of[[u]])
        join(terms_of[[u]], cols)
      }
    }
  }
  out <- pattern_matrix(i, j, colnames(X), diagonal)
  if (!is.null(threshold) || !is.null(k) || !is.null(max_degree))
    out <- zero_one(out | correlation_neighbours(X, threshold, method, k, max_degree, cores))
  as_neighbourhood(out)
}

#' @rdname neighbourhood
#' @export
neighbourhood.igraph <- function(x, names = NULL, diagonal = TRUE, drop = FALSE, ...) {
  need("igraph")
  vn <- igraph::V(x)$name
  if (is.null(vn)) fail_arg("x", "must be a graph with named vertices (the covariates)")
  el <- igraph::as_edgelist(x, names = TRUE)
  as_neighbourhood(edge_matrix(el[, 1L], el[, 2L], vn, names, directed = igraph::is_directed(x), diagonal, drop))
}

#' @rdname neighbourhood
#' @export
neighbourhood.data.frame <- function(x, threshold = NULL, names = NULL, directed = FALSE,
                                     diagonal = TRUE, method = "pearson", k = NULL,
                                     max_degree = NULL, cores = NULL, drop = FALSE, ...) {
  if (!is.null(threshold) || !is.null(k) || !is.null(max_degree)) {
    num <- vapply(x, is.numeric, logical(1))
    if (!all(num))
      fail_arg("x", sprintf("must have numeric columns for correlations ('%s' is not)",
                            names(x)[!num][1L]))
    return(as_neighbourhood(correlation_neighbours(as.matrix(x), threshold, method, k, max_degree, cores)))
  }
  if (ncol(x) != 2L)
    fail_arg("x", "as an edge list must have two columns of covariate names; give `threshold` for correlations")
  from <- as.character(x[[1L]])
  to <- as.character(x[[2L]])
  if (anyNA(from) || anyNA(to) || !all(nzchar(c(from, to))))
    fail_arg("x", "has an empty or NA covariate name")
  as_neighbourhood(edge_matrix(from, to, unique(c(from, to)), names, directed, diagonal, drop))
}

#' @rdname neighbourhood
#' @export
neighbourhood.matrix <- function(x, threshold = NULL, names = NULL, directed = FALSE,
                                 diagonal = TRUE, method = "pearson", k = NULL,
                                 max_degree = NULL, cores = NULL, drop = FALSE, ...) {
  if (!is.null(threshold) || !is.null(k) || !is.null(max_degree)) {
    if (!is.numeric(x)) fail_arg("x", "must be numeric for correlations")
    return(as_neighbourhood(correlation_neighbours(x, threshold, method, k, max_degree, cores)))
  }
  if (is.character(x) || is.factor(x))
    return(neighbourhood.data.frame(as.data.frame(x, stringsAsFactors = FALSE), names = names,
                                    directed = directed, diagonal = diagonal, drop = drop))
  fail_arg("x", "as a numeric matrix needs `threshold`, `k` or `max_degree` (neighbours from correlations); an edge list is a two-column matrix or data frame of names; a square matrix of zeros and ones named after the covariates is a neighbourhood already: give it to logisticVS() as `neighbours`")
}

#' @rdname neighbourhood
#' @export
neighbourhood.Matrix <- function(x, threshold = NULL, diagonal = TRUE, method = "pearson", k = NULL,
                                 max_degree = NULL, cores = NULL, ...) {
  if (is.null(threshold) && is.null(k) && is.null(max_degree))
    fail_arg("x", "as a matrix of covariates needs `threshold`, `k` or `max_degree` (neighbours from correlations); a square matrix of zeros and ones named after the covariates is a neighbourhood already: give it to logisticVS() as `neighbours`")
  if (!inherits(x, "sparseMatrix")) x <- as.matrix(x)
  as_neighbourhood(correlation_neighbours(x, threshold, method, k, max_degree, cores))
}

#' @rdname neighbourhood
#' @export
neighbourhood.default <- function(x, ...) {
  fail_arg("x", "must be a formula, an igraph graph, an edge list, or covariates with `threshold`")
}

# A pattern matrix over `names` with entries (i, j), symmetric pairs
# included as given, and the diagonal when asked.
pattern_matrix <- function(i, j, names, diagonal) {
  q <- length(names)
  if (diagonal) { i <- c(i, seq_len(q)); j <- c(j, seq_len(q)) }
  out <- Matrix::sparseMatrix(i = i, j = j, x = rep(1, length(i)), dims = c(q, q),
                              dimnames = list(names, names))
  out@x[] <- 1
  out
}

# A logical sparse matrix as a general sparse matrix of 0/1 numbers.
zero_one <- function(m) {
  methods::as(methods::as(methods::as(m, "generalMatrix"), "CsparseMatrix"), "dMatrix")
}

# From edges k -> j (`from`, `to`), over `names` (default: all vertices).
# A vertex outside `names` is an error naming it (a misspelt name), unless
# `drop` is TRUE.
edge_matrix <- function(from, to, vertices, names, directed, diagonal, drop = FALSE) {
  if (is.null(names)) names <- vertices
  names <- as.character(names)
  if (anyNA(names) || !all(nzchar(names))) fail_arg("names", "must not be empty or NA")
  if (anyDuplicated(names)) fail_arg("names", "must be distinct")
  if (!length(intersect(c(from, to, vertices), names)) && length(from))
    fail_arg("names", "shares no name with the graph or edge list")
  outside <- setdiff(unique(c(from, to, vertices)), names)
  if (length(outside) && !isTRUE(drop))
    fail_arg("names", sprintf("leaves out %s of the graph or edge list (%s); give `drop = TRUE` to leave such names out",
                              paste0("'", utils::head(outside, 5L), "'", collapse = ", "),
                              nearest_names(utils::head(outside, 5L), names)))
  k <- match(from, names)
  j <- match(to, names)
  ok <- !is.na(k) & !is.na(j)
  k <- k[ok]; j <- j[ok]
  # entry (j, k): a visit to k proposes j
  rows <- if (directed) j else c(j, k)
  cols <- if (directed) k else c(k, j)
  pattern_matrix(rows, cols, names, diagonal)
}

# Correlation neighbours, the diagonal included.  Candidates are the pairs
# with |r| > threshold; with `k`, a pair stays when it is among the k
# strongest candidates of either covariate; with `max_degree`, a pair stays
# when it is among the max_degree strongest remaining pairs of both (so no
# covariate has more).  Strength is |r|, ties going to the smaller column
# number.  Pearson and Spearman correlations come from the compiled kernel
# (blocks of columns, only the pairs that pass kept); Kendall's from
# stats::cor() over the whole matrix.
correlation_neighbours <- function(X, threshold = NULL, method = "pearson", k = NULL,
                                   max_degree = NULL, cores = NULL) {
  method <- match.arg(method, c("pearson", "spearman", "kendall"))
  if (is.null(threshold) && is.null(k) && is.null(max_degree))
    fail_arg("threshold", "is needed (or `k` or `max_degree`) for neighbours from correlations")
  if (!is.null(threshold) &&
      (length(threshold) != 1L || !is.numeric(threshold) || !(threshold >= 0 && threshold < 1)))
    fail_arg("threshold", "must be a single number in [0, 1)")
  if (!is.null(k)) k <- check_count(k, "k")
  if (!is.null(max_degree)) max_degree <- check_count(max_degree, "max_degree")
  cores <- if (is.null(cores)) default_cores() else check_count(cores, "cores")
  sparse <- inherits(X, "sparseMatrix")
  if (sparse) {
    X <- as_dgc(X)
  } else {
    if (!is.double(X)) storage.mode(X) <- "double"
    X <- as.matrix(X)
  }
  q <- ncol(X)
  nm <- colnames(X)
  if (is.null(nm)) nm <- paste0("x", seq_len(q))
  if (nrow(X) < 2L) fail_arg("x", "must have at least two rows for correlations")
  bad <- if (sparse) first_incomplete_sparse(X) else first_incomplete(X)
  if (bad) {
    what <- if (anyNA(X[, bad])) "a missing value" else "an infinite value"
    fail_arg("x", sprintf("has %s in column '%s'; correlations need complete columns (drop or impute the rows, or leave the column out)",
                          what, nm[bad]))
  }
  t <- threshold %||% 0
  keep <- min(q, k %||% max_degree %||% 0L)
  if (method == "spearman") X <- if (sparse) sparse_ranks(X) else apply(X, 2L, rank)
  if (method == "kendall") {
    if (sparse) X <- as.matrix(X)
    r <- suppressWarnings(stats::cor(X, method = "kendall"))
    hit <- which(upper.tri(r) & abs(r) > t, arr.ind = TRUE)
    e <- list(from = hit[, 1L], to = hit[, 2L], r = r[hit],
              constant = which(apply(X, 2L, function(v) all(v == v[1L]))))
  } else {
    e <- .Call(C_nembral_correlation_edges, X, as.double(t), as.integer(keep), as.integer(cores))
  }
  if (length(e$constant))
    warning(sprintf("no correlations for column%s without spread: %s",
                    if (length(e$constant) > 1L) "s" else "",
                    paste(utils::head(nm[e$constant], 5L), collapse = ", ")),
            if (length(e$constant) > 5L) sprintf(" and %d more", length(e$constant) - 5L),
            call. = FALSE)
  a <- pmin(e$from, e$to); b <- pmax(e$from, e$to); s <- abs(e$r)
  if (keep > 0L) {
    u <- !duplicated(a * (q + 1) + b)  # one number per pair (exact below 2^53)
    a <- a[u]; b <- b[u]; s <- s[u]
  }
  if (!is.null(k)) {
    rk <- edge_ranks(a, b, s, q)
    u <- rk$a <= k | rk$b <= k
    a <- a[u]; b <- b[u]; s <- s[u]
  }
  if (!is.null(max_degree)) {
    rk <- edge_ranks(a, b, s, q)
    u <- rk$a <= max_degree & rk$b <= max_degree
    a <- a[u]; b <- b[u]
  }
  pattern_matrix(c(a, b), c(b, a), nm, TRUE)
}

# The rank of each pair (a[e], b[e]) among the pairs of a[e] and among those
# of b[e]: by strength s, descending, then the partner's number.
edge_ranks <- function(a, b, s, q) {
  m <- length(a)
  node <- c(a, b); partner <- c(b, a); str <- c(s, s)
  o <- order(node, -str, partner)
  rk <- integer(2L * m)
  rk[o] <- sequence(tabulate(node, q)[unique(node[o])])
  list(a = rk[seq_len(m)], b = rk[m + seq_len(m)])
}

# The first column of X holding NA or an infinite value, or 0.
first_incomplete <- function(X) {
  # min() and max() read X in place (range() would copy it)
  if (!anyNA(X) && is.finite(min(X)) && is.finite(max(X))) return(0L)
  for (j in seq_len(ncol(X))) if (!all(is.finite(X[, j]))) return(j)
  0L
}

# A sparse matrix of the Matrix package as a dgCMatrix.
as_dgc <- function(X) {
  if (methods::is(X, "dgCMatrix")) return(X)
  if (methods::is(X, "nsparseMatrix")) X <- methods::as(X, "dMatrix")
  methods::as(methods::as(methods::as(X, "CsparseMatrix"), "generalMatrix"), "dMatrix")
}

# first_incomplete() of a dgCMatrix, from its stored entries.
first_incomplete_sparse <- function(X) {
  e <- which(!is.finite(X@x))
  if (!length(e)) return(0L)
  findInterval(e[1L] - 1, X@p)
}

# The columns of a dgCMatrix replaced by their ranks (ties averaged) less
# the rank of zero, which leaves the zeros in place: the same correlations
# as the ranks themselves, on the same non-zeros.
sparse_ranks <- function(X) {
  if (!length(X@x)) return(X)
  n <- nrow(X)
  col <- rep.int(seq_len(ncol(X)), diff(X@p))
  v <- X@x
  zeros <- n - tabulate(col[v != 0], ncol(X))  # stored zeros count as zeros
  neg <- tabulate(col[v < 0], ncol(X))
  # ranks within each column of its stored entries, ties averaged; the
  # unstored zeros then shift the ranks of the positive entries
  o <- order(col, v)
  m <- length(o)
  co <- col[o]; vo <- v[o]
  tie <- c(FALSE, co[-1L] == co[-m] & vo[-1L] == vo[-m])
  run <- cumsum(!tie)
  heads <- which(!tie)
  first <- heads[run]
  last <- c(heads[-1L] - 1L, m)[run]
  start <- X@p[co]  # entries before the column's
  r <- numeric(length(v))
  r[o] <- (first + last) / 2 - start
  stored_zeros <- tabulate(col[v == 0], ncol(X))
  missing_zeros <- zeros - stored_zeros
  r <- r + ifelse(v > 0, missing_zeros[col], 0)
  zero_rank <- neg + (zeros + 1) / 2
  X@x <- ifelse(v == 0, 0, r - zero_rank[col])
  X
}

# Threads for compiled work in this process: what parallelly says this
# process may use (mc.cores, R CMD check's limit, cgroups, allocations).
default_cores <- function() {
  n <- parallelly::availableCores()
  n <- suppressWarnings(as.integer(n)[1L])
  if (is.na(n) || n < 1L) 1L else n
}

# The neighbourhood of a fit over its covariates `names`.  An unnamed matrix
# must be q x q in the covariates' order; a matrix with row or column names
# is matched by name (in any order, over any subset of the covariates):
# covariates it does not name are their own only neighbour, and a name that
# is no covariate is an error naming it and the nearest covariate.
#
# Without a neighbourhood (`nb` NULL) the fit gets the default one of the
# design `x` (see default_neighbours()); with flips only, the identity.
match_neighbours <- function(nb, names, x = NULL, moves = "swaps", cores = NULL) {
  q <- length(names)
  swaps <- is.character(moves) && length(moves) >= 1L && isTRUE(pmatch(moves[1L], "swaps") == 1L)
  if (is.null(nb) && !is.null(x) && swaps) {
    nb <- default_neighbours(x, cores)
    dimnames(nb) <- list(names, names)
  }
  if (is.null(nb) || (!is.matrix(nb) && !inherits(nb, "Matrix")) ||
      (is.null(rownames(nb)) && is.null(colnames(nb))))
    return(check_neighbours(nb, q, names))
  if (nrow(nb) != ncol(nb))
    fail_arg("neighbours", sprintf("must be a square matrix over covariates, not %d x %d",
                                   nrow(nb), ncol(nb)))
  rn <- rownames(nb) %||% colnames(nb)
  cn <- colnames(nb) %||% rownames(nb)
  for (d in list(rn, cn)) {
    if (anyNA(d) || !all(nzchar(d))) fail_arg("neighbours", "has an empty or NA name")
    if (anyDuplicated(d))
      fail_arg("neighbours", sprintf("names covariate '%s' twice", d[anyDuplicated(d)]))
  }
  if (!setequal(rn, cn))
    fail_arg("neighbours", sprintf("must name the same covariates on its rows and columns ('%s' is on one only)",
                                   c(setdiff(rn, cn), setdiff(cn, rn))[1L]))
  unknown <- setdiff(cn, names)
  if (length(unknown))
    fail_arg("neighbours", sprintf("names %s, which %s no covariate of the fit (%s)",
                                   paste0("'", utils::head(unknown, 5L), "'", collapse = ", "),
                                   if (length(unknown) > 1L) "are" else "is",
                                   nearest_names(utils::head(unknown, 5L), names)))
  m <- if (inherits(nb, "Matrix")) nb else Matrix::Matrix(nb, sparse = TRUE)
  m <- methods::as(methods::as(m, "generalMatrix"), "TsparseMatrix")
  x <- if (methods::.hasSlot(m, "x")) as.numeric(m@x) else rep(1, length(m@i))
  alone <- which(!names %in% cn)
  out <- Matrix::sparseMatrix(i = c(match(rn, names)[m@i + 1L], alone),
                              j = c(match(cn, names)[m@j + 1L], alone),
                              x = c(x, rep(1, length(alone))), dims = c(q, q),
                              dimnames = list(names, names))
  check_neighbours(out, q, names)
}

# "did you mean" for each name: the nearest of `choices` by edit distance.
nearest_names <- function(x, choices) {
  if (!length(choices)) return("there are none")
  d <- utils::adist(x, choices, ignore.case = TRUE)
  near <- choices[apply(d, 1L, which.min)]
  paste(sprintf("nearest to '%s': '%s'", x, near), collapse = "; ")
}

# The default neighbourhood of a fit with swap moves: covariates whose
# absolute correlation exceeds 0.5 are neighbours (bench/README.md has the
# measurements of the candidates), at
# most 100 each: a bound no measured design reached, which keeps the edges
# and the cost of a visit bounded when many covariates correlate.
default_neighbour_rule <- list(threshold = 0.5, k = NULL, max_degree = 100L)

default_neighbours <- function(x, cores = NULL) {
  if (ncol(x) < 2L || nrow(x) < 2L)
    return(Matrix::sparseMatrix(i = seq_len(ncol(x)), j = seq_len(ncol(x)), x = 1,
                                dims = c(ncol(x), ncol(x))))
  r <- default_neighbour_rule
  suppressWarnings(correlation_neighbours(x, r$threshold, "pearson", r$k, r$max_degree,
                                          cores %||% default_cores()))
}

# ---- The class of the neighbourhoods that neighbourhood() returns ----

#' @rdname neighbourhood
#' @aliases show,nembral_neighbourhood-method Logic,nembral_neighbourhood,nembral_neighbourhood-method
#' @exportClass nembral_neighbourhood
methods::setClass("nembral_neighbourhood", contains = "dgCMatrix")

# A general sparse 0/1 matrix as a neighbourhood.
as_neighbourhood <- function(m) {
  m <- zero_one(m)
  methods::new("nembral_neighbourhood", m)
}

# The first `k` of `v` joined by ", ", and how many more there are.
first_few <- function(v, k = 5L, more = "more") {
  out <- paste(utils::head(v, k), collapse = ", ")
  if (length(v) > k) out <- sprintf("%s and %d %s", out, length(v) - k, more)
  out
}

#' @param pairs number of pairs of neighbours printed.
#' @rdname neighbourhood
#' @export
print.nembral_neighbourhood <- function(x, pairs = 6L, ...) {
  pairs <- check_count(pairs, "pairs", lower = 0)
  q <- ncol(x)
  nm <- colnames(x) %||% paste0("x", seq_len(q))
  col <- rep.int(seq_len(q), diff(x@p))
  row <- x@i + 1L
  on <- x@x != 0
  row <- row[on]; col <- col[on]
  self <- row == col
  # entry (j, k): a visit to k proposes a flip of j
  off_r <- row[!self]; off_c <- col[!self]
  key <- (off_c - 1) * q + off_r
  back <- (off_r - 1) * q + off_c
  symmetric <- all(back %in% key)
  degree <- tabulate(off_c, q)
  alone <- which(degree == 0L)
  own <- sum(self)
  cat(sprintf("A neighbourhood of %d covariate%s: %d %s\n", q, if (q == 1L) "" else "s",
              if (symmetric) length(key) / 2 else length(key),
              if (symmetric) (if (length(key) == 2L) "pair of neighbours" else "pairs of neighbours")
              else "directed edges (k -> j: a visit to k proposes j)"))
  cat(if (own == q) "every covariate is its own neighbour\n" else if (own == 0L)
    "no covariate is its own neighbour\n" else sprintf("%d of them are their own neighbour\n", own))
  if (q && length(key)) {
    top <- which(degree == max(degree))
    cat_wrapped(sprintf("neighbours per covariate (itself not counted): median %s, largest %d (%s)",
                        format(stats::median(degree)), max(degree), first_few(nm[top], 3L)))
  }
  cat_wrapped(sprintf("without neighbours besides itself: %s",
                      if (!length(alone)) "none" else sprintf("%d (%s)", length(alone), first_few(nm[alone], 5L))))
  if (length(key) && pairs > 0L) {
    keep <- if (symmetric) off_r > off_c else rep(TRUE, length(off_r))
    a <- off_c[keep]; b <- off_r[keep]
    o <- order(a, b)
    shown <- utils::head(o, pairs)
    txt <- paste(nm[a[shown]], if (symmetric) "--" else "->", nm[b[shown]])
    cat_wrapped(sprintf("%s: %s%s", if (symmetric) "pairs" else "edges", paste(txt, collapse = ", "),
                        if (length(o) > pairs) sprintf(", ... (%d more)", length(o) - pairs) else ""))
  }
  cat("(a sparse dgCMatrix of the Matrix package; as.matrix() gives its entries)\n")
  invisible(x)
}

#' @importFrom methods show
#' @exportMethod show
NULL
methods::setMethod("show", "nembral_neighbourhood", function(object) print.nembral_neighbourhood(object))

# `|` and `&` of two neighbourhoods: a neighbourhood.
#' @importFrom methods Logic
#' @exportMethod Logic
NULL
methods::setMethod("Logic", methods::signature("nembral_neighbourhood", "nembral_neighbourhood"),
                   function(e1, e2) as_neighbourhood(methods::callGeneric(methods::as(e1, "dgCMatrix"),
                                                                          methods::as(e2, "dgCMatrix"))))

# The neighbourhood over units (groups of columns moved together; see
# resolve_units()): two units are neighbours when any of their columns are,
# and each unit is its own.  Returned over the columns, as the sampler
# reads it: column j's neighbours are all the columns of the units
# neighbouring j's unit (the columns of `include`, in no unit, nobody's).
unit_neighbours <- function(nb, units) {
  q <- length(units$of)
  has <- which(!is.na(units$of))
  M <- Matrix::sparseMatrix(i = has, j = units$of[has], x = 1,
                            dims = c(q, length(units$labels)))
  B <- methods::as(methods::as(methods::as(nb, "CsparseMatrix"), "generalMatrix"), "dMatrix")
  B@x[] <- 1
  A <- Matrix::crossprod(M, B %*% M) + Matrix::Diagonal(ncol(M))
  out <- Matrix::drop0(M %*% (A != 0) %*% Matrix::t(M)) != 0
  out <- methods::as(methods::as(out, "generalMatrix"), "CsparseMatrix")
  dimnames(out) <- dimnames(nb)
  out
}

# A neighbourhood given over units (its row or column names the units'
# labels) as one over the columns: the columns of two neighbouring units
# are neighbours.  Any other neighbourhood is returned as it is.
units_given_neighbours <- function(nb, units, names) {
  if (is.null(units) || (!is.matrix(nb) && !inherits(nb, "Matrix"))) return(nb)
  rn <- rownames(nb) %||% colnames(nb)
  cn <- colnames(nb) %||% rownames(nb)
  if (is.null(rn) || !all(c(rn, cn) %in% units$labels) || all(c(rn, cn) %in% names)) return(nb)
  if (nrow(nb) != ncol(nb) || !identical(rn, cn))
    fail_arg("neighbours", "over units must be a square matrix with the same units as rows and columns")
  has <- which(!is.na(units$of))
  at <- match(units$labels[units$of[has]], rn)
  ok <- !is.na(at)
  M <- Matrix::sparseMatrix(i = has[ok], j = at[ok], x = 1, dims = c(length(names), length(rn)))
  B <- methods::as(methods::as(methods::as(Matrix::Matrix(nb, sparse = TRUE), "CsparseMatrix"),
                               "generalMatrix"), "dMatrix")
  B@x[] <- 1
  out <- Matrix::drop0(M %*% B %*% Matrix::t(M)) != 0
  out <- out | Matrix::Diagonal(length(names)) != 0
  out <- methods::as(methods::as(out, "generalMatrix"), "CsparseMatrix")
  dimnames(out) <- list(names, names)
  out
}
