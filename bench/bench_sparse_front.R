# Time and peak memory of the front end's work on a sparse design, before
# the sampler starts: check_design(), check_columns() and the default
# correlation neighbourhood (|r| > 0.5, at most 100 partners), then the
# whole of logisticVS() up to the sampler's configuration.
#
#   R_LIBS=<library>:<deps> Rscript bench/bench_sparse_front.R [n p density cores]
#
# Defaults: n = 10 000, p = 100 000 binary columns, 0.1% non-zero (1e6
# entries; 8 GB dense), 4 cores.  Run it under `ulimit -v 6000000` (6 GB of
# address space): a build that makes the design dense fails to allocate.
# Five signal columns are denser (10%) and carry effects of +-1.5.  Each step
# prints its seconds and the process's peak resident memory (VmHWM) after it.
args <- as.numeric(commandArgs(trailingOnly = TRUE))
n <- if (length(args) >= 1) args[1] else 1e4
p <- if (length(args) >= 2) args[2] else 1e5
density <- if (length(args) >= 3) args[3] else 1e-3
cores <- if (length(args) >= 4) args[4] else 4
suppressPackageStartupMessages({ library(Matrix); library(nembral) })
ns <- asNamespace("nembral")
peak_mb <- function() {
  s <- readLines("/proc/self/status")
  as.numeric(sub("[^0-9]*([0-9]+).*", "\\1", grep("^VmHWM", s, value = TRUE))) / 1024
}
step <- function(label, expr) {
  t <- system.time(v <- tryCatch(expr, error = function(e) e))[["elapsed"]]
  ok <- !inherits(v, "error")
  cat(sprintf("%-34s %8.2f s  peak RSS %7.0f MB  %s\n", label, t, peak_mb(),
              if (ok) "" else paste("FAILED:", conditionMessage(v))))
  if (ok) v else NULL
}
set.seed(1)
nnz <- round(n * p * density)
# every column has a non-zero (a column of zeros is refused, as a dense one)
X <- sparseMatrix(i = sample.int(n, nnz, replace = TRUE),
                  j = c(seq_len(p), sample.int(p, nnz - p, replace = TRUE)), x = 1, dims = c(n, p))
X@x[] <- 1
signal <- 1:5
for (j in signal) X[, j] <- rbinom(n, 1, 0.1)
colnames(X) <- paste0("w", seq_len(p))
y <- rbinom(n, 1, plogis(-1 + as.vector(X[, signal] %*% c(1.5, -1.5, 1.5, -1.5, 1.5))))
cat(sprintf("n = %d, p = %d, %d non-zeros (%.2f%%), dense size %.1f GB, %d cores; design %.0f MB\n",
            n, p, length(X@x), 100 * length(X@x) / (n * p), 8 * n * p / 2^30, cores,
            as.numeric(object.size(X)) / 2^20))
cat(sprintf("%-34s %8s    %s\n", "step", "time", "peak after"))
invisible(step("(design made)", NULL))
x <- step("check_design", ns$check_design(X, "x"))
if (!is.null(x)) {
  x <- step("check_columns", ns$check_columns(x, TRUE, nm = ns$design_names(x), merge = TRUE))
  nb <- step("default neighbourhood", ns$default_neighbours(x, cores))
  if (!is.null(nb)) cat(sprintf("  %d pairs of neighbours\n", (Matrix::nnzero(nb) - ncol(nb)) / 2))
}
# logisticVS() up to the sampler: stop where its configuration is built
invisible(suppressMessages(trace("native_config", quote(stop("front end done")), where = ns, print = FALSE)))
invisible(step("logisticVS() to the sampler", logisticVS(X, y, chains = 1, niter = 300, cores = cores,
                                              progress = FALSE)))
