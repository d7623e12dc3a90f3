# Effective samples per second of logisticVS() against
# BoomSpikeSlab::logit.spike, with the same prior on both samplers, on two
# small real data sets and four synthetic block-correlated designs; and on
# Pima.tr the time until every inclusion probability is within 0.03 of the
# exact posterior.  The summary tells which latent scheme and which number
# of visits per iteration do best across the suite.
#
#   Rscript bench/bench_suite.R             # full run (about 10 minutes)
#   Rscript bench/bench_suite.R --quick     # reduced run (about 3 minutes)
#   Rscript bench/bench_suite.R --note "text printed at the top"
#   Rscript bench/bench_suite.R --cases pima,birthwt   # some cases only
#
# Libraries (environment variables, with their defaults):
#   NEMBRAL_LIB_NEW   library holding the nembral to measure (/work/lib-bench)
#   NEMBRAL_LIB_DEPS  library holding Matrix, posterior ...  (/work/lib-main)
#   NEMBRAL_PEERS     library holding BoomSpikeSlab, MASS ... (/work/peers)
#   NEMBRAL_PIMA_EXACT  the exact Pima.tr posterior
#                     (default ../tests/testthat/fixtures/pima_exact.rds beside this script)
#   NEMBRAL_BENCH_SEEDS  seeds per case (2; 1 with --quick)
#   NEMBRAL_BENCH_JOBS   child processes run at once (8)
#
# Prior, the same on both samplers: every coefficient, the intercept's too,
# independently N(0, g) when included (g = 4; g = 2 for the exact-posterior
# case, the fixture's prior), the intercept always included, each covariate
# included independently with probability 0.5.
#   nembral: coef_prior = normal(precision = 1, intercept_precision = 1, g = g),
#            model_prior = bernoulli(prob = 0.5), chains = 1, cores = 1
#   logit.spike: SpikeSlabGlmPriorDirect(coefficient.mean = 0,
#            coefficient.precision = diag(1/g), prior.inclusion.probabilities
#            = c(1, 0.5, ..., 0.5)), with "SpikeSlabGlmPrior" added to its class
#
# One child R process per case and seed runs every sampler of that case one
# after the other (so the samplers of one comparison run in the same
# conditions); up to NEMBRAL_BENCH_JOBS such children run at once.  Each run
# is one chain whose length is set from a short pilot so that it takes about
# the case's time budget; the first quarter of the draws is burn-in.  The
# seconds are the wall time of the whole call (burn-in, setup and the
# package's own post-processing included).  Raw results go to bench/out/.

args <- commandArgs(trailingOnly = TRUE)
source(file.path(dirname(normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1]))),
                 "bench_data.R"))

# ---- data ------------------------------------------------------------------
# The block design of bench_data.R, with the slab variance g = 4 and the
# true covariates by name.
make_block_data <- function(n, p) {
  d <- block_data(n, p)
  d$g <- 4
  d$truth <- colnames(d$X)[d$truth]
  d
}

make_case <- function(case, exact_file) {
  ones <- function(X) matrix(1, ncol(X), ncol(X), dimnames = list(colnames(X), colnames(X)))
  switch(case$name,
    pima = {
      d <- MASS::Pima.tr
      X <- scale(as.matrix(d[, c("npreg", "glu", "bp", "skin", "bmi", "ped", "age")]))
      list(X = X, y = as.numeric(d$type == "Yes"), nb = ones(X), g = 4)
    },
    pima_exact = {
      ex <- readRDS(exact_file)
      d <- MASS::Pima.tr
      X <- as.matrix(d[, names(ex$center)])
      X <- sweep(sweep(X, 2, ex$center), 2, ex$scale, "/")
      list(X = X, y = as.numeric(d$type == "Yes"), nb = ones(X), g = ex$g, exact = ex$incl)
    },
    birthwt = {
      d <- MASS::birthwt
      d$race <- factor(d$race, levels = 1:3, labels = c("white", "black", "other"))
      X <- model.matrix(~ age + lwt + race + smoke + ptl + ht + ui + ftv, d)[, -1]
      X <- scale(X)
      list(X = X, y = as.numeric(d$low), nb = ones(X), g = 4)
    },
    make_block_data(case$n, case$p))
}

# ---- one run of one sampler --------------------------------------------------
run_nembral <- function(d, latent, visits, niter, seed) {
  logisticVS(d$X, d$y, neighbours = d$nb,
             coef_prior = normal(precision = 1, intercept_precision = 1, g = d$g),
             model_prior = bernoulli(prob = 0.5), latent = latent, visits = visits,
             niter = niter, chains = 1, cores = 1, progress = FALSE, seed = seed)
}

spike_prior <- function(p, g) {
  pr <- BoomSpikeSlab::SpikeSlabGlmPriorDirect(
    coefficient.mean = rep(0, p + 1), coefficient.precision = diag(rep(1 / g, p + 1)),
    prior.inclusion.probabilities = c(1, rep(0.5, p)))
  # logit.spike accepts only a prior of class "SpikeSlabGlmPrior"
  class(pr) <- c("SpikeSlabGlmPrior", class(pr))
  pr
}

run_spike <- function(d, niter, seed) {
  df <- data.frame(y = d$y, d$X, check.names = FALSE)
  names(df) <- c("y", sprintf("v%d", seq_len(ncol(d$X))))
  BoomSpikeSlab::logit.spike(y ~ ., niter = niter, data = df, prior = spike_prior(ncol(d$X), d$g),
                             ping = 0, seed = seed)
}

# The draws after burn-in (the first quarter) of the indicators and of the
# model size, as plain matrices and vectors.
draws_nembral <- function(fit) {
  keep <- fit$keep
  G <- fit$GAM[keep, -1, drop = FALSE]
  list(size = fit$size[keep], G = G, pip = Matrix::colMeans(G))
}
draws_spike <- function(fit, niter) {
  keep <- seq_len(niter) > niter %/% 4
  G <- fit$beta[keep, -1, drop = FALSE] != 0
  list(size = rowSums(G), G = G, pip = colMeans(G))
}


summarise_run <- function(dr, sec) {
  # every indicator that moved gets its effective sample size; the others 0
  pip <- as.numeric(dr$pip)
  e <- numeric(length(pip))
  for (j in which(pip > 0 & pip < 1)) e[j] <- ess(as.numeric(dr$G[, j]))
  list(sec = sec, mean_size = mean(dr$size), ess_size = ess(dr$size), pip = pip, ess_ind = e)
}

child_case <- function(task) {
  suppressPackageStartupMessages(library(nembral))
  used <- normalizePath(dirname(find.package("nembral")))
  if (!identical(used, normalizePath(task$lib)))
    stop(sprintf("nembral was loaded from %s, not from %s", used, task$lib))
  for (pk in c("Matrix", "posterior")) loadNamespace(pk)
  have_spike <- requireNamespace("BoomSpikeSlab", quietly = TRUE)
  cs <- task$case
  d <- make_case(cs, task$exact_file)
  q <- ncol(d$X)
  # the package's default number of visits, as a short fit reports it
  dv <- as.integer(run_nembral(d, "logistic-mixture", NULL, 4L, 1L)$settings$visits)
  vis <- c(`1` = 1L, `default/2` = max(1L, as.integer(round(dv / 2))), default = dv,
           `2 x default` = 2L * dv)
  configs <- list()
  for (lat in c("polya-gamma", "logistic-mixture"))
    for (v in unique(vis))
      configs[[length(configs) + 1L]] <- list(sampler = "nembral", latent = lat, visits = v,
                                              labels = names(vis)[vis == v])
  if (have_spike) configs[[length(configs) + 1L]] <- list(sampler = "logit.spike", latent = "-",
                                                          visits = NA, labels = "-")
  # warm-up: namespaces, methods and the compiled code of every sampler
  rw <- c(which(d$y == 0)[1:25], which(d$y == 1)[1:25])
  w <- list(X = d$X[rw, 1:min(3, q), drop = FALSE], y = d$y[rw],
            nb = d$nb[1:min(3, q), 1:min(3, q), drop = FALSE], g = d$g)
  for (lat in c("polya-gamma", "logistic-mixture")) invisible(run_nembral(w, lat, 1L, 20L, 1L))
  if (have_spike) invisible(run_spike(w, 20L, 1L))

  out <- list()
  for (cf in configs) {
    f <- if (cf$sampler == "nembral") function(m) run_nembral(d, cf$latent, cf$visits, m, task$seed)
         else function(m) run_spike(d, m, task$seed)
    niter <- plan_niter(f, task$budget, start = cs$pilot, lo = cs$min_iter, hi = cs$max_iter)
    fit <- NULL
    sec <- elapsed(fit <- f(niter))
    dr <- if (cf$sampler == "nembral") draws_nembral(fit) else draws_spike(fit, niter)
    rm(fit)
    s <- summarise_run(dr, sec)
    out[[length(out) + 1L]] <- c(cf, list(niter = niter), s)
  }
  list(case = cs$name, seed = task$seed, default_visits = dv, names = colnames(d$X),
       exact = d$exact, runs = out, have_spike = have_spike)
}

if (length(args) >= 2 && args[1] == "--child") {
  task <- readRDS(args[2])
  res <- tryCatch(child_case(task), error = function(e) list(error = conditionMessage(e)))
  saveRDS(res, task$out)
  quit(save = "no")
}

# ---- the parent ------------------------------------------------------------
self <- normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1]))
here <- dirname(self)
quick <- "--quick" %in% args
note <- if ("--note" %in% args) args[which(args == "--note") + 1L] else NULL
env <- function(name, default) { v <- Sys.getenv(name, ""); if (nzchar(v)) v else default }
lib_new <- env("NEMBRAL_LIB_NEW", "/work/lib-bench")
lib_deps <- env("NEMBRAL_LIB_DEPS", "/work/lib-main")
lib_peers <- env("NEMBRAL_PEERS", "/work/peers")
exact_file <- env("NEMBRAL_PIMA_EXACT", file.path(dirname(here), "tests", "testthat", "fixtures",
                                                  "pima_exact.rds"))
seeds <- seq_len(as.integer(env("NEMBRAL_BENCH_SEEDS", if (quick) "1" else "2")))
jobs_at_once <- as.integer(env("NEMBRAL_BENCH_JOBS", "8"))
rscript <- file.path(R.home("bin"), "Rscript")
outdir <- file.path(here, "out")
dir.create(outdir, showWarnings = FALSE, recursive = TRUE)
stamp <- format(Sys.time(), "%Y%m%d-%H%M%S")
logfile <- file.path(outdir, sprintf("suite-%s.txt", stamp))
say <- function(...) {
  s <- sprintf(...)
  cat(s, "\n", sep = "")
  cat(s, "\n", sep = "", file = logfile, append = TRUE)
}
has_pkg <- function(lib, pkg) file.exists(file.path(lib, pkg, "DESCRIPTION"))
if (!has_pkg(lib_new, "nembral")) stop("nembral is not installed in NEMBRAL_LIB_NEW = ", lib_new)

# time budget of one run (seconds), pilot start, bounds of the chain length
small <- if (quick) 3 else 8
big <- if (quick) 10 else 60
cases <- list(
  list(name = "pima", title = "MASS::Pima.tr, type ~ 7 standardised covariates, g = 4",
       budget = small, pilot = 500L, min_iter = 2000L, max_iter = 400000L),
  list(name = "pima_exact", title = "MASS::Pima.tr against the exact posterior (fixture prior, g = 2)",
       budget = small, pilot = 500L, min_iter = 2000L, max_iter = 400000L),
  list(name = "birthwt", title = "MASS::birthwt, low ~ age + lwt + race + smoke + ptl + ht + ui + ftv, standardised, g = 4",
       budget = small, pilot = 500L, min_iter = 2000L, max_iter = 400000L),
  list(name = "b2000x100", n = 2000, p = 100, budget = big, pilot = 20L, min_iter = 200L, max_iter = 100000L),
  list(name = "b2000x500", n = 2000, p = 500, budget = big, pilot = 10L, min_iter = 100L, max_iter = 50000L),
  list(name = "b20000x100", n = 20000, p = 100, budget = big, pilot = 10L, min_iter = 100L, max_iter = 50000L),
  list(name = "b20000x500", n = 20000, p = 500, budget = big, pilot = 5L, min_iter = 40L, max_iter = 20000L))
for (i in seq_along(cases)) if (is.null(cases[[i]]$title))
  cases[[i]]$title <- sprintf("synthetic n = %d, p = %d, blocks of 10 correlated 0.6, 5 true effects, block neighbours, g = 4",
                              cases[[i]]$n, cases[[i]]$p)
if ("--cases" %in% args) {
  pick <- strsplit(args[which(args == "--cases") + 1L], ",")[[1]]
  cases <- Filter(function(cs) cs$name %in% pick, cases)
}
have_exact <- file.exists(exact_file)
if (!have_exact) cases <- Filter(function(cs) cs$name != "pima_exact", cases)

run_child <- function(task) {
  libs <- paste(c(lib_new, lib_deps, lib_peers), collapse = ":")
  task$lib <- lib_new
  task$out <- tempfile("suite-out-", fileext = ".rds")
  tf <- tempfile("suite-task-", fileext = ".rds")
  saveRDS(task, tf)
  log <- tempfile("suite-log-", fileext = ".txt")
  system2(rscript, c(shQuote(self), "--child", shQuote(tf)),
          env = c(sprintf("R_LIBS=%s", shQuote(libs)), "R_LIBS_USER=/nonexistent"),
          stdout = log, stderr = log)
  if (!file.exists(task$out))
    return(list(case = task$case$name, seed = task$seed,
                error = paste(c("the child stopped without a result:", tail(readLines(log), 20)),
                              collapse = "\n")))
  r <- readRDS(task$out)
  r$case <- r$case %||% task$case$name
  r$seed <- r$seed %||% task$seed
  r
}

say("# bench_suite.R  %s  (%s run)", format(Sys.time(), "%Y-%m-%d %H:%M:%S"), if (quick) "reduced" else "full")
if (!is.null(note)) say("NOTE: %s", note)
say("machine: %d cores, load average %s; %d child processes at once", parallel::detectCores(),
    paste(scan("/proc/loadavg", what = "", n = 3, quiet = TRUE), collapse = " "), jobs_at_once)
say("nembral: %s (version %s)", lib_new, read.dcf(file.path(lib_new, "nembral", "DESCRIPTION"), "Version")[1])
say("BoomSpikeSlab: %s", if (has_pkg(lib_peers, "BoomSpikeSlab"))
  sprintf("%s (version %s)", lib_peers, read.dcf(file.path(lib_peers, "BoomSpikeSlab", "DESCRIPTION"), "Version")[1])
  else sprintf("NOT PRESENT in %s: its rows are left out", lib_peers))
if (!have_exact) say("exact Pima.tr posterior: NOT PRESENT (%s): the time-to-accuracy case is left out", exact_file)
say("seeds per case: %d; run budget %g s (Pima.tr, birthwt) and %g s (synthetic)", length(seeds), small, big)
say("")

jobs <- list()
for (cs in rev(cases)) for (s in seeds) jobs[[length(jobs) + 1L]] <- list(case = cs, seed = s, budget = cs$budget,
                                                                         exact_file = exact_file)
wall <- elapsed(res <- parallel::mclapply(jobs, run_child, mc.cores = jobs_at_once, mc.preschedule = FALSE))

# ---- tables ----------------------------------------------------------------
fmt <- function(x, d = 1) ifelse(is.na(x), "-", ifelse(is.infinite(x), "Inf", formatC(x, format = "f", digits = d)))

short_chain <- 500
rows <- list()
for (r in res) {
  if (!is.null(r$error)) { say("case %s seed %d failed: %s", r$case, r$seed, r$error); next }
  # the indicators judged: inclusion probability in (0.05, 0.95), averaged over this seed's runs
  pip_all <- rowMeans(sapply(r$runs, `[[`, "pip"))
  mid <- which(pip_all > 0.05 & pip_all < 0.95)
  for (u in r$runs) {
    ind <- u$ess_ind[mid] / u$sec
    acc <- NA_real_; err <- NA_real_
    if (!is.null(r$exact)) {
      p <- as.numeric(r$exact[r$names])
      v <- p * (1 - p)
      rate <- u$ess_ind / u$sec
      tj <- ifelse(v < 0.015^2, 0, 4 * v / (0.03^2 * rate))
      acc <- max(tj)
      err <- max(abs(u$pip - p))
    }
    rows[[length(rows) + 1L]] <- data.frame(
      case = r$case, seed = r$seed, sampler = u$sampler, latent = u$latent,
      visits = u$visits, labels = paste(u$labels, collapse = ","), default_visits = r$default_visits,
      niter = u$niter, sec = u$sec, ms_iter = 1000 * u$sec / u$niter, mean_size = u$mean_size,
      kept = u$niter - u$niter %/% 4,
      ess_size = u$ess_size, essps_size = u$ess_size / u$sec, n_mid = length(mid),
      essps_ind_med = if (length(mid)) median(ind) else NA_real_,
      essps_ind_min = if (length(mid)) min(ind) else NA_real_,
      t_acc = acc, max_err = err, stringsAsFactors = FALSE)
  }
}
tab <- do.call(rbind, rows)
agg <- function(df) {
  keys <- unique(df[, c("case", "sampler", "latent", "visits", "labels", "default_visits")])
  out <- lapply(seq_len(nrow(keys)), function(i) {
    k <- keys[i, ]
    s <- df[df$case == k$case & df$sampler == k$sampler & df$latent == k$latent &
              (is.na(df$visits) & is.na(k$visits) | df$visits %in% k$visits), ]
    med <- function(v) if (all(is.na(v))) NA_real_ else median(v, na.rm = TRUE)
    cbind(k, seeds = nrow(s), niter = med(s$niter), kept = min(s$kept), sec = med(s$sec),
          ms_iter = med(s$ms_iter),
          mean_size = med(s$mean_size), essps_size = med(s$essps_size), n_mid = med(s$n_mid),
          essps_ind_med = med(s$essps_ind_med), essps_ind_min = med(s$essps_ind_min),
          t_acc = med(s$t_acc), max_err = med(s$max_err))
  })
  do.call(rbind, out)
}
A <- if (is.null(tab)) NULL else agg(tab)

say("Columns: medians over the seeds; ESS = posterior::ess_bulk of the trace after burn-in (the first")
say("quarter), per second of the whole call; 'indicators' = the covariates whose inclusion probability,")
say("averaged over this seed's runs, lies in (0.05, 0.95) (an indicator that never moved counts 0).")
say("short = * : fewer than %d draws after burn-in, the effective sample sizes are rough.", short_chain)
say("")
for (cs in cases) {
  a <- A[A$case == cs$name, ]
  if (is.null(a) || !nrow(a)) next
  say("## %s", cs$title)
  df <- data.frame(sampler = ifelse(a$sampler == "nembral", paste("nembral", a$latent), a$sampler),
                   visits = ifelse(is.na(a$visits), "-", sprintf("%d (%s)", a$visits, a$labels)),
                   niter = fmt(a$niter, 0), seconds = fmt(a$sec), `ms/iter` = fmt(a$ms_iter, 3),
                   `mean size` = fmt(a$mean_size, 2), `ESS/s size` = fmt(a$essps_size),
                   `ESS/s indicators median` = fmt(a$essps_ind_med),
                   `ESS/s indicators min` = fmt(a$essps_ind_min),
                   short = ifelse(a$kept < short_chain, "*", ""), check.names = FALSE)
  say("default visits %d; %s indicators judged", a$default_visits[1], fmt(a$n_mid[1], 0))
  if (cs$name == "pima_exact") {
    df$`s to within 0.03` <- fmt(a$t_acc)
    df$`max |PIP - exact| at end` <- fmt(a$max_err, 3)
  }
  md_table(df)
  if (cs$name == "pima_exact") {
    say("s to within 0.03 = max over the 7 indicators of 4 p (1 - p) / (0.03^2 ESS/s), p the exact inclusion")
    say("  probability, i.e. the t at which 2 sqrt(p (1 - p) / (ESS/s t)) = 0.03; an indicator with")
    say("  p (1 - p) < 0.015^2 (glu) is within 0.03 after one effective draw and needs 0 s")
  }
  say("")
}

# ---- summary ---------------------------------------------------------------
if (!is.null(A)) {
  say("## Summary: best nembral configuration of each case against logit.spike (ESS/s of the model size)")
  sm <- lapply(cases, function(cs) {
    a <- A[A$case == cs$name, ]
    nb <- a[a$sampler == "nembral", ]
    if (!nrow(nb)) return(NULL)
    b <- nb[which.max(nb$essps_size), ]
    sp <- a[a$sampler == "logit.spike", ]
    spv <- if (nrow(sp)) sp$essps_size[1] else NA_real_
    data.frame(case = cs$name, `best nembral` = sprintf("%s, visits %d (%s)", b$latent, b$visits, b$labels),
               `its ESS/s` = fmt(b$essps_size), `logit.spike ESS/s` = fmt(spv),
               ratio = fmt(b$essps_size / spv, 2),
               `best nembral ESS/s ind. min` = fmt(b$essps_ind_min), `logit.spike ESS/s ind. min` =
                 fmt(if (nrow(sp)) sp$essps_ind_min[1] else NA),
               short = if (b$kept < short_chain || (nrow(sp) && sp$kept[1] < short_chain)) "*" else "",
               check.names = FALSE)
  })
  md_table(do.call(rbind, sm))
  say("")

  say("## Which latent scheme and visits value wins across the suite")
  say("efficiency of a configuration in a case = its ESS/s of the model size / the best nembral ESS/s of")
  say("that case; geometric mean over the cases (likewise for the median indicator ESS/s); 'best in'")
  say("counts the cases where it is the best by the model size (visits values that coincide in a case")
  say("share its run and its win); efficiencies below 0.01 count as 0.01")
  lab <- c("1", "default/2", "default", "2 x default")
  nbA <- A[A$sampler == "nembral", ]
  win <- list()
  for (lat in c("polya-gamma", "logistic-mixture")) for (l in lab) {
    eff <- c(); best <- 0; effi <- c()
    for (cs in cases) {
      a <- nbA[nbA$case == cs$name, ]
      if (!nrow(a)) next
      hit <- a[a$latent == lat & vapply(strsplit(a$labels, ","), function(v) l %in% v, logical(1)), ]
      if (!nrow(hit)) next
      eff <- c(eff, hit$essps_size[1] / max(a$essps_size))
      effi <- c(effi, hit$essps_ind_med[1] / max(a$essps_ind_med, na.rm = TRUE))
      if (hit$essps_size[1] == max(a$essps_size)) best <- best + 1
    }
    gm <- function(v) { v <- v[is.finite(v)]; if (!length(v)) NA_real_ else exp(mean(log(pmax(v, 0.01)))) }
    win[[length(win) + 1L]] <- data.frame(latent = lat, visits = l, cases = length(eff),
                                          `efficiency (size)` = gm(eff), `efficiency (median indicator)` = gm(effi),
                                          `best in` = best, check.names = FALSE)
  }
  W <- do.call(rbind, win)
  W <- W[order(-W$`efficiency (size)`), ]
  W$`efficiency (size)` <- fmt(W$`efficiency (size)`, 3)
  W$`efficiency (median indicator)` <- fmt(W$`efficiency (median indicator)`, 3)
  md_table(W)
  top <- W[W$`efficiency (size)` == W$`efficiency (size)`[1], ]
  say("winner: latent = \"%s\", visits = %s%s", W$latent[1], W$visits[1],
      if (nrow(top) > 1) sprintf(" (tied with %s: the same runs where the values coincide)",
                                 paste(sprintf("%s/%s", top$latent[-1], top$visits[-1]), collapse = ", ")) else "")
  say("")
}
say("wall time of the suite: %.0f s", wall)
saveRDS(list(note = note, quick = quick, cases = cases, results = res, runs = tab, aggregated = A,
             libs = list(new = lib_new, deps = lib_deps, peers = lib_peers)),
        file.path(outdir, sprintf("suite-%s.rds", stamp)))
say("raw results: %s", file.path(outdir, sprintf("suite-%s.rds", stamp)))
