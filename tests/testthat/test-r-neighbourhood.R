# Neighbourhoods from formulas, graphs, edge lists and correlations.

# The neighbour pairs of a pattern matrix, as sorted "row|column" strings.
pairs_of <- function(nb) {
  w <- Matrix::which(nb != 0, arr.ind = TRUE)
  sort(paste(rownames(nb)[w[, 1]], colnames(nb)[w[, 2]], sep = "|"))
}
both_ways <- function(a, b) c(paste(a, b, sep = "|"), paste(b, a, sep = "|"))
diagonal_of <- function(v) paste(v, v, sep = "|")

test_that("a formula makes a factor's dummies and an interaction's columns neighbours", {
  bw <- birthwt_data()
  nb <- neighbourhood(low ~ age + race * smoke, data = bw)
  cols <- c("age", "raceblack", "raceother", "smoke", "raceblack:smoke", "raceother:smoke")
  expect_s4_class(nb, "dgCMatrix")
  expect_identical(dimnames(nb), list(cols, cols))
  inter <- c("raceblack:smoke", "raceother:smoke")
  want <- c(diagonal_of(cols),
            both_ways("raceblack", "raceother"),
            both_ways(inter[1], inter[2]),
            both_ways(rep(inter, each = 3), rep(c("raceblack", "raceother", "smoke"), 2)))
  expect_identical(pairs_of(nb), sort(unique(want)))
  # the matrix goes into a fit of the same formula, whatever the order of its names
  fit <- logisticVS(low ~ age + race * smoke, data = bw, neighbours = nb[6:1, c(2, 5, 1, 3, 6, 4)],
                    niter = 20, chains = 1, seed = 1, progress = FALSE)
  expect_identical(pairs_of(fit$settings$neighbours), pairs_of(nb))
  # correlations among the design columns added with a threshold
  nbc <- neighbourhood(low ~ age + race * smoke, data = bw, threshold = 0.5)
  X <- model.matrix(~ age + race * smoke, bw)[, -1]
  extra <- which(abs(cor(X)) > 0.5, arr.ind = TRUE)
  expect_identical(pairs_of(nbc), sort(unique(c(want, paste(cols[extra[, 1]], cols[extra[, 2]], sep = "|")))))
})

test_that("edge lists, graphs and correlations give the same kind of matrix", {
  edges <- data.frame(from = c("a", "b", "zz"), to = c("b", "c", "a"))
  # a name of the edges outside `names` is refused (a misspelling), or left out on request
  expect_error(neighbourhood(edges, names = c("d", "c", "b", "a")), "`names` leaves out 'zz'.*drop = TRUE")
  nb <- neighbourhood(edges, names = c("d", "c", "b", "a"), drop = TRUE)
  expect_identical(dimnames(nb), list(c("d", "c", "b", "a"), c("d", "c", "b", "a")))
  expect_identical(pairs_of(nb), sort(c(diagonal_of(c("a", "b", "c", "d")), both_ways("a", "b"),
                                        both_ways("b", "c"))))
  # directed: an edge from k to j makes j a neighbour of k, that is entry (j, k)
  nd <- neighbourhood(as.matrix(edges[1:2, ]), directed = TRUE, diagonal = FALSE)
  expect_identical(pairs_of(nd), sort(c("b|a", "c|b")))
  expect_identical(dimnames(neighbourhood(edges))[[1]], c("a", "b", "zz", "c"))
  skip_if_not_installed("igraph")
  g <- igraph::graph_from_data_frame(edges, directed = FALSE)
  expect_identical(pairs_of(neighbourhood(g, names = c("d", "c", "b", "a"), drop = TRUE)), pairs_of(nb))
  gd <- igraph::graph_from_data_frame(edges[1:2, ], directed = TRUE)
  expect_identical(pairs_of(neighbourhood(gd, diagonal = FALSE)), pairs_of(nd))
  expect_error(neighbourhood(igraph::make_ring(3)), "named vertices")
})

test_that("correlations above the threshold make neighbours", {
  d <- r_problem(n = 60, q = 6)
  X <- d$X
  X[, 4] <- X[, 1] + rnorm(60, sd = 0.3)
  X[, 6] <- -X[, 2] + rnorm(60, sd = 0.5)
  for (t in c(0, 0.2, 0.6)) {
    nb <- neighbourhood(X, threshold = t)
    want <- which(abs(cor(X)) > t, arr.ind = TRUE)
    expect_identical(pairs_of(nb), sort(paste(colnames(X)[want[, 1]], colnames(X)[want[, 2]], sep = "|")))
  }
  expect_identical(neighbourhood(as.data.frame(X), threshold = 0.6), neighbourhood(X, threshold = 0.6))
  # blocks of columns give the whole matrix
  wide <- matrix(rnorm(20 * 30), 20, 30, dimnames = list(NULL, paste0("w", 1:30)))
  expect_identical(nembral:::correlation_neighbours(wide, 0.4),
                   local({
                     m <- Matrix::Matrix((abs(cor(wide)) > 0.4) + 0, sparse = TRUE)
                     methods::as(m, "generalMatrix")
                   }), ignore_attr = "factors")
  cases <- list(list(list(X), "`x`.*threshold"), list(list(X, threshold = 1), "`threshold`"),
                list(list(edges = 1:3), "`x`"), list(list(data.frame(a = 1, b = 2, c = 3)), "two columns"))
  for (cs in cases) expect_error(do.call(neighbourhood, cs[[1]]), cs[[2]])
})

test_that("a named neighbourhood is matched to the covariates of the fit by name", {
  skip_if_not_installed("igraph")
  bw <- MASS::birthwt
  g <- igraph::graph_from_literal(age - lwt, lwt - ht)
  nb <- neighbourhood(g)
  expect_identical(dimnames(nb), list(c("age", "lwt", "ht"), c("age", "lwt", "ht")))
  fit <- logisticVS(low ~ age + lwt + ht + ui, data = bw, neighbours = nb, niter = 20,
                    chains = 1, seed = 1, progress = FALSE)
  cov <- c("age", "lwt", "ht", "ui")
  # ui, not mentioned, is its own only neighbour; the others keep their edges
  expect_identical(pairs_of(fit$settings$neighbours),
                   sort(c(diagonal_of(cov), both_ways("age", "lwt"), both_ways("lwt", "ht"))))
  dense <- matrix(1, 2, 2, dimnames = list(c("ui", "age"), c("ui", "age")))
  only_cols <- unname(dense); colnames(only_cols) <- c("ui", "age")
  cases <- list(
    list(what = "dense, reordered subset", nb = dense,
         pairs = c(diagonal_of(cov), both_ways("ui", "age"))),
    list(what = "column names only", nb = only_cols,
         pairs = c(diagonal_of(cov), both_ways("ui", "age"))),
    list(what = "no diagonal given", nb = neighbourhood(g, diagonal = FALSE),
         pairs = c("ui|ui", both_ways("age", "lwt"), both_ways("lwt", "ht"))),
    list(what = "unknown name", nb = neighbourhood(igraph::graph_from_literal(age - lwtt)),
         error = "`neighbours` names 'lwtt', which is no covariate.*nearest to 'lwtt': 'lwt'"),
    list(what = "two unknown names", nb = neighbourhood(data.frame(a = c("agee", "ht"), b = c("age", "uii"))),
         error = "names 'agee', 'uii', which are no covariate.*'age'.*'ui'"),
    list(what = "rows and columns differ",
         nb = matrix(1, 2, 2, dimnames = list(c("age", "ht"), c("age", "ui"))),
         error = "same covariates on its rows and columns"),
    list(what = "a name twice", nb = matrix(1, 2, 2, dimnames = list(c("age", "age"), c("age", "age"))),
         error = "names covariate 'age' twice"),
    list(what = "not square", nb = matrix(1, 2, 3, dimnames = list(c("age", "ht"), c("age", "ht", "ui"))),
         error = "square"),
    list(what = "NA entry", nb = matrix(c(1, NA, NA, 1), 2, 2, dimnames = list(c("age", "ht"), c("age", "ht"))),
         error = "`neighbours` must not contain NA"),
    list(what = "unnamed, wrong size", nb = diag(3), error = "4 x 4")
  )
  for (cs in cases) {
    run <- function() logisticVS(low ~ age + lwt + ht + ui, data = bw, neighbours = cs$nb,
                                 niter = 5, chains = 1, seed = 1, progress = FALSE)
    if (is.null(cs$error)) {
      expect_identical(pairs_of(run()$settings$neighbours), sort(cs$pairs), label = cs$what)
    } else {
      expect_error(run(), cs$error, label = cs$what)
    }
  }
  # a misspelt name among `names` leaves a vertex of the graph out: refused, naming both
  expect_error(neighbourhood(igraph::graph_from_literal(age - weight), names = c("age", "wieght")),
               "leaves out 'weight'.*nearest to 'weight': 'wieght'")
  expect_error(neighbourhood(data.frame(a = c("age", NA), b = c("ht", "ui"))), "empty or NA")
})

test_that("the correlation kernel keeps the strongest pairs: threshold, k per covariate, a degree cap", {
  # 70 columns (two blocks of the kernel, a part tile) and 300 rows (two row chunks)
  set.seed(5)
  n <- 300; q <- 70
  X <- matrix(rnorm(n * q), n, q, dimnames = list(NULL, sprintf("c%02d", 1:q)))
  X[, 3:6] <- X[, 3:6] + 2 * X[, 2]
  X[, 69] <- X[, 1] + rnorm(n, sd = 0.1)
  X[, 40] <- -X[, 66] + rnorm(n, sd = 0.5)
  X <- X * rep(c(1e-8, 1, 1e6), length.out = q)[col(X)] + 1e3  # scales and a common shift
  R <- cor(X)
  # the pairs a brute-force reading of the rules gives
  rule <- function(t = 0, k = NULL, d = NULL) {
    A <- abs(R) > t; diag(A) <- FALSE
    rank_in <- function(A) {
      rk <- matrix(Inf, q, q)
      for (j in 1:q) {
        o <- order(-abs(R[j, ]), 1:q); o <- o[A[j, o]]
        rk[j, o] <- seq_along(o)
      }
      rk
    }
    if (!is.null(k)) { rk <- rank_in(A); A <- A & (rk <= k | t(rk) <= k) }
    if (!is.null(d)) { rk <- rank_in(A); A <- A & rk <= d & t(rk) <= d }
    diag(A) <- TRUE
    w <- which(A, arr.ind = TRUE)
    sort(paste(colnames(X)[w[, 1]], colnames(X)[w[, 2]], sep = "|"))
  }
  cases <- list(list(threshold = 0.3), list(threshold = 0.05), list(k = 1), list(k = 3),
                list(k = 3, threshold = 0.2), list(max_degree = 2), list(k = 4, max_degree = 2),
                list(threshold = 0.1, max_degree = 1), list(k = q))
  for (cs in cases) {
    nb <- do.call(neighbourhood, c(list(X), cs, cores = 2))
    want <- rule(cs$threshold %||% 0, cs$k, cs$max_degree)
    expect_identical(pairs_of(nb), want, label = deparse(cs))
    expect_true(Matrix::isSymmetric(nb))
    if (!is.null(cs$max_degree)) expect_lte(max(Matrix::colSums(nb)) - 1, cs$max_degree)
  }
  # the same at any number of threads; Spearman's as Pearson's of the ranks
  expect_identical(neighbourhood(X, k = 3, cores = 1), neighbourhood(X, k = 3, cores = 7))
  expect_identical(pairs_of(neighbourhood(X, threshold = 0.2, method = "spearman")),
                   pairs_of(neighbourhood(apply(X, 2, rank), threshold = 0.2)))
  expect_identical(pairs_of(neighbourhood(X[1:40, 1:8], threshold = 0.2, method = "kendall")),
                   local({ A <- abs(cor(X[1:40, 1:8], method = "kendall")) > 0.2
                           w <- which(A, arr.ind = TRUE)
                           sort(paste(colnames(X)[w[, 1]], colnames(X)[w[, 2]], sep = "|")) }))
})

test_that("correlations refuse incomplete columns by name and leave constant ones alone", {
  X <- matrix(rnorm(200), 40, 5, dimnames = list(NULL, c("a", "b", "cc", "d", "e")))
  cases <- list(list(at = c(7, 3), value = NA, error = "missing value in column 'cc'"),
                list(at = c(1, 5), value = Inf, error = "infinite value in column 'e'"),
                list(at = c(2, 2), value = NaN, error = "missing value in column 'b'"))
  for (cs in cases) {
    Y <- X; Y[cs$at[1], cs$at[2]] <- cs$value
    expect_error(neighbourhood(Y, threshold = 0.5), cs$error)
    expect_error(neighbourhood(as.data.frame(Y), k = 2), cs$error)
  }
  X[, "d"] <- 2
  expect_warning(nb <- neighbourhood(X, k = 2), "without spread: d")
  expect_identical(unname(Matrix::colSums(nb)["d"]), 1)
  bad <- list(list(list(X), "needs `threshold`, `k` or `max_degree`"), list(list(X, k = 0), "`k`"),
              list(list(X, max_degree = 1.5), "`max_degree`"), list(list(X[1, , drop = FALSE], k = 1), "two rows"),
              list(list(X, k = 1, method = "nope"), "arg"))
  for (cs in bad) expect_error(suppressWarnings(do.call(neighbourhood, cs[[1]])), cs[[2]])
})

test_that("without `neighbours` a fit with swaps gets the default correlation neighbourhood", {
  set.seed(8)
  n <- 80
  X <- matrix(rnorm(n * 5), n, 5, dimnames = list(NULL, c("a", "b", "c", "d", "e")))
  X[, "b"] <- X[, "a"] + rnorm(n, sd = 0.2)   # |r| about 0.98
  X[, "e"] <- -X[, "d"] + rnorm(n, sd = 0.3)  # about -0.96
  y <- rbinom(n, 1, plogis(X[, "a"]))
  run <- function(...) logisticVS(X, y, niter = 10, chains = 1, seed = 2, progress = FALSE, ...)
  want <- do.call(neighbourhood, c(list(X), nembral:::default_neighbour_rule[
    lengths(nembral:::default_neighbour_rule) > 0], cores = 1))
  expect_identical(pairs_of(run()$settings$neighbours), pairs_of(want))
  expect_true(all(c("a|b", "b|a", "d|e", "e|d") %in% pairs_of(want)))
  # with flips only, the identity (the single-flip sampler as it was)
  expect_identical(pairs_of(run(moves = "flips")$settings$neighbours), diagonal_of(colnames(X)))
  # a neighbourhood given is used as it is
  expect_identical(pairs_of(run(neighbours = diag(5))$settings$neighbours), diagonal_of(colnames(X)))
  # 130 covariates sharing one factor: none has more than 100 partners
  W <- rnorm(40) + matrix(rnorm(40 * 130, sd = 0.3), 40, 130)
  deg <- Matrix::colSums(nembral:::default_neighbours(W, cores = 2)) - 1
  expect_equal(max(deg), 100)
})

test_that("the default neighbourhood keeps the exact posterior of the near-duplicate design", {
  # fixtures/make_duplicates_exact.R: x1 and x2 correlated 0.97 share one signal
  ex <- readRDS(test_path("fixtures", "duplicates_exact.rds"))
  target <- reweighted_inclusion(ex)  # the default beta-binomial(1, 1) model prior
  fit <- logisticVS(ex$X, ex$y,
                    coef_prior = normal(precision = 1, intercept_precision = 1, g = ex$g),
                    niter = 5000, burnin = 500, chains = 4, cores = 2, seed = 17, progress = FALSE)
  expect_true(fit$settings$neighbours["x1", "x2"] == 1)
  est <- fit$inclusion[colnames(ex$X)]
  mcse <- attr(fit$diagnostics, "mcse")[colnames(ex$X)]
  tol <- 4 * sqrt(mcse^2 + ex$incl_se^2) + 0.005
  expect_true(all(abs(est - target) < tol),
              info = paste(sprintf("%s %.3f/%.3f (tol %.3f)", names(est), est, target, tol), collapse = " "))
  expect_true(all(mcse < 0.03))
})

test_that("a scan visits every candidate a visit can propose, once a pass for disjoint blocks", {
  m <- function(cols, q) {  # columns as lists of neighbours
    M <- matrix(0, q, q)
    for (k in seq_along(cols)) M[cols[[k]], k] <- 1
    Matrix::Matrix(M, sparse = TRUE)
  }
  blocks <- m(rep(list(1:3, 4:5, 6), c(3, 2, 1)), 6)
  cases <- list(
    list(nb = blocks, cand = 1:6, want = c(1L, 4L, 6L)),
    # a chain 1-2-3-4-5 with the diagonal: 1 covers 1, 2; 3 covers 2-4; 5 covers 4, 5
    list(nb = m(list(1:2, 1:3, 2:4, 3:5, 4:5), 5), cand = 1:5, want = c(1L, 3L, 5L)),
    # no diagonal: 1 is proposed by a visit to 2 only, 2 and 3 by a visit to 1
    list(nb = m(list(2:3, 1, integer(0)), 3), cand = 1:3, want = c(2L, 1L)),
    # covariates of `include` (here 1) are left out, and 6 is nobody's neighbour
    list(nb = m(list(integer(0), 2:3, 2:3, 4:5, 4:5, integer(0)), 6), cand = 2:6, want = c(2L, 4L)),
    # only the identity: every candidate
    list(nb = Matrix::Diagonal(4), cand = 1:4, want = 1:4))
  for (cs in cases) {
    got <- nembral:::visit_scan(cs$nb, cs$cand)
    expect_identical(got, cs$want)
    reached <- which(Matrix::rowSums(cs$nb[, cs$cand, drop = FALSE]) > 0)
    proposed <- which(Matrix::rowSums(cs$nb[, got, drop = FALSE]) > 0)
    expect_true(all(intersect(reached, cs$cand) %in% proposed))
  }
  # the default visits with swaps are one pass of the scan; flips keep
  # ceiling(q / m) visited at random
  d <- r_problem(n = 30, q = 6, seed = 2)
  fit <- function(...) logisticVS(d$X, d$y, neighbours = as.matrix(blocks), niter = 5, burnin = 1,
                                  chains = 1, seed = 1, progress = FALSE, ...)
  expect_identical(fit()$settings$visits, 3L)
  expect_identical(fit(moves = "flips")$settings$visits, as.integer(ceiling(6 / (14 / 6))))
})

test_that("a neighbourhood prints as a short summary and stays the matrix it is", {
  # 200 covariates: a chain of 6, a star of 4 around c100, the rest alone
  nm <- sprintf("c%03d", 1:200)
  edges <- data.frame(from = c(nm[1:5], rep("c100", 4)), to = c(nm[2:6], nm[101:104]))
  nb <- neighbourhood(edges, names = nm)
  out <- capture.output(print(nb))
  expect_lte(length(out), 10L)
  expect_lte(max(nchar(out)), getOption("width"))
  expect_match(out[1], "200 covariates: 9 pairs of neighbours")
  expect_match(out[2], "every covariate is its own neighbour")
  txt <- paste(out, collapse = " ")
  expect_match(txt, "median 0, largest 4 \\(c100\\)")
  expect_match(txt, "without neighbours besides itself: 189 \\(c007, c008")
  expect_match(txt, "pairs: c001 -- c002, c002 -- c003, .*\\(3 more\\)")
  expect_identical(capture.output(nb), out)
  # a small one names its covariates, however many columns the console shows
  small <- neighbourhood(data.frame(from = c("npreg", "skin"), to = c("age", "bmi")),
                         names = colnames(MASS::Pima.tr)[1:7], directed = TRUE, diagonal = FALSE)
  s_out <- paste(capture.output(small), collapse = " ")
  expect_match(s_out, "7 covariates: 2 directed edges")
  expect_match(s_out, "no covariate is its own neighbour")
  expect_match(s_out, "edges: npreg -> age, skin -> bmi")
  # still the sparse matrix of zeros and ones it was, wherever one is taken
  expect_s4_class(nb, "dgCMatrix")
  plain <- methods::as(nb, "dgCMatrix")
  expect_identical(class(plain)[1], "dgCMatrix")
  expect_identical(as.matrix(nb), as.matrix(plain))
  expect_identical(Matrix::colSums(nb)[["c100"]], 5)
  expect_true(Matrix::isSymmetric(nb))
  expect_s4_class(nb[1:3, 1:3], "dgCMatrix")
  both <- nb | neighbourhood(data.frame(from = "c150", to = "c151"), names = nm)
  expect_s4_class(both, "nembral_neighbourhood")
  expect_match(capture.output(both)[1], "10 pairs")
  fit <- logisticVS(matrix(rnorm(40 * 6), 40, 6, dimnames = list(NULL, nm[1:6])), rbinom(40, 1, 0.5),
                    neighbours = nb[1:6, 1:6], niter = 10, chains = 1, seed = 1, progress = FALSE)
  expect_identical(as.matrix(fit$settings$neighbours) != 0, as.matrix(nb[1:6, 1:6]) != 0)
})
