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
  nb <- neighbourhood(edges, names = c("d", "c", "b", "a"))
  expect_identical(dimnames(nb), list(c("d", "c", "b", "a"), c("d", "c", "b", "a")))
  expect_identical(pairs_of(nb), sort(c(diagonal_of(c("a", "b", "c", "d")), both_ways("a", "b"),
                                        both_ways("b", "c"))))
  # directed: an edge from k to j makes j a neighbour of k, that is entry (j, k)
  nd <- neighbourhood(as.matrix(edges[1:2, ]), directed = TRUE, diagonal = FALSE)
  expect_identical(pairs_of(nd), sort(c("b|a", "c|b")))
  expect_identical(dimnames(neighbourhood(edges))[[1]], c("a", "b", "zz", "c"))
  skip_if_not_installed("igraph")
  g <- igraph::graph_from_data_frame(edges, directed = FALSE)
  expect_identical(pairs_of(neighbourhood(g, names = c("d", "c", "b", "a"))), pairs_of(nb))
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
