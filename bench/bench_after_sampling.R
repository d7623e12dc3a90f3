# The share of a call spent after the chains end (assembling the fit and its
# diagnostics), on Pima with niter = 150000 and cores = 4, and the wall time
# of the default call (four chains, niter = 5000) against one chain.
#
#   Rscript bench/bench_after_sampling.R LIB_BEFORE LIB_AFTER
#
# runs each measurement with each library in turn, in fresh R processes
# (MASS::Pima.tr; the default call runs its four chains on four cores, the
# rest asks for four).  The library paths before and after are the arguments.
# Needs processx to read the progress lines as the forked chains write them.
args <- commandArgs(trailingOnly = TRUE)
libs <- if (length(args)) args else .libPaths()[1]
rlib <- Sys.getenv("NEMBRAL_DEPS", "/work/rlib")
# Runs `code` in a fresh R process and reads its message stream as it
# comes, so that the time of each progress line is known even when forked
# chains write it; returns the time of the last line that shows a chain at
# 100% and the time of the end of the call, both from the start of the call.
one_run <- function(lib, code) {
  f <- tempfile(fileext = ".R")
  writeLines(c(sprintf(".libPaths(c('%s', '%s'))", lib, rlib), code), f)
  on.exit(unlink(f))
  p <- processx::process$new(file.path(R.home("bin"), "Rscript"), f, stdout = "|", stderr = "|")
  t0 <- NA; last <- NA
  while (p$is_alive() || p$is_incomplete_error()) {
    p$poll_io(100)
    now <- proc.time()[[3]]
    for (l in p$read_error_lines()) {
      if (grepl("^START", l)) t0 <- now
      if (grepl("100%", l, fixed = TRUE)) last <- now
    }
  }
  out <- p$read_all_output_lines()
  total <- as.numeric(tail(out, 1))
  c(last - t0, total)
}
timed <- c(
  "suppressPackageStartupMessages(library(nembral))",
  "data(Pima.tr, package = 'MASS')",
  "ARGS",
  "fit0 <- suppressWarnings(logisticVS(type ~ ., data = Pima.tr, niter = 50, chains = 1, seed = 1, progress = FALSE))",
  "message('START'); t0 <- proc.time()[[3]]",
  "fit <- suppressWarnings(do.call(logisticVS, c(list(type ~ ., data = Pima.tr, seed = 1), args)))",
  "cat(proc.time()[[3]] - t0, '\\n')")
with_args <- function(a) sub("ARGS", a, timed, fixed = TRUE)
rows <- list()
for (lib in libs) {
  after <- one_run(lib, with_args("args <- list(niter = 150000, cores = 4)"))
  four <- one_run(lib, with_args("args <- list()"))
  one <- one_run(lib, with_args("args <- list(chains = 1)"))
  rows[[lib]] <- data.frame(library = basename(lib), sampling_s = after[1], call_s = after[2],
                            share_after = round((after[2] - after[1]) / after[2], 3),
                            four_chains_s = four[2], one_chain_s = one[2],
                            ratio_4_to_1 = round(four[2] / one[2], 2))
}
print(do.call(rbind, rows), row.names = FALSE)
