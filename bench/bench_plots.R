# Time to draw every picture type of a fit to a PNG file, at p = 10, 60 and
# 200, with two builds of the package (the library paths are the arguments),
# each in a fresh R process on one core.
#
#   Rscript bench/bench_plots.R LIB_BEFORE LIB_AFTER
args <- commandArgs(trailingOnly = TRUE)
libs <- if (length(args)) args else .libPaths()[1]
rlib <- Sys.getenv("NEMBRAL_DEPS", "/work/rlib")
code <- c(
  "suppressPackageStartupMessages({library(nembral); library(Matrix)})",
  "design <- function(n, q, rho, seed) {",
  "  set.seed(seed); Z <- matrix(rnorm(n * q), n, q); X <- Z",
  "  for (j in 2:q) X[, j] <- rho * X[, j - 1] + sqrt(1 - rho^2) * Z[, j]",
  "  colnames(X) <- sprintf('x%03d', 1:q)",
  "  y <- rbinom(n, 1, plogis(X[, round(seq(1, q, length.out = 5))] %*% c(1, -1, 0.8, -0.8, 1)))",
  "  list(X = X, y = y, nb = neighbourhood(X, threshold = 0.3)) }",
  "types <- c('trace', 'inclusion', 'size', 'coefficients', 'models', 'network')",
  "out <- c()",
  "for (q in c(10, 60, 200)) {",
  "  d <- design(300, q, 0.5, q)",
  "  fit <- suppressWarnings(logisticVS(d$X, d$y, neighbours = d$nb, niter = 2000, cores = 1, seed = 1, progress = FALSE))",
  "  f <- tempfile(fileext = '.png')",
  "  t <- system.time({ grDevices::png(f, width = 1400, height = 1400); p <- plot(fit, type = types); if (!is.null(p) && !inherits(p, 'logisticVS')) print(p); grDevices::dev.off() })[['elapsed']]",
  "  out <- c(out, t) }",
  "cat(out, '\\n')")
rows <- lapply(libs, function(lib) {
  f <- tempfile(fileext = ".R")
  writeLines(c(sprintf(".libPaths(c('%s', '%s'))", lib, rlib), code), f)
  r <- as.numeric(strsplit(tail(system2(file.path(R.home("bin"), "Rscript"), f, stdout = TRUE), 1),
                           " ")[[1]])
  data.frame(library = basename(lib), p10_s = r[1], p60_s = r[2], p200_s = r[3])
})
print(do.call(rbind, rows), row.names = FALSE)
