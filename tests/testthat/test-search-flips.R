# The flip sweep of the R front end scores each proposal from Cholesky
# factors of the working model updated by one row and column.  Its scores
# must be those of the whole-model scorer, through additions, removals,
# the singular additions it refuses and the accepted flips that rotate the
# factors, for every form of the prior.

flip_design <- function() {
  set.seed(41)
  n <- 60; p <- 10
  X <- matrix(rnorm(n * p), n)
  X[, 1] <- 1
  X[, 10] <- X[, 3] + X[, 4]  # entering with 3 and 4 in is singular (g-prior forms)
  list(X = X, wt = rgamma(n, 2, 2), z = rnorm(n, 0.3), p = p)
}

test_that("flip scores equal whole-model scores for every prior form", {
  d <- flip_design()
  set.seed(42)
  flips <- sample(0:(d$p - 1), 150, replace = TRUE)
  dense <- crossprod(matrix(rnorm(d$p^2), d$p)) / d$p + diag(d$p)
  cases <- list(
    list(kind = "g_prior", P0 = 0, g = 5, start = c(0L, 2L, 5L)),
    list(kind = "diagonal", P0 = c(0.01, rep(1, d$p - 1)), g = 2, start = c(0L, 2L, 5L)),
    list(kind = "dense", P0 = dense, g = 3, start = c(1L, 2L, 3L, 8L)),
    list(kind = "null_information", P0 = 0, g = 4, start = integer(0)))
  for (cs in cases) {
    r <- .Call(nembral:::C_nembral_flip_scores, d$X, d$wt, d$z, cs$kind, as.double(cs$P0),
               cs$g, cs$start, as.integer(flips))
    label <- cs$kind
    expect_identical(is.finite(r$flip), is.finite(r$whole), label = label)
    ok <- is.finite(r$whole)
    expect_equal(r$flip[ok], r$whole[ok], tolerance = 1e-9, label = label)
    expect_equal(r$singular, sum(!ok), label = label)
    # the sequence went through removals, additions and refusals
    if (cs$kind %in% c("g_prior", "null_information")) expect_gt(sum(!ok), 0)
    expect_gt(sum(ok), 100)
  }
})

test_that("swap scores equal whole-model scores, mixed with flips, for every prior form", {
  d <- flip_design()
  set.seed(43)
  m <- 200
  # about half swaps (second column >= 0), half flips
  moves <- cbind(sample(0:(d$p - 1), m, replace = TRUE),
                 ifelse(runif(m) < 0.5, sample(0:50, m, replace = TRUE), -1L))
  storage.mode(moves) <- "integer"
  dense <- crossprod(matrix(rnorm(d$p^2), d$p)) / d$p + diag(d$p)
  cases <- list(
    list(kind = "g_prior", P0 = 0, g = 5, start = c(0L, 2L, 5L)),
    list(kind = "diagonal", P0 = c(0.01, seq(0.5, 2, length.out = d$p - 1)), g = 2,
         start = c(0L, 2L, 5L)),
    list(kind = "dense", P0 = dense, g = 3, start = c(1L, 2L, 3L, 8L)),
    list(kind = "null_information", P0 = 0, g = 4, start = c(0L, 3L)))
  for (cs in cases) {
    r <- .Call(nembral:::C_nembral_flip_scores, d$X, d$wt, d$z, cs$kind, as.double(cs$P0),
               cs$g, cs$start, moves)
    label <- cs$kind
    done <- !is.na(r$whole)
    swap <- moves[, 2] >= 0 & done
    expect_identical(is.finite(r$flip[done]), is.finite(r$whole[done]), label = label)
    ok <- done & is.finite(r$whole)
    expect_equal(r$flip[ok], r$whole[ok], tolerance = 1e-9, label = label)
    expect_equal(r$singular, sum(done & !ok), label = label)
    expect_gt(sum(swap & ok), 50)
    if (cs$kind %in% c("g_prior", "null_information")) expect_gt(sum(swap & !ok), 0)
  }
})
