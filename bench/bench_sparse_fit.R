# A whole fit of a wide sparse design with every default but the chains
# and the length: n = 10 000 rows, p = 100 000 binary features (0.1% of
# entries 1, 10^6 entries; 8 GB held densely), five of them commoner (10%
# of rows) carrying the effects, as a dgCMatrix.  Prints the seconds, the
# process's peak resident memory (VmHWM) and the signals' inclusion
# probabilities with the largest others'.
#
#   Rscript bench/bench_sparse_fit.R --lib LIB [--niter 300] [--n 10000] [--p 100000]
#
# Run it under a memory limit (`ulimit -v 6000000`) to see that nothing is
# made dense.
args <- commandArgs(trailingOnly = TRUE)
opt <- function(name, default = NULL) {
  k <- match(paste0("--", name), args)
  if (is.na(k)) default else args[k + 1L]
}
lib <- opt("lib")
if (!is.null(lib)) .libPaths(c(lib, .libPaths()))
suppressPackageStartupMessages(library(nembral))
status_mb <- function(key) {
  line <- grep(paste0("^", key), readLines("/proc/self/status"), value = TRUE)
  as.numeric(gsub("[^0-9]", "", line)) / 1024
}
n <- as.integer(opt("n", "10000")); p <- as.integer(opt("p", "100000"))
niter <- as.integer(opt("niter", "300"))
set.seed(1)
nnz <- round(n * p * 0.001)
cells <- unique(sample.int(n * p, nnz) - 1)
i <- cells %% n + 1; j <- cells %/% n + 1
sig <- 1:5
common <- lapply(sig, function(k) sample.int(n, n / 10))
i <- c(i[!(j %in% sig)], unlist(common)); j <- c(j[!(j %in% sig)], rep(sig, lengths(common)))
x <- Matrix::sparseMatrix(i = i, j = j, x = 1, dims = c(n, p),
                          dimnames = list(NULL, sprintf("f%d", seq_len(p))))
# every feature in at least one row (an all-zero column is refused)
empty <- which(diff(x@p) == 0)
if (length(empty)) x[cbind(sample.int(n, length(empty), TRUE), empty)] <- 1
eta <- -1 + as.vector(x[, sig] %*% c(1, -1, 0.8, 0.8, -1))
y <- as.double(runif(n) < plogis(eta))
cat(sprintf("design: %d x %d, %d entries (%.0f MB as a dgCMatrix); RSS with the data %.0f MB\n",
            n, p, length(x@x), as.numeric(object.size(x)) / 2^20, status_mb("VmRSS")))
t <- system.time(fit <- logisticVS(x, y, chains = 1, niter = niter, seed = 1, progress = FALSE))[["elapsed"]]
pip <- fit$inclusion[-1]
cat(sprintf("fit: %.1f s, peak RSS %.0f MB; visits %d, jumps %d, size %.2f\n", t, status_mb("VmHWM"),
            fit$settings$visits, fit$settings$jumps, mean(fit$size[fit$keep])))
cat("signals' inclusion probabilities:", sprintf("%.3f", pip[sig]), "\n")
top <- head(sort(pip[-sig], decreasing = TRUE), 5)
cat("largest others:", sprintf("%s %.3f", names(top), top), "\n")
