# Milliseconds per iteration of two builds of nembral on the same fits, and
# whether they draw the same: the near-duplicate designs of bench_swaps.R
# (part "dup", first seed) and the cases of bench_suite.R (Pima.tr and
# birthwt with every covariate a neighbour of every other, the block designs
# with their blocks; its prior, inclusion probability 0.5), one
# chain of the default moves (swaps over the scan), the Polya-Gamma scheme.
# Each measurement is a child process of its own; the two builds alternate
# within every repetition, so that the load of the machine falls on both.
# ms/iter = (seconds of niter iterations - seconds of 200) / (niter - 200),
# which leaves out the fixed cost of a call; the ratio is the median of the
# repetitions' ratios.  "same draws" compares a digest of the recorded
# coefficients and indicators of the two builds' longer runs.
#
#   NEMBRAL_LIB_OLD=/work/lib-main NEMBRAL_LIB_NEW=/work/lib-new Rscript bench/bench_sweep_cost.R [--reps 3]
#
# One core at a time.

args <- commandArgs(trailingOnly = TRUE)
env <- function(name, default) { v <- Sys.getenv(name, ""); if (nzchar(v)) v else default }
self <- normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1]))
here <- dirname(self)
source(file.path(here, "bench_data.R"))

dup_design <- function(kind, rho, n, seed = 101) {
  d <- dup_data(kind, rho, seed, n)
  d$prob <- 5 / ncol(d$X)
  d
}

ones <- function(X) matrix(1, ncol(X), ncol(X), dimnames = list(colnames(X), colnames(X)))
suite_case <- function(name) {
  if (name == "pima") {
    d <- MASS::Pima.tr
    X <- scale(as.matrix(d[, c("npreg", "glu", "bp", "skin", "bmi", "ped", "age")]))
    y <- as.numeric(d$type == "Yes")
  } else {
    d <- MASS::birthwt
    d$race <- factor(d$race, levels = 1:3, labels = c("white", "black", "other"))
    X <- scale(model.matrix(~ age + lwt + race + smoke + ptl + ht + ui + ftv, d)[, -1])
    y <- as.numeric(d$low)
  }
  list(X = X, y = y, nb = ones(X), prob = 0.5)
}
cases <- list(
  list(name = "Pima.tr", make = function() suite_case("pima"), niter = 40000L),
  list(name = "birthwt", make = function() suite_case("birthwt"), niter = 40000L),
  list(name = "pairs 0.95 n 600", make = function() dup_design("pairs", 0.95, 600), niter = 6000L),
  list(name = "blocks 0.95 n 600", make = function() dup_design("blocks", 0.95, 600), niter = 6000L),
  list(name = "pairs 0.99 n 2000", make = function() dup_design("pairs", 0.99, 2000), niter = 3000L),
  list(name = "blocks 0.99 n 2000", make = function() dup_design("blocks", 0.99, 2000), niter = 3000L),
  list(name = "b2000x100", make = function() { d <- block_data(2000, 100); d$prob <- 0.5; d }, niter = 1500L),
  list(name = "b2000x500", make = function() { d <- block_data(2000, 500); d$prob <- 0.5; d }, niter = 300L))

if (length(args) >= 2 && args[1] == "--child") {
  task <- readRDS(args[2])
  .libPaths(c(task$lib, env("NEMBRAL_LIB_DEPS", "/work/rlib"), .libPaths()))
  suppressPackageStartupMessages(library(nembral))
  cs <- cases[[task$case]]
  d <- cs$make()
  f <- function(m) logisticVS(d$X, d$y, neighbours = d$nb,
                              coef_prior = normal(precision = 1, intercept_precision = 1, g = 4),
                              model_prior = bernoulli(prob = d$prob), niter = m, burnin = 100L,
                              chains = 1, cores = 1, seed = 1, progress = FALSE)
  invisible(f(200L))
  short <- elapsed(f(200L))
  fit <- NULL
  long <- elapsed(fit <- f(cs$niter))
  digest <- c(sum(fit$beta * seq_along(fit$beta)), sum(fit$GAM %*% seq_len(ncol(fit$GAM))))
  saveRDS(list(ms = 1000 * (long - short) / (cs$niter - 200L), digest = digest), task$out)
  quit(save = "no")
}

reps <- if ("--reps" %in% args) as.integer(args[which(args == "--reps") + 1L]) else 3L
libs <- c(old = env("NEMBRAL_LIB_OLD", "/work/lib-main"), new = env("NEMBRAL_LIB_NEW", "/work/lib-new"))
outdir <- file.path(here, "out")
dir.create(outdir, showWarnings = FALSE)
logfile <- file.path(outdir, sprintf("sweep-cost-%s.txt", format(Sys.time(), "%Y%m%d-%H%M%S")))
say <- function(...) { s <- sprintf(...); cat(s, "\n", sep = ""); cat(s, "\n", sep = "", file = logfile, append = TRUE) }
say("# bench_sweep_cost.R  %s", format(Sys.time(), "%Y-%m-%d %H:%M:%S"))
say("old: %s; new: %s; %d repetitions, the builds alternating; load average %s", libs[["old"]],
    libs[["new"]], reps, paste(scan("/proc/loadavg", what = "", n = 3, quiet = TRUE), collapse = " "))
run <- function(lib, case) {
  task <- list(lib = lib, case = case, out = tempfile(fileext = ".rds"))
  tf <- tempfile(fileext = ".rds")
  saveRDS(task, tf)
  system2(file.path(R.home("bin"), "Rscript"), c(self, "--child", tf), stdout = FALSE, stderr = FALSE)
  readRDS(task$out)
}
rows <- list()
for (i in seq_along(cases)) {
  res <- list(old = list(), new = list())
  for (r in seq_len(reps)) for (nm in if (r %% 2) c("old", "new") else c("new", "old"))
    res[[nm]][[r]] <- run(libs[[nm]], i)
  ms <- lapply(res, function(u) vapply(u, `[[`, 0, "ms"))
  same <- all(vapply(seq_len(reps), function(r) identical(res$old[[r]]$digest, res$new[[r]]$digest), TRUE))
  rows[[i]] <- data.frame(case = cases[[i]]$name, `ms/iter old` = sprintf("%.3f", median(ms$old)),
                          `ms/iter new` = sprintf("%.3f", median(ms$new)),
                          `new/old` = sprintf("%.2f", median(ms$new / ms$old)),
                          `range new/old` = sprintf("%.2f-%.2f", min(ms$new / ms$old), max(ms$new / ms$old)),
                          `same draws` = if (same) "yes" else "NO", check.names = FALSE)
}
md_table(do.call(rbind, rows))
say("log: %s", logfile)
