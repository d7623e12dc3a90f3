# Dense matrix helpers, the Cholesky inverse and the Gaussian log density.

test_that("diagonalize writes the whole k-by-k matrix", {
  expect_equal(nb("t_diagonalize", c(1, 2, 3), rep(-1, 9)), c(1, 0, 0, 0, 2, 0, 0, 0, 3))
  expect_equal(nb("t_diagonalize", 7, -1), 7)
  expect_equal(nb("t_diagonalize", numeric(0), c(5, 5)), c(5, 5))  # k = 0 writes nothing
})

test_that("triangle helpers mirror and clear the right triangle", {
  A <- as.double(1:9)
  cases <- list(
    list("S", c(1, 4, 7, 4, 5, 8, 7, 8, 9)),
    list("L", c(1, 2, 3, 0, 5, 6, 0, 0, 9)),
    list("U", c(1, 0, 0, 4, 5, 0, 7, 8, 9))
  )
  for (cs in cases) {
    expect_equal(nb("t_inplace", cs[[1]], A, 3L), cs[[2]], info = cs[[1]])
    expect_equal(nb("t_inplace", cs[[1]], A, 1L), A, info = paste(cs[[1]], "k = 1"))
    expect_equal(nb("t_inplace", cs[[1]], A, 0L), A, info = paste(cs[[1]], "k = 0"))
  }
  # against R on a random matrix
  M <- matrix(rnorm(25), 5)
  expect_equal(nb("t_inplace", "L", as.double(M), 5L), as.double(M * lower.tri(M, diag = TRUE)))
  expect_equal(nb("t_inplace", "U", as.double(M), 5L), as.double(M * upper.tri(M, diag = TRUE)))
  S <- M; S[lower.tri(S)] <- t(M)[lower.tri(S)]
  expect_equal(nb("t_inplace", "S", as.double(M), 5L), as.double(S))
})

test_that("matrixRow copies one row with its own leading dimension", {
  expect_equal(nb("t_matrixRow", as.double(1:6), 3L, 2L, 1L, c(0, 0)), c(2, 5))
  expect_equal(nb("t_matrixRow", as.double(1:6), 3L, 1L, 2L, c(0, 0)), c(3, 0))
  # k <= 0: the row index is not even read (an absurd index is harmless)
  expect_equal(nb("t_matrixRow", as.double(1:6), 3L, 0L, 1000000L, 9), 9)
})

test_that("selections keep flags equal to exactly 1, in order", {
  A <- as.double(1:8)  # 2 x 4
  out <- rep(-1, 8)
  expect_equal(nb("t_matrixSubset", A, c(0L, 1L, 0L, 1L), 2L, 4L, out), c(3, 4, 7, 8, -1, -1, -1, -1))
  expect_equal(nb("t_matrixSubset", A, c(1L, 1L, 1L, 1L), 2L, 4L, out), A)
  expect_equal(nb("t_matrixSubset", A, c(0L, 0L, 0L, 0L), 2L, 4L, out), out)
  expect_equal(nb("t_matrixSubset", A, c(2L, 1L, -1L, 0L), 2L, 4L, out), c(3, 4, rep(-1, 6)))
  expect_equal(nb("t_matrixSubset", A, c(1L, 1L, 1L, 1L), 0L, 4L, out), out)

  B <- c(11, 12, 13, 21, 22, 23)  # 3 x 2 (a, b, c, d, e, f)
  expect_equal(nb("t_matrixSubsetRows", B, c(1L, 0L, 1L), 3L, 2L, rep(0, 6)), c(11, 13, 21, 23, 0, 0))
  expect_equal(nb("t_matrixSubsetRows", B, c(1L, 0L, 1L), 3L, 0L, rep(0, 6)), rep(0, 6))
  expect_equal(nb("t_matrixSubsetRows", B, c(1L, 0L, 1L), 0L, 2L, rep(0, 6)), rep(0, 6))

  expect_equal(nb("t_vectorSubset", c(5, 6, 7, 8), c(1L, 0L, 0L, 1L), c(0, 0, 0)), c(5, 8, 0))
  expect_equal(nb("t_vectorSubset", c(5, 6), c(0L, 0L), 1), 1)

  # principal submatrix in two steps, against R's indexing
  P <- matrix(rnorm(36), 6); f <- c(1L, 0L, 1L, 1L, 0L, 0L)
  cols <- nb("t_matrixSubset", P, f, 6L, 6L, rep(0, 18))
  sub <- nb("t_matrixSubsetRows", cols, f, 6L, 3L, rep(0, 9))
  expect_identical(sub, as.double(P[f == 1, f == 1]))
})

test_that("matrixInverse inverts in place from the upper triangle", {
  expect_equal(nb("t_matrixInverse", c(4, 2, 2, 3), 2L), c(3 / 8, -1 / 4, -1 / 4, 1 / 2))
  expect_equal(nb("t_matrixInverse", c(4, 99, 2, 3), 2L), c(3 / 8, -1 / 4, -1 / 4, 1 / 2))
  expect_equal(nb("t_matrixInverse", 8, 1L), 1 / 8)
  S <- crossprod(matrix(rnorm(49), 7)) + diag(7)
  inv <- matrix(nb("t_matrixInverse", S, 7L), 7)
  expect_equal(inv, solve(S), tolerance = 1e-10)
  expect_identical(inv, t(inv))
})

test_that("matrixInverse and dmvnorm stop with their LAPACK messages", {
  msg_inv <- "Error in Lapack function dpotrf, while in function matrixInverse.\n"
  msg_mvn <- "Error in Lapack function dpotrf, while computing Zchol.\n"
  expect_error(nb("t_matrixInverse", c(1, 2, 2, 1), 2L), msg_inv, fixed = TRUE)
  expect_error(nb("t_matrixInverse", -1, 1L), msg_inv, fixed = TRUE)
  e <- tryCatch(nb("t_dmvnorm", c(0, 0), c(0, 0), c(1, 2, 2, 1), "L"), error = conditionMessage)
  expect_identical(e, msg_mvn)
})

test_that("dmvnorm gives the Gaussian log density from a precision", {
  c0 <- 0.9189385332046728
  cases <- list(
    list(x = 3, mean = 3, prec = 1, want = -c0),
    list(x = 1, mean = 0, prec = 4, want = -c0 + log(2) - 2),
    list(x = c(0, 1), mean = c(0, 0), prec = c(2, 1, 1, 2), want = -2 * c0 + 0.5 * log(3) - 1)
  )
  for (cs in cases) {
    expect_equal(nb("t_dmvnorm", cs$x, cs$mean, cs$prec, "L"), cs$want, tolerance = 1e-14)
    expect_equal(nb("t_dmvnorm", cs$x, cs$mean, cs$prec, "N"), exp(cs$want), tolerance = 1e-14)
    expect_equal(nb("t_dmvnorm", cs$x, cs$mean, cs$prec, "l"), exp(cs$want), tolerance = 1e-14)
  }
  # a random case against the covariance form, computed in R
  k <- 6
  Q <- crossprod(matrix(rnorm(k * k), k)) + diag(k)
  x <- rnorm(k); m <- rnorm(k)
  Sigma <- solve(Q)
  want <- -k / 2 * log(2 * pi) - 0.5 * determinant(Sigma)$modulus - 0.5 * sum((x - m) * solve(Sigma, x - m))
  expect_equal(nb("t_dmvnorm", x, m, Q, "L"), as.numeric(want), tolerance = 1e-10)
  # only the lower triangle is read
  Qbad <- Q; Qbad[upper.tri(Qbad)] <- 1e6
  expect_equal(nb("t_dmvnorm", x, m, Qbad, "L"), as.numeric(want), tolerance = 1e-10)
  # far in the tail the density underflows while the log density stays finite
  expect_identical(nb("t_dmvnorm", 100, 0, 1, "N"), 0)
  expect_equal(nb("t_dmvnorm", 100, 0, 1, "L"), -c0 - 5000)
})

test_that("dmvnorm leaves its inputs untouched, also when it fails", {
  x <- c(1, 2); m <- c(0.5, -1); P <- c(2, 1, 1, 2); Pbad <- c(1, 3, 3, 1)
  x0 <- x + 0; m0 <- m + 0; P0 <- P + 0; Pbad0 <- Pbad + 0
  nb("t_dmvnorm", x, m, P, "L")
  try(nb("t_dmvnorm", x, m, Pbad, "L"), silent = TRUE)
  expect_identical(list(x, m, P, Pbad), list(x0, m0, P0, Pbad0))
})
