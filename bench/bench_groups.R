# Units of selection: cost and mixing of the unit moves against the same
# design fitted column by column.
#
#   Rscript bench/bench_groups.R            (from the package root, nembral installed)
#
# 1. MASS::birthwt, low ~ age + lwt + race * smoke + ptd + ht + ui + ftv with
#    the formula neighbourhood: the inclusion probabilities per unit under
#    strong heredity, checks that every draw keeps it, and (when BAS is
#    installed) bas.glm(..., force.heredity = TRUE) beside them.
# 2. Ten factors of 3 to 5 levels, one numeric covariate x and the ten
#    interactions factor:x (n = 2000): seconds per iteration and effective
#    sample size per second of the indicators, over units (strong
#    heredity) and column by column (groups = FALSE, heredity = "none",
#    the formula neighbourhood), one chain each, single-threaded; the
#    effective sample sizes of the indicators whose probability exceeds 0.02.
suppressPackageStartupMessages(library(nembral))
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1]))
source(file.path(here, "bench_data.R"))
niter <- as.integer(Sys.getenv("GROUPS_NITER", "20000"))

bw <- MASS::birthwt
bw$race <- factor(bw$race, labels = c("white", "black", "other"))
bw$smoke <- factor(bw$smoke, labels = c("no", "yes"))
bw$ftv <- factor(pmin(bw$ftv, 2))
bw$ptd <- as.integer(bw$ptl > 0)
f <- low ~ age + lwt + race * smoke + ptd + ht + ui + ftv
fit <- logisticVS(f, data = bw, neighbours = neighbourhood(f, data = bw), niter = 20000,
                  chains = 4, cores = 4, seed = 1, progress = FALSE)
G <- as.matrix(fit$GAM)
cat("birthwt, strong heredity: draws breaking it",
    sum(G[, "raceblack:smokeyes"] > pmin(G[, "raceblack"], G[, "smokeyes"])),
    "; draws splitting race", sum(G[, "raceblack"] != G[, "raceother"]), "\n")
tab <- data.frame(nembral = round(fit$inclusion, 3))
if (requireNamespace("BAS", quietly = TRUE)) {
  b <- BAS::bas.glm(f, data = bw, family = binomial(), force.heredity = TRUE,
                    modelprior = BAS::beta.binomial(1, 1), method = "BAS")
  pb <- stats::setNames(b$probne0, b$namesx)
  tab$BAS <- round(c(age = pb[["age"]], lwt = pb[["lwt"]], race = pb[["raceblack"]],
                     smoke = pb[["smokeyes"]], ptd = pb[["ptd"]], ht = pb[["ht"]], ui = pb[["ui"]],
                     ftv = pb[["ftv1"]], `race:smoke` = pb[["raceblack:smokeyes"]])[rownames(tab)], 3)
}
print(tab)

tf <- ten_factor_design()
d <- tf$data; fw <- tf$formula; nbw <- tf$neighbours
run <- function(...) {
  t <- system.time(fit <- logisticVS(fw, data = d, neighbours = nbw, niter = niter, chains = 1,
                                     cores = 1, threads = 1, seed = 3, progress = FALSE, ...))
  k <- fit$keep
  cols <- if (is.null(fit$units)) fit$names[-1] else
    vapply(fit$units$columns, `[`, character(1), 1L)
  ess <- vapply(cols, function(j) {
    g <- as.numeric(fit$GAM[k, j])
    if (length(unique(g)) < 2L) NA_real_ else posterior::ess_bulk(matrix(g, ncol = 1))
  }, numeric(1))
  mid <- !is.na(ess) & colMeans(as.matrix(fit$GAM[k, cols, drop = FALSE])) > 0.02
  c(sec_per_iter = unname(t["elapsed"]) / niter,
    min_ess_per_sec = min(ess[mid]) / unname(t["elapsed"]),
    median_ess_per_sec = median(ess[mid]) / unname(t["elapsed"]),
    indicators = length(cols), above_0.02 = sum(mid))
}
res <- rbind(units = run(), columns = run(groups = FALSE, heredity = "none"))
print(signif(res, 3))
cat("seconds per iteration, units / columns:", signif(res[1, 1] / res[2, 1], 3), "\n")
