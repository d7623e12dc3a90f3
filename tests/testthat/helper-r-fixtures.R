# Small problems for the tests of the R interface.
# It leaves the caller's generator as it was.
r_problem <- function(n = 40, q = 5, seed = 11) {
  old <- if (exists(".Random.seed", globalenv())) get(".Random.seed", globalenv())
  on.exit(if (is.null(old)) rm(".Random.seed", envir = globalenv()) else
    assign(".Random.seed", old, envir = globalenv()), add = TRUE)
  set.seed(seed)
  X <- matrix(rnorm(n * q), n, q, dimnames = list(NULL, paste0("v", seq_len(q))))
  y <- rbinom(n, 1, plogis(0.3 + X[, 1] - X[, 2]))
  list(X = X, y = y)
}

r_fit <- function(..., niter = 30, chains = 1, progress = FALSE, q = 5) {
  d <- r_problem(q = q)
  logisticVS(d$X, d$y, ..., niter = niter, chains = chains, progress = progress)
}

# The numbers of a trace file, read independently of the package.
file_numbers <- function(path) {
  txt <- readLines(path, warn = FALSE)
  as.numeric(unlist(strsplit(trimws(txt), " +")))
}

# Values written with "%.4f" against the full values: within half a unit of
# the fourth decimal.
expect_rounded <- function(full, written) {
  expect_equal(dim(full), dim(written))
  expect_lte(max(abs(as.numeric(full) - as.numeric(written))), 5.0001e-5)
}
