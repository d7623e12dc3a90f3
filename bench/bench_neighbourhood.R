# Time and peak memory of neighbourhood() from correlations: the compiled
# block kernel against the code it replaced (stats::cor() over blocks of
# columns against all columns, then which() over each block).
#
#   Rscript bench/bench_neighbourhood.R            sizes where the old code ends in a minute or so
#   Rscript bench/bench_neighbourhood.R --full-old the old code at n = 1000, p = 20 000 as well (~15 min)
#
# Every measurement runs in a fresh R process: the design is made, the
# process's peak resident memory is reset (/proc/self/clear_refs) and the
# neighbourhood computed; "peak MB" is the growth of the peak over the
# resident memory before the call (the design itself and the namespaces
# not counted).  The
# design is standard normal columns plus blocks of 20 sharing a factor
# (correlation 0.5 within a block), so that a threshold of 0.4 keeps about
# 20 neighbours per covariate.  Uses at most 4 cores.
args <- commandArgs(trailingOnly = TRUE)
`%||%` <- function(a, b) if (is.null(a)) b else a
lib <- Sys.getenv("R_LIBS")

old_correlation_neighbours <- function(X, threshold, method = "pearson") {
  X <- as.matrix(X)
  q <- ncol(X)
  nm <- colnames(X)
  if (is.null(nm)) nm <- paste0("x", seq_len(q))
  use <- if (anyNA(X)) "pairwise.complete.obs" else "everything"
  block <- max(1L, floor(2e7 / max(1L, nrow(X) + q)))
  i <- list(); j <- list()
  for (start in seq(1L, q, by = block)) {
    cols <- start:min(q, start + block - 1L)
    r <- suppressWarnings(stats::cor(X, X[, cols, drop = FALSE], use = use, method = method))
    hit <- which(!is.na(r) & abs(r) > threshold, arr.ind = TRUE)
    i[[length(i) + 1L]] <- hit[, 1L]
    j[[length(j) + 1L]] <- cols[hit[, 2L]]
  }
  ii <- c(unlist(i), seq_len(q)); jj <- c(unlist(j), seq_len(q))
  out <- Matrix::sparseMatrix(i = ii, j = jj, x = rep(1, length(ii)), dims = c(q, q),
                              dimnames = list(nm, nm))
  out@x[] <- 1
  out
}

design <- function(n, p, seed = 1) {
  set.seed(seed)
  X <- matrix(rnorm(n * p), n, p)
  for (b in seq_len(p %/% 20)) {
    cols <- (b - 1) * 20 + 1:20
    X[, cols] <- sqrt(0.5) * X[, cols] + sqrt(0.5) * rnorm(n)
  }
  colnames(X) <- sprintf("x%d", seq_len(p))
  X
}

peak_kb <- function() {
  s <- readLines("/proc/self/status")
  as.numeric(sub("[^0-9]*([0-9]+).*", "\\1", grep("^VmHWM", s, value = TRUE)))
}
rss_kb <- function() {
  s <- readLines("/proc/self/status")
  as.numeric(sub("[^0-9]*([0-9]+).*", "\\1", grep("^VmRSS", s, value = TRUE)))
}

if (length(args) && args[1] == "--case") {
  suppressPackageStartupMessages(library(nembral))
  n <- as.integer(args[2]); p <- as.integer(args[3]); how <- args[4]; cores <- as.integer(args[5])
  X <- design(n, p)
  # the namespaces the call uses, loaded before the measurement
  loadNamespace("Matrix")
  invisible(neighbourhood(X[, 1:8], threshold = 0.4, cores = 1))
  invisible(gc())
  base <- rss_kb()
  reset <- tryCatch({ cat("5", file = "/proc/self/clear_refs"); TRUE }, error = function(e) FALSE)
  t <- system.time(nb <- switch(how,
    old = old_correlation_neighbours(X, 0.4),
    threshold = neighbourhood(X, threshold = 0.4, cores = cores),
    k = neighbourhood(X, k = 10, cores = cores),
    cap = neighbourhood(X, threshold = 0.2, max_degree = 10, cores = cores)))[["elapsed"]]
  peak <- if (reset) (peak_kb() - base) / 1024 else NA
  cat(sprintf("%.2f %.0f %d %s\n", t, peak, Matrix::nnzero(nb),
              digest <- paste(sum(nb@i[seq_len(min(1e6, length(nb@i)))] %% 9973), length(nb@i))))
  quit(save = "no")
}

run_case <- function(n, p, how, cores = 1L) {
  out <- system2(file.path(R.home("bin"), "Rscript"),
                 c(shQuote(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))),
                   "--case", n, p, how, cores),
                 stdout = TRUE, env = paste0("R_LIBS=", lib))
  v <- strsplit(tail(out, 1), " ")[[1]]
  data.frame(n = n, p = p, code = if (how == "old") "old: stats::cor blocks" else
               sprintf("new: %s", switch(how, threshold = "threshold 0.4", k = "k = 10",
                                         cap = "threshold 0.2, max_degree 10")),
             cores = if (how == "old") 1L else cores, seconds = as.numeric(v[1]),
             peak_MB = as.numeric(v[2]), nonzeros = as.numeric(v[3]), check = paste(v[4], v[5]))
}

sizes <- list(c(200, 5000), c(1000, 5000))
if ("--full-old" %in% args) sizes <- c(sizes, list(c(200, 20000), c(1000, 20000)))
rows <- list()
for (s in sizes) {
  rows[[length(rows) + 1]] <- run_case(s[1], s[2], "old")
  rows[[length(rows) + 1]] <- run_case(s[1], s[2], "threshold", 1L)
  rows[[length(rows) + 1]] <- run_case(s[1], s[2], "threshold", 4L)
}
for (s in list(c(200, 20000), c(1000, 20000))) {
  for (how in c("threshold", "k", "cap")) for (cores in c(1L, 4L))
    rows[[length(rows) + 1]] <- run_case(s[1], s[2], how, cores)
}
tab <- do.call(rbind, rows)
# the old code's time over the new one's at the same size and threshold
tab$speedup <- NA
for (i in which(tab$code == "new: threshold 0.4")) {
  o <- which(tab$code == "old: stats::cor blocks" & tab$n == tab$n[i] & tab$p == tab$p[i])
  if (length(o)) {
    tab$speedup[i] <- round(tab$seconds[o] / tab$seconds[i], 1)
  }
}
tab$same_as_old <- NA
for (i in which(tab$code == "new: threshold 0.4")) {
  o <- which(tab$code == "old: stats::cor blocks" & tab$n == tab$n[i] & tab$p == tab$p[i])
  if (length(o)) tab$same_as_old[i] <- identical(tab$check[o], tab$check[i])
}
tab$check <- NULL
cat(sprintf("neighbourhood() from correlations, %s, R %s, BLAS %s\n", format(Sys.time(), "%Y-%m-%d %H:%M"),
            getRversion(), basename(sessionInfo()$BLAS %||% "?")))
print(tab, row.names = FALSE)
