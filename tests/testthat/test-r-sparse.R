# Sparse designs (dgCMatrix) against the same designs dense: the checks'
# outcome and messages, the default neighbourhood, the draws and the
# predictions must not depend on the storage.

sparse_designs <- function() {
  set.seed(5)
  n <- 60
  bin <- matrix(rbinom(n * 6, 1, 0.15), n, 6, dimnames = list(NULL, paste0("b", 1:6)))
  num <- bin * matrix(round(rnorm(n * 6), 2), n, 6)
  colnames(num) <- paste0("u", 1:6)
  y <- rbinom(n, 1, plogis(-0.5 + 1.5 * bin[, 1] - 1.5 * bin[, 2]))
  dup <- num; dup[, 4] <- -3 * dup[, 2]                       # equal up to scale and sign
  const <- bin; const[, 3] <- 2                               # constant, stored in full
  comb <- num; comb[, 5] <- comb[, 1] + 2 * comb[, 3]         # a linear combination
  big <- num; big[, 1] <- 1e5 + rnorm(n)                      # large mean, small spread,
  big[, 6] <- ifelse(big[, 3] == 0, 0, big[, 1] - 2 * big[, 3])  # partly stored
  big[, 5] <- big[, 1] - 2 * big[, 4]                         # a combination of them
  zero <- bin; zero[, 6] <- 0                                 # a column of zeros
  na <- num; na[c(3, 9), 2] <- NA; na[4, 5] <- NaN            # missing values among the non-zeros
  inf <- num; inf[7, 3] <- Inf
  list(y = y, cases = list(
    binary = list(x = bin),
    numeric = list(x = num),
    `duplicate, merged` = list(x = dup),
    `duplicate, dropped` = list(x = dup, dependent = "drop"),
    `duplicate, refused` = list(x = dup, dependent = "error"),
    constant = list(x = const),
    `constant, no intercept` = list(x = const, intercept = FALSE),
    combination = list(x = comb),
    `combination, dropped` = list(x = comb, dependent = "drop"),
    `combination, large mean` = list(x = big),
    `large mean` = list(x = big[, -5]),
    zeros = list(x = zero),
    `zeros, no intercept` = list(x = zero, intercept = FALSE),
    `missing values` = list(x = na),
    infinite = list(x = inf)))
}

# The error or the warnings and fit of a short run.
run_outcome <- function(args, y) {
  warnings <- character(0)
  fit <- withCallingHandlers(
    tryCatch(do.call(logisticVS, c(args, list(y = y, niter = 40, chains = 1, seed = 7,
                                               progress = FALSE, cores = 1))),
             error = function(e) conditionMessage(e)),
    warning = function(w) {
      warnings <<- c(warnings, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  list(fit = fit, warnings = warnings)
}

test_that("a sparse design meets the same checks, warnings and draws as the dense one", {
  d <- sparse_designs()
  for (case in names(d$cases)) {
    dense <- d$cases[[case]]
    sparse <- dense
    sparse$x <- Matrix::Matrix(dense$x, sparse = TRUE)
    expect_s4_class(sparse$x, "dgCMatrix")
    a <- run_outcome(dense, d$y)
    b <- run_outcome(sparse, d$y)
    expect_identical(b$warnings, a$warnings, info = case)
    if (is.character(a$fit)) {
      expect_identical(b$fit, a$fit, info = case)
      next
    }
    expect_s4_class(b$fit$x, "dgCMatrix")
    expect_identical(as.matrix(b$fit$x), a$fit$x, info = case)
    expect_identical(b$fit$beta, a$fit$beta, info = case)
    expect_identical(b$fit$GAM, a$fit$GAM, info = case)
    expect_identical(b$fit$merged, a$fit$merged, info = case)
    expect_identical(b$fit$settings$neighbours, a$fit$settings$neighbours, info = case)
  }
})

test_that("the messages of bad sparse designs name the columns and their rows", {
  d <- sparse_designs()
  na <- Matrix::Matrix(d$cases$`missing values`$x, sparse = TRUE)
  expect_error(logisticVS(na, d$y, progress = FALSE),
               "`x` has missing values \\(NA or NaN\\) in columns: 'u2' \\(2 rows\\), 'u5' \\(1 rows\\)")
  inf <- Matrix::Matrix(d$cases$infinite$x, sparse = TRUE)
  expect_error(logisticVS(inf, d$y, progress = FALSE), "`x` must not contain infinite values \\(column 'u3'\\)")
  expect_error(logisticVS(Matrix::Matrix(0, 0, 3, sparse = TRUE), d$y, progress = FALSE),
               "`x` must have at least one row and one column")
})

test_that("logical and pattern sparse matrices are read as 0/1 dgCMatrix designs", {
  d <- sparse_designs()
  bin <- d$cases$binary$x
  for (m in list(Matrix::Matrix(bin > 0, sparse = TRUE),
                 methods::as(Matrix::Matrix(bin, sparse = TRUE), "nMatrix"),
                 methods::as(Matrix::Matrix(bin, sparse = TRUE), "TsparseMatrix"))) {
    x <- nembral:::check_design(m, "x")
    expect_s4_class(x, "dgCMatrix")
    expect_identical(as.matrix(x), bin + 0)
  }
})

test_that("the default correlation neighbourhood of a sparse design is the dense one's", {
  set.seed(9)
  n <- 120
  X <- matrix(rbinom(n * 30, 1, 0.08), n, 30) * matrix(rnorm(n * 30, 1), n, 30)
  X[, 2] <- X[, 1] * 2 + (X[, 1] != 0) * rnorm(n, sd = 0.3)   # shares the non-zeros of x1
  X[, 10] <- rbinom(n, 1, 0.5)
  # no common non-zero: r near -1 from the means alone
  X[, 11] <- (1 - X[, 10]) * runif(n, 1, 1.2)
  X[, 12] <- rbinom(n, 1, 0.4)     # a dense column loosely tied to x10
  X[X[, 10] == 1 & runif(n) < 0.5, 12] <- 1
  X[, 20] <- 0                     # no spread
  colnames(X) <- paste0("c", 1:30)
  S <- Matrix::Matrix(X, sparse = TRUE)
  rules <- list(list(threshold = 0.5), list(threshold = 0.15), list(threshold = 0.2, k = 2),
                list(k = 3), list(threshold = 0.1, max_degree = 2),
                list(threshold = 0.05, k = 1, max_degree = 3), list(threshold = 0.3, method = "spearman"))
  for (r in rules) {
    for (cores in c(1, 2)) {
      a <- suppressWarnings(do.call(neighbourhood, c(list(X, cores = cores), r)))
      b <- suppressWarnings(do.call(neighbourhood, c(list(S, cores = cores), r)))
      expect_identical(b, a, info = deparse(r))
    }
  }
  # every correlation as cor() gives it, a column of large mean and small
  # spread (stored in full, partly or with zeros) among them
  X[, 25] <- 1e6 + rnorm(n)
  X[, 26] <- ifelse(runif(n) < 0.9, 1e6 + 0.5 * X[, 25] - 5e5 + rnorm(n), 0)
  S <- Matrix::Matrix(X, sparse = TRUE)
  e <- suppressWarnings(.Call(nembral:::C_nembral_correlation_edges, S, 0, 0L, 2L))
  r <- suppressWarnings(stats::cor(X))
  expect_lt(max(abs(e$r - r[cbind(e$from, e$to)])), 1e-12)
  strong <- which(upper.tri(r) & abs(r) > 1e-10)
  expect_true(all(strong %in% ((e$to - 1) * ncol(X) + e$from)))
  # the pair without a common non-zero is found
  expect_equal(as.matrix(suppressWarnings(neighbourhood(S, threshold = 0.9)))["c10", "c11"], 1)
  expect_identical(nembral:::default_neighbours(S, 2), nembral:::default_neighbours(X, 2))
  expect_warning(neighbourhood(S, threshold = 0.5), "without spread: c20")
  S[5, 7] <- NA
  expect_error(neighbourhood(S, threshold = 0.5), "`x` has a missing value in column 'c7'")
  expect_error(neighbourhood(S), "needs `threshold`")
})

test_that("a sparse fit predicts the same from dense and sparse new data", {
  d <- sparse_designs()
  # two sets of merged columns mapped in predict: u4 = -3 u2, u6 = 1 - u1 / 2
  x <- d$cases$`duplicate, merged`$x
  x[, 6] <- 1 - x[, 1] / 2
  S <- Matrix::Matrix(x, sparse = TRUE)
  args <- list(niter = 60, chains = 1, seed = 3, progress = FALSE, cores = 1)
  fd <- suppressWarnings(do.call(logisticVS, c(list(x, d$y), args)))
  fs <- suppressWarnings(do.call(logisticVS, c(list(S, d$y), args)))
  expect_setequal(names(fs$merged), c("u1", "u2"))
  expect_s4_class(model.matrix(fs), "dgCMatrix")
  expect_identical(as.matrix(model.matrix(fs)), model.matrix(fd))
  expect_equal(predict(fs), predict(fd))
  expect_equal(fitted(fs), fitted(fd))
  expect_equal(residuals(fs), residuals(fd))
  expect_equal(logLik(fs), logLik(fd))
  new <- x[c(5, 1, 12, 30), ]
  new[2, 1] <- NA
  Snew <- Matrix::Matrix(new, sparse = TRUE)
  for (na in list(stats::na.pass, stats::na.omit, stats::na.exclude)) {
    ref <- predict(fd, new, na.action = na, interval = "credible")
    expect_equal(predict(fs, Snew, na.action = na, interval = "credible"), ref)
    expect_equal(predict(fs, new, na.action = na, interval = "credible"), ref)
  }
  # by position when unnamed; extra and reordered columns by name
  keep <- colnames(fs$x)
  bare <- Snew[, keep]
  dimnames(bare) <- list(NULL, NULL)
  expect_equal(predict(fs, bare), unname(predict(fd, new[, keep])))
  expect_equal(predict(fs, Snew[, rev(colnames(Snew))]), predict(fd, new))
  expect_equal(posterior_linpred(fs, newdata = Snew[-2, ]), posterior_linpred(fd, newdata = new[-2, ]))
  Sinf <- Snew; Sinf[1, 3] <- Inf
  expect_error(predict(fs, Sinf), "`newdata` must not contain infinite values")
})

test_that("the formula interface builds a sparse design with sparse = TRUE", {
  data(birthwt, package = "MASS")
  bw <- transform(birthwt, race = factor(race), smoke = factor(smoke))
  f <- low ~ age + lwt + race * smoke
  args <- list(f, data = bw, niter = 60, chains = 1, seed = 2, progress = FALSE, cores = 1)
  fd <- do.call(logisticVS, args)
  fs <- do.call(logisticVS, c(args, sparse = TRUE))
  expect_s4_class(fs$x, "dgCMatrix")
  expect_identical(fs$names, fd$names)
  expect_identical(fs$beta, fd$beta)
  expect_identical(fs$units, fd$units)
  expect_equal(predict(fs, bw[1:25, ]), predict(fd, bw[1:25, ]))
  # a missing factor level is a missing row, not the reference level
  nd <- bw[1:6, ]
  nd$age[2] <- NA
  nd$race[4] <- NA
  for (na in list(stats::na.pass, stats::na.exclude))
    expect_equal(predict(fs, nd, na.action = na), predict(fd, nd, na.action = na))
  expect_true(all(is.na(predict(fs, nd)[c(2, 4)])))
  expect_identical(tryCatch(logisticVS(f, data = nd, na.action = na.pass, sparse = TRUE),
                            error = conditionMessage),
                   tryCatch(logisticVS(f, data = nd, na.action = na.pass), error = conditionMessage))
  expect_identical(neighbourhood(f, data = bw, threshold = 0.3, sparse = TRUE),
                   neighbourhood(f, data = bw, threshold = 0.3))
  expect_error(logisticVS(f, data = bw, sparse = NA), "`sparse` must be TRUE or FALSE")
})
