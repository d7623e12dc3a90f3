# Which neighbourhood should logisticVS() use when none is given?  Candidate
# defaults, each with the front end's default moves (flips and swaps along
# the neighbourhood), measured by effective samples per second of the model
# size and of the worst indicator, on the designs of bench/bench_suite.R and
# on designs with near-duplicate covariates that carry the signal.  The
# identity with flips only (the front end's behaviour before swap moves) is
# measured beside them.
#
#   Rscript bench/bench_default_neighbourhood.R            # full run (about 15 minutes on 4 cores)
#   Rscript bench/bench_default_neighbourhood.R --quick    # reduced run
#   Rscript bench/bench_default_neighbourhood.R --cases pairs99,pima
#   Rscript bench/bench_default_neighbourhood.R --candidates "identity;|r| > 0.5"
#
# Libraries: NEMBRAL_LIB_NEW (the nembral to measure), NEMBRAL_LIB_DEPS
# (Matrix, posterior, MASS ...); NEMBRAL_BENCH_JOBS child processes at once
# (default 4, each single-threaded); NEMBRAL_BENCH_SEEDS seeds per case (2).
#
# Every run: the default priors of logisticVS(), standardised covariates,
# one chain from the empty model, the default number of visits for the
# neighbourhood, the first quarter burn-in; its length set from pilots so
# that it takes about the case's budget.  The seconds are the wall time of
# the neighbourhood's construction (one thread) plus the whole call.  ESS is
# posterior::ess_bulk; "worst" is the smallest ESS/s among the indicators
# whose inclusion probability, averaged over the case's runs of that seed,
# lies in (0.05, 0.95).  A candidate's efficiency in a case is its ESS/s
# over the best candidate's in that case; the summary is the geometric mean
# over the cases (efficiencies below 0.01 count as 0.01).

args <- commandArgs(trailingOnly = TRUE)
self <- normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1]))
here <- dirname(self)
source(file.path(here, "bench_data.R"))

# ---- designs -----------------------------------------------------------------
# n x p standard normal columns with `groups` groups of `size` covariates
# sharing a factor so that two members correlate `rho`; the first member of
# each of the first four groups carries an effect.
near_duplicates <- function(n, p, groups, size, rho, seed = 1) {
  set.seed(seed)
  X <- matrix(rnorm(n * p), n, p)
  first <- (seq_len(groups) - 1L) * size + 1L
  for (g in first) {
    f <- rnorm(n)
    for (j in g:(g + size - 1L)) X[, j] <- sqrt(rho) * f + sqrt(1 - rho) * X[, j]
  }
  colnames(X) <- sprintf("x%d", seq_len(p))
  beta <- numeric(p)
  beta[first[1:4]] <- c(1, -0.8, 0.7, -0.6)
  y <- as.numeric(runif(n) < plogis(-0.3 + drop(X %*% beta)))
  list(X = scale(X), y = y)
}

# n x p in blocks of 20 covariates, block b correlated rho_b (0.6 to 0.9
# over the blocks), 8 effects on covariates of different blocks.
wide_blocks <- function(n, p, seed = 1) {
  set.seed(seed)
  nb <- p %/% 20
  rho <- seq(0.6, 0.9, length.out = nb)
  X <- matrix(0, n, p)
  for (b in seq_len(nb)) {
    f <- rnorm(n)
    for (j in (b - 1) * 20 + 1:20) X[, j] <- sqrt(rho[b]) * f + sqrt(1 - rho[b]) * rnorm(n)
  }
  colnames(X) <- sprintf("x%d", seq_len(p))
  beta <- numeric(p)
  beta[round(seq(1, p - 19, length.out = 8))] <- c(1, -1, 0.8, -0.8, 0.7, -0.7, 0.6, -0.6)
  y <- as.numeric(runif(n) < plogis(drop(X %*% beta)))
  list(X = scale(X), y = y)
}

make_case <- function(cs) {
  switch(cs$name,
    pima = {
      d <- MASS::Pima.tr
      list(X = scale(as.matrix(d[, c("npreg", "glu", "bp", "skin", "bmi", "ped", "age")])),
           y = as.numeric(d$type == "Yes"))
    },
    birthwt = {
      d <- MASS::birthwt
      d$race <- factor(d$race, levels = 1:3, labels = c("white", "black", "other"))
      list(X = scale(model.matrix(~ age + lwt + race + smoke + ptl + ht + ui + ftv, d)[, -1]),
           y = as.numeric(d$low))
    },
    pairs95 = near_duplicates(1000, 100, 10, 2, 0.95),
    pairs99 = near_duplicates(1000, 100, 10, 2, 0.99),
    blocks95 = near_duplicates(1000, 200, 10, 5, 0.95),
    blocks99 = near_duplicates(1000, 200, 10, 5, 0.99),
    wide = wide_blocks(500, 2000),
    { d <- block_data(cs$n, cs$p); list(X = scale(d$X), y = d$y) })
}

identity_nb <- function(X) {
  Matrix::sparseMatrix(i = seq_len(ncol(X)), j = seq_len(ncol(X)), x = 1,
                       dimnames = list(colnames(X), colnames(X)))
}
candidates <- list(
  `identity, flips only` = list(nb = identity_nb, moves = "flips"),
  identity = list(nb = identity_nb),
  `|r| > 0.8` = list(nb = function(X) neighbourhood(X, threshold = 0.8, cores = 1)),
  `|r| > 0.7` = list(nb = function(X) neighbourhood(X, threshold = 0.7, cores = 1)),
  `|r| > 0.5` = list(nb = function(X) neighbourhood(X, threshold = 0.5, cores = 1)),
  `|r| > 0.3` = list(nb = function(X) neighbourhood(X, threshold = 0.3, cores = 1)),
  `|r| > 0.5, degree <= 10` = list(nb = function(X) neighbourhood(X, threshold = 0.5, max_degree = 10, cores = 1)),
  `|r| > 0.3, degree <= 10` = list(nb = function(X) neighbourhood(X, threshold = 0.3, max_degree = 10, cores = 1)),
  `|r| > 0.3, degree <= 5` = list(nb = function(X) neighbourhood(X, threshold = 0.3, max_degree = 5, cores = 1)),
  `k = 3` = list(nb = function(X) neighbourhood(X, k = 3, cores = 1)),
  `k = 5, |r| > 0.2` = list(nb = function(X) neighbourhood(X, k = 5, threshold = 0.2, cores = 1)))

if ("--candidates" %in% args) {
  pick <- strsplit(args[which(args == "--candidates") + 1L], ";")[[1]]
  candidates <- candidates[unique(c("identity, flips only", pick))]
}

# ---- one child: every candidate on one case and seed ---------------------------


child <- function(task) {
  suppressPackageStartupMessages(library(nembral))
  if (!identical(normalizePath(dirname(find.package("nembral"))), normalizePath(task$lib)))
    stop("nembral was not loaded from ", task$lib)
  loadNamespace("posterior")
  cs <- task$case
  d <- make_case(cs)
  # warm-up: namespaces and compiled code, outside every timing
  for (cd in candidates) invisible(cd$nb(d$X[, 1:min(5, ncol(d$X)), drop = FALSE]))
  out <- list()
  for (cn in names(candidates)) {
    cd <- candidates[[cn]]
    nb_sec <- elapsed(nb <- cd$nb(d$X))
    f <- function(m) logisticVS(d$X, d$y, neighbours = nb, moves = cd$moves %||% "swaps",
                                niter = m, chains = 1, cores = 1, progress = FALSE, seed = task$seed)
    invisible(f(5L))
    niter <- plan_niter(f, task$budget, cs$pilot, cs$min_iter, cs$max_iter)
    fit <- NULL
    sec <- nb_sec + elapsed(fit <- f(niter))
    G <- as.matrix(fit$GAM[fit$keep, -1, drop = FALSE])
    pip <- colMeans(G)
    e <- numeric(ncol(G))
    for (j in which(pip > 0 & pip < 1)) e[j] <- ess(G[, j])
    out[[cn]] <- list(candidate = cn, niter = niter, sec = sec, nb_sec = nb_sec,
                      degree = Matrix::nnzero(nb) / ncol(nb), visits = fit$settings$visits,
                      ess_size = ess(fit$size[fit$keep]), mean_size = mean(fit$size[fit$keep]),
                      pip = pip, ess_ind = e)
    rm(fit, G)
  }
  list(case = cs$name, seed = task$seed, runs = out)
}

if (length(args) >= 2 && args[1] == "--child") {
  task <- readRDS(args[2])
  res <- tryCatch(child(task), error = function(e) list(error = conditionMessage(e)))
  saveRDS(res, task$out)
  quit(save = "no")
}

# ---- the parent ----------------------------------------------------------------
quick <- "--quick" %in% args
env <- function(name, default) { v <- Sys.getenv(name, ""); if (nzchar(v)) v else default }
lib_new <- env("NEMBRAL_LIB_NEW", "/work/lib-bench")
lib_deps <- env("NEMBRAL_LIB_DEPS", "/work/rlib")
jobs_at_once <- as.integer(env("NEMBRAL_BENCH_JOBS", "4"))
seeds <- seq_len(as.integer(env("NEMBRAL_BENCH_SEEDS", if (quick) "1" else "2")))
small <- if (quick) 2 else 5
big <- if (quick) 5 else 12
cases <- list(
  list(name = "pima", title = "Pima.tr, 7 covariates", budget = small, pilot = 500L, min_iter = 2000L, max_iter = 400000L),
  list(name = "birthwt", title = "birthwt, 9 columns", budget = small, pilot = 500L, min_iter = 2000L, max_iter = 400000L),
  list(name = "b2000x100", n = 2000, p = 100, budget = big, pilot = 20L, min_iter = 200L, max_iter = 100000L),
  list(name = "b2000x500", n = 2000, p = 500, budget = big, pilot = 10L, min_iter = 100L, max_iter = 50000L),
  list(name = "b20000x100", n = 20000, p = 100, budget = big, pilot = 10L, min_iter = 100L, max_iter = 50000L),
  list(name = "b20000x500", n = 20000, p = 500, budget = big, pilot = 5L, min_iter = 40L, max_iter = 20000L),
  list(name = "pairs95", title = "n = 1000, p = 100, 10 pairs correlated 0.95, 4 carry an effect",
       budget = big, pilot = 20L, min_iter = 200L, max_iter = 100000L),
  list(name = "pairs99", title = "n = 1000, p = 100, 10 pairs correlated 0.99, 4 carry an effect",
       budget = big, pilot = 20L, min_iter = 200L, max_iter = 100000L),
  list(name = "blocks95", title = "n = 1000, p = 200, 10 blocks of 5 correlated 0.95, 4 carry an effect",
       budget = big, pilot = 20L, min_iter = 200L, max_iter = 100000L),
  list(name = "blocks99", title = "n = 1000, p = 200, 10 blocks of 5 correlated 0.99, 4 carry an effect",
       budget = big, pilot = 20L, min_iter = 200L, max_iter = 100000L),
  list(name = "wide", title = "n = 500, p = 2000, blocks of 20 correlated 0.6 to 0.9, 8 effects",
       budget = 2 * big, pilot = 5L, min_iter = 50L, max_iter = 50000L))
for (i in seq_along(cases)) if (is.null(cases[[i]]$title))
  cases[[i]]$title <- sprintf("bench_suite block design n = %d, p = %d (blocks of 10 correlated 0.6)",
                              cases[[i]]$n, cases[[i]]$p)
if ("--cases" %in% args) {
  pick <- strsplit(args[which(args == "--cases") + 1L], ",")[[1]]
  cases <- Filter(function(cs) cs$name %in% pick, cases)
}
outdir <- file.path(here, "out")
dir.create(outdir, showWarnings = FALSE)
stamp <- format(Sys.time(), "%Y%m%d-%H%M%S")
logfile <- file.path(outdir, sprintf("default-neighbourhood-%s.txt", stamp))
say <- function(...) { s <- sprintf(...); cat(s, "\n", sep = ""); cat(s, "\n", sep = "", file = logfile, append = TRUE) }

run_child <- function(task) {
  task$lib <- lib_new
  task$out <- tempfile("dnb-out-", fileext = ".rds")
  tf <- tempfile("dnb-task-", fileext = ".rds")
  saveRDS(task, tf)
  log <- tempfile("dnb-log-", fileext = ".txt")
  system2(file.path(R.home("bin"), "Rscript"), c(shQuote(self), "--child", shQuote(tf)),
          env = c(sprintf("R_LIBS=%s", shQuote(paste(lib_new, lib_deps, sep = ":"))),
                  "R_LIBS_USER=/nonexistent", "OMP_NUM_THREADS=1"),
          stdout = log, stderr = log)
  if (!file.exists(task$out)) return(list(case = task$case$name, seed = task$seed,
                                          error = paste(tail(readLines(log), 10), collapse = "\n")))
  readRDS(task$out)
}

say("# bench_default_neighbourhood.R  %s  (%s run)", format(Sys.time(), "%Y-%m-%d %H:%M:%S"),
    if (quick) "reduced" else "full")
say("machine: load average %s; %d child processes at once, one thread each; nembral from %s",
    paste(scan("/proc/loadavg", what = "", n = 3, quiet = TRUE), collapse = " "), jobs_at_once, lib_new)
say("seeds per case: %d; run budget %g s (Pima.tr, birthwt), %g s (the others)", length(seeds), small, big)
say("")
jobs <- list()
for (cs in rev(cases)) for (s in seeds) jobs[[length(jobs) + 1L]] <- list(case = cs, seed = s, budget = cs$budget)
wall <- elapsed(res <- parallel::mclapply(jobs, run_child, mc.cores = jobs_at_once, mc.preschedule = FALSE))

fmt <- function(x, d = 1) ifelse(is.na(x), "-", formatC(x, format = "f", digits = d))

rows <- list()
for (r in res) {
  if (!is.null(r$error)) { say("case %s seed %s failed: %s", r$case, r$seed, r$error); next }
  pip_all <- rowMeans(sapply(r$runs, `[[`, "pip"))
  mid <- which(pip_all > 0.05 & pip_all < 0.95)
  for (u in r$runs) rows[[length(rows) + 1L]] <- data.frame(
    case = r$case, seed = r$seed, candidate = u$candidate, degree = u$degree, visits = u$visits,
    niter = u$niter, sec = u$sec, nb_sec = u$nb_sec, mean_size = u$mean_size,
    essps_size = u$ess_size / u$sec, n_mid = length(mid),
    essps_worst = if (length(mid)) min(u$ess_ind[mid]) / u$sec else NA_real_,
    stringsAsFactors = FALSE)
}
tab <- do.call(rbind, rows)
med <- function(v) if (all(is.na(v))) NA_real_ else median(v, na.rm = TRUE)
A <- do.call(rbind, lapply(split(tab, list(tab$case, tab$candidate), drop = TRUE), function(s)
  data.frame(case = s$case[1], candidate = s$candidate[1], degree = med(s$degree), visits = med(s$visits),
             niter = med(s$niter), sec = med(s$sec), nb_sec = med(s$nb_sec), mean_size = med(s$mean_size),
             essps_size = med(s$essps_size), essps_worst = med(s$essps_worst), n_mid = med(s$n_mid),
             stringsAsFactors = FALSE)))
say("Columns: medians over the seeds; degree = mean neighbours per covariate (itself included);")
say("ESS/s per second of neighbourhood construction plus the whole call; worst = smallest indicator ESS/s")
say("among the indicators with inclusion probability in (0.05, 0.95)")
say("")
for (cs in cases) {
  a <- A[A$case == cs$name, ]
  if (!nrow(a)) next
  a <- a[match(names(candidates), a$candidate), ]
  say("## %s (%s indicators judged)", cs$title, fmt(a$n_mid[1], 0))
  md_table(data.frame(neighbourhood = a$candidate, degree = fmt(a$degree, 1), visits = fmt(a$visits, 0),
                      niter = fmt(a$niter, 0), seconds = fmt(a$sec), `nb seconds` = fmt(a$nb_sec, 2),
                      `mean size` = fmt(a$mean_size, 2), `ESS/s size` = fmt(a$essps_size),
                      `ESS/s worst` = fmt(a$essps_worst, 2), check.names = FALSE))
  say("")
}
gm <- function(v) { v <- v[is.finite(v)]; if (!length(v)) NA_real_ else exp(mean(log(pmax(v, 0.01)))) }
eff <- function(col, which_cases) {
  sapply(names(candidates), function(cn) gm(sapply(which_cases, function(cname) {
    a <- A[A$case == cname, ]
    best <- max(a[[col]], na.rm = TRUE)
    v <- a[[col]][a$candidate == cn]
    if (!length(v) || !is.finite(best) || best <= 0) NA_real_ else v / best
  })))
}
ratio_to <- function(col, which_cases, base) {
  sapply(names(candidates), function(cn) {
    r <- sapply(which_cases, function(cname) {
      a <- A[A$case == cname, ]
      a[[col]][a$candidate == cn] / a[[col]][a$candidate == base]
    })
    r <- r[is.finite(r)]
    if (!length(r)) "-" else sprintf("%s - %s", fmt(min(r), 2), fmt(max(r), 2))
  })
}
all_cases <- vapply(cases, `[[`, "", "name")
suite <- intersect(all_cases, c("pima", "birthwt", "b2000x100", "b2000x500", "b20000x100", "b20000x500"))
dup <- intersect(all_cases, c("pairs95", "pairs99", "blocks95", "blocks99", "wide"))
S <- data.frame(neighbourhood = names(candidates),
                `size, all` = fmt(eff("essps_size", all_cases), 3),
                `worst, all` = fmt(eff("essps_worst", all_cases), 3),
                `size, suite` = fmt(eff("essps_size", suite), 3),
                `worst, suite` = fmt(eff("essps_worst", suite), 3),
                `size, near-dup., wide` = fmt(eff("essps_size", dup), 3),
                `worst, near-dup., wide` = fmt(eff("essps_worst", dup), 3),
                `worst / flips-only identity, near-dup., wide (min - max)` = ratio_to("essps_worst", dup, "identity, flips only"),
                `size / flips-only identity, suite (min - max)` = ratio_to("essps_size", suite, "identity, flips only"),
                `worst / flips-only identity, suite (min - max)` = ratio_to("essps_worst", suite, "identity, flips only"),
                check.names = FALSE)
say("## Summary: geometric mean efficiency (ESS/s over the case's best), and ratios to the identity with flips only")
md_table(S)
score <- sqrt(eff("essps_size", all_cases) * eff("essps_worst", all_cases))
say("")
say("best by the geometric mean of the size and worst-indicator efficiencies over all cases: %s (%.3f)",
    names(which.max(score)), max(score, na.rm = TRUE))
say("wall time: %.0f s", wall)
saveRDS(list(runs = tab, aggregated = A, results = res), file.path(outdir, sprintf("default-neighbourhood-%s.rds", stamp)))
