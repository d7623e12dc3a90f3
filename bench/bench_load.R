# The time of library(nembral) in a fresh R process, and of the first plot
# after it, with two builds of the package (the library paths are the
# arguments), the runs of the builds interleaved so that both see the same
# load on the machine.  Each run also lists how many namespaces the attach
# loaded.
#
#   Rscript bench/bench_load.R LIB_BEFORE LIB_AFTER [RUNS]
args <- commandArgs(trailingOnly = TRUE)
libs <- if (length(args) >= 2L) args[1:2] else rep(.libPaths()[1], 2L)
runs <- if (length(args) >= 3L) as.integer(args[3]) else 10L
rlib <- Sys.getenv("NEMBRAL_DEPS", "/work/rlib")
code <- c(
  "n0 <- length(loadedNamespaces())",
  "t_attach <- system.time(library(nembral))[['elapsed']]",
  "n1 <- length(loadedNamespaces())",
  "fit <- logisticVS(type ~ ., data = MASS::Pima.tr, niter = 200, chains = 2, cores = 1, seed = 1, progress = FALSE)",
  "f <- tempfile(fileext = '.png')",
  "t_plot <- system.time({ grDevices::png(f); print(plot(fit)); grDevices::dev.off() })[['elapsed']]",
  "cat(t_attach, t_plot, n1 - n0, '\\n')")
one <- function(lib) {
  f <- tempfile(fileext = ".R")
  on.exit(unlink(f))
  writeLines(c(sprintf(".libPaths(c('%s', '%s'))", lib, rlib), code), f)
  out <- system2(file.path(R.home("bin"), "Rscript"), f, stdout = TRUE, stderr = FALSE)
  as.numeric(strsplit(trimws(tail(out, 1)), " +")[[1]])
}
res <- array(NA_real_, c(runs, 2L, 3L))
for (r in seq_len(runs)) for (b in 1:2) res[r, b, ] <- one(libs[b])
med <- apply(res, c(2, 3), stats::median)
tab <- data.frame(build = c("before", "after"), library = libs,
                  attach_s = round(med[, 1], 3), first_plot_s = round(med[, 2], 3),
                  attach_plus_plot_s = round(med[, 1] + med[, 2], 3),
                  namespaces_loaded = med[, 3])
cat(sprintf("medians of %d fresh processes per build, interleaved\n", runs))
print(tab, row.names = FALSE)
cat(sprintf("attach after / before: %.2f; attach + first plot after / before: %.2f\n",
            med[2, 1] / med[1, 1], sum(med[2, 1:2]) / sum(med[1, 1:2])))
