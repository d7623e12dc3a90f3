# Units of selection, one library against another: the ten-factor design of
# bench_groups.R (ten factors of 3 to 5 levels, x and the ten interactions
# factor:x, n = 2000, strong heredity, the formula neighbourhood), one
# chain per run, single-threaded, each run in a fresh process, the two
# libraries alternating (the machine is shared: compare within a round).
#
#   GROUPS_BEFORE=/path/lib-a GROUPS_AFTER=/path/lib-b Rscript bench/bench_groups_ab.R
#
# GROUPS_NITER (default 20000, burn-in a tenth), GROUPS_ROUNDS (default 3).
# Per run: seconds, effective sample size per second of the unit
# indicators whose frequency exceeds 0.02 (and that move) (minimum and median, bulk ESS
# of the indicator draws), the same with the Monte Carlo error of the
# averaged conditionals in place of the indicators' (ESS = p(1-p)/mcse^2,
# where the fit has them), and the mean flip rate of the units.
before <- Sys.getenv("GROUPS_BEFORE")
after <- Sys.getenv("GROUPS_AFTER")
niter <- as.integer(Sys.getenv("GROUPS_NITER", "20000"))
rounds <- as.integer(Sys.getenv("GROUPS_ROUNDS", "3"))
variants <- strsplit(Sys.getenv("GROUPS_VARIANTS", "before:default,after:default,after:no_conditional"), ",")[[1]]

here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1]))
data_file <- normalizePath(file.path(here, "bench_data.R"))

child <- function(lib, variant) {
  code <- sprintf('
suppressPackageStartupMessages(library(nembral, lib.loc = "%s"))
source("%s")
tf <- ten_factor_design()
d <- tf$data; fw <- tf$formula; nbw <- tf$neighbours
ctl <- if ("%s" == "no_conditional") nembral:::engine_control(conditional = FALSE) else nembral_control()
t <- system.time(fit <- logisticVS(fw, data = d, neighbours = nbw, niter = %d, burnin = %d,
  chains = 1, cores = 1, threads = 1, seed = 3, progress = FALSE, control = ctl))[["elapsed"]]
k <- fit$keep
cols <- vapply(fit$units$columns, `[`, character(1), 1L)
G <- as.matrix(fit$GAM[k, cols, drop = FALSE])
freq <- colMeans(G)
mid <- freq > 0.02 & apply(G, 2, function(g) length(unique(g)) > 1L)
ess <- apply(G[, mid, drop = FALSE], 2, function(g) posterior::ess_bulk(matrix(g, ncol = 1)))
rb <- if (!is.null(fit$inclusion_mcse)) {
  p <- fit$inclusion[mid]; p * (1 - p) / fit$inclusion_mcse[mid]^2 } else rep(NA, sum(mid))
rates <- if (length(fit$flip_rates[[1]])) mean(fit$flip_rates[[1]]) else 1
cat(t, min(ess) / t, median(ess) / t, min(rb) / t, median(rb) / t, rates, sum(mid), "\\n")
', lib, data_file, variant, niter, niter %/% 10)
  f <- tempfile(fileext = ".R")
  writeLines(code, f)
  out <- system2("Rscript", f, stdout = TRUE)
  suppressWarnings(as.numeric(strsplit(trimws(out[length(out)]), " +")[[1]]))
}

res <- NULL
for (r in seq_len(rounds))
  for (v in variants) {
    s <- strsplit(v, ":")[[1]]
    x <- child(if (s[1] == "before") before else after, s[2])
    res <- rbind(res, data.frame(round = r, variant = v, seconds = x[1], min_ess_s = x[2],
                                 median_ess_s = x[3], min_rb_ess_s = x[4], median_rb_ess_s = x[5],
                                 mean_rate = x[6], units_mid = x[7]))
  }
print(res, digits = 3)
agg <- aggregate(res[, c("seconds", "min_ess_s", "median_ess_s", "min_rb_ess_s", "median_rb_ess_s", "mean_rate")],
                 res["variant"], median)
print(agg, digits = 3)
# ratios against the first variant within each round, then their medians
base <- res[res$variant == variants[1], ]
ratio <- do.call(rbind, lapply(variants[-1], function(v) {
  o <- res[res$variant == v, ]
  data.frame(variant = v, seconds = median(o$seconds / base$seconds),
             min_ess_s = median(o$min_ess_s / base$min_ess_s),
             median_ess_s = median(o$median_ess_s / base$median_ess_s))
}))
cat("\nratios to", variants[1], "(medians over rounds)\n")
print(ratio, digits = 3)
