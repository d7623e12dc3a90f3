# reliability.R -- the cases of tools/reliability.sh: awkward but legal
# inputs to the .C entry, the R front end's .Call entries and the exported
# routines, each of which must end (an R error with a message is an ending;
# a crash or a hang is not) without a memory error or a leak.
#
#   Rscript tools/reliability.R list                 one "case entry" pair a line
#   Rscript tools/reliability.R build-shim OUT       the test shim, as OUT/shim.so
#   R -f tools/reliability.R --args run CASE ENTRY OUT
#                                  runs one case (under valgrind, by the shell
#                                  script) and writes OUT/CASE.ENTRY.status:
#                                  "ok ..." or "error: <message>"
#
# ENTRY is C (.C("logisticVS", ...)), front_end (nembral_chain_new / _run /
# _result / _close with a settings list built by hand, as the tests do),
# exported (the building blocks through the test shim) or reader
# (read_traces() on awkward directories).  The package is the
# one installed first on R_LIBS.
args <- commandArgs(trailingOnly = TRUE)
script_file <- local({  # this file, as Rscript (--file=) or R -f names it
  all <- commandArgs(FALSE)
  f <- sub("^--file=", "", grep("^--file=", all, value = TRUE))
  if (!length(f)) f <- all[which(all == "-f") + 1L]
  f[1]
})
root <- normalizePath(file.path(dirname(script_file), ".."))
test_path <- function(...) file.path(root, "tests", "testthat", ...)
source(test_path("helper-native.R"))      # sampler_args, native_shim
source(test_path("helper-front-end.R"))   # front_end_cfg

# ---- the problems --------------------------------------------------------

problem <- function(n = 12, p = 3, seed = 1) {
  set.seed(seed)
  X <- matrix(rnorm(n * p), n, p)
  list(X = X, y = as.double(runif(n) < plogis(X[, 1])), nb = diag(p))
}

# Each case: a problem (X, y, nb), settings shared by both entries (g, mu,
# niter, thin, flagPi, flagMuPhi, gMode), `dense` for the ordinary prior
# with P0 = I (else the g-prior), `fe` settings for the front end only and
# the entries it runs through.
both <- c("C", "front_end")
case <- function(pr = problem(), ..., dense = FALSE, fe = list(), entries = both)
  list(pr = pr, common = list(...), dense = dense, fe = fe, entries = entries)
with_nb <- function(pr, nb) { pr$nb <- nb; pr }
with_X <- function(pr, X) { pr$X <- X; pr }
with_y <- function(pr, y) { pr$y <- y; pr }

cases <- local({
  pr <- problem()
  sep <- problem(n = 16, p = 2)
  sep$y <- as.double(sep$X[, 1] > 0)                 # perfectly separated by covariate 1
  col <- problem(n = 15, p = 3)
  col$X[, 3] <- 2 * col$X[, 1]                        # collinear columns
  wide <- problem(n = 3, p = 6)                       # D > n once all are in
  asym <- diag(3); asym[2, 1] <- asym[3, 1] <- asym[1, 3] <- 1
  list(
    n_one = case(problem(n = 1, p = 2)),
    p_one = case(problem(p = 1)),
    all_in = case(mu = rep(1, 3)),
    none_in = case(mu = rep(0, 3)),
    mu_zero_and_one = case(mu = c(0, 1, 0.5), flagPi = 1L),
    nb_empty = case(with_nb(pr, matrix(0, 3, 3))),
    nb_full = case(with_nb(pr, matrix(1, 3, 3))),
    nb_asymmetric = case(with_nb(pr, asym)),
    thin_above_niter = case(niter = 5L, thin = 10L),
    no_iterations = case(niter = 0L),
    gmode_0 = case(gMode = 0L, flagPi = 1L, flagMuPhi = 1L),
    gmode_1 = case(gMode = 1L, flagPi = 1L, flagMuPhi = 1L),
    gmode_2 = case(gMode = 2L, flagPi = 1L, flagMuPhi = 1L),
    g_tiny = case(g = 1e-300),
    g_huge = case(g = 1e300),
    g_tiny_dense = case(g = 1e-300, dense = TRUE),
    g_huge_dense = case(g = 1e300, dense = TRUE, gMode = 2L),
    separated = case(sep, mu = c(1, 0.5), niter = 30L),
    X_times_1e200 = case(with_X(pr, pr$X * 1e200)),
    collinear = case(col, mu = rep(1, 3)),
    collinear_dense = case(col, mu = rep(1, 3), dense = TRUE),
    D_above_n = case(wide, mu = rep(1, 6)),
    D_above_n_full_nb = case(with_nb(wide, matrix(1, 6, 6)), mu = rep(1, 6)),
    y_all_zero = case(with_y(pr, rep(0, 12))),
    # the front end's own options
    fe_polya_gamma = case(fe = list(latent = "polya-gamma"), entries = "front_end"),
    fe_shared_pi = case(fe = list(shared_pi = TRUE, a_pi = 1, b_pi = 1, first_candidate = 1L),
                        entries = "front_end"),
    fe_offset_start = case(fe = list(offset = seq(-1, 1, length.out = 12), start = c(1L, 0L, 1L)),
                           entries = "front_end"),
    fe_null_information = case(fe = list(prior = "null_information"), entries = "front_end"),
    fe_diagonal = case(fe = list(prior = "diagonal", P0 = c(1e-300, 1, 1e300)), entries = "front_end"),
    fe_visits_burnin = case(fe = list(visits = 5L, burnin = 3L, keep_loglik = TRUE),
                            entries = "front_end"),
    fe_compat = case(fe = list(compat = TRUE), entries = "front_end"),
    fe_trace_files = case(thin = 3L, fe = list(dir = "<new>"), entries = "front_end"),
    fe_dir_taken = case(fe = list(dir = "<taken>"), entries = "front_end"),
    fe_dir_missing = case(fe = list(dir = "<missing>"), entries = "front_end"),
    fe_bad_settings = case(fe = list(nb_rowidx = c(0L, 1L, 7L)), entries = "front_end"),
    fe_left_open = case(fe = list(dir = "<new>", leave_open = TRUE), entries = "front_end"),
    fe_after_close = case(fe = list(dir = "<new>", after = "close"), entries = "front_end"),
    fe_after_error = case(with_X(pr, pr$X * 1e200), fe = list(after = "error"),
                          entries = "front_end"),
    # runs that end abnormally, and inputs at the edge of the bounds
    X_times_1e_minus200 = case(with_X(pr, pr$X * 1e-200)),
    fe_offset_huge = case(fe = list(offset = c(1e300, rep(0, 11)), latent = "logistic-mixture"),
                          entries = "front_end"),
    fe_offset_huge_pg = case(fe = list(offset = c(1e300, rep(0, 11))), entries = "front_end"),
    fe_visits_many = case(niter = 2L, fe = list(visits = 200000L), entries = "front_end"),
    fe_interrupt_visits = case(niter = 2L, fe = list(visits = 1000000000L, after = "interrupt"),
                               entries = "front_end"),
    fe_dir_removed = case(niter = 400L, fe = list(dir = "<new>", after = "remove"),
                          entries = "front_end"),
    fe_disk_full = case(niter = 1000000L, fe = list(dir = "<full>"), entries = "front_end"),
    reader_awkward = case(entries = "reader"),
    # the building blocks
    sizes_below_one = case(entries = "exported"),
    undecidable_series = case(entries = "exported"),
    cold_latent_sweep = case(entries = "exported"))
})

# ---- the entries ---------------------------------------------------------

run_C <- function(cs, out) {
  pr <- cs$pr
  p <- ncol(pr$X)
  a <- do.call(sampler_args, c(list(pr$X, pr$y, neighbours = pr$nb,
                                    P0 = if (cs$dense) diag(p) else matrix(0, p, p)),
                               cs$common))
  dir <- tempfile("rel-C-"); dir.create(dir)
  old <- setwd(dir); on.exit(setwd(old))
  set.seed(7)
  res <- do.call(.C, c(list("logisticVS"), a, list(PACKAGE = "nembral")))
  sprintf("ok g = %g, %d bytes of trace", res$g, sum(file.size(list.files(dir, full.names = TRUE))))
}

run_front_end <- function(cs, out) {
  pr <- cs$pr
  fe <- cs$fe
  leave_open <- isTRUE(fe$leave_open); fe$leave_open <- NULL
  after <- fe$after; fe$after <- NULL
  if (identical(fe$dir, "<new>") || identical(fe$dir, "<taken>")) {
    d <- tempfile("rel-fe-"); dir.create(d)
    if (identical(fe$dir, "<taken>")) writeLines("taken", file.path(d, "loglik.txt"))
    fe$dir <- d
  } else if (identical(fe$dir, "<missing>")) {
    fe$dir <- file.path(tempfile("rel-fe-"), "not-there")
  } else if (identical(fe$dir, "<full>")) {
    # a 64 KiB file system, where one may be mounted
    d <- tempfile("rel-full-"); dir.create(d)
    if (system2("mount", c("-t", "tmpfs", "-o", "size=64k", "tmpfs", d), stdout = FALSE,
                stderr = FALSE) != 0)
      return("ok skipped: no small file system can be mounted here")
    on.exit(system2("umount", d), add = TRUE)
    fe$dir <- d
  }
  if (cs$dense && is.null(fe$prior)) { fe$prior <- "dense"; fe$P0 <- as.double(diag(ncol(pr$X))) }
  cfg <- do.call(front_end_cfg, c(list(pr$X, pr$y, nb = pr$nb), cs$common))
  for (nm in names(fe)) cfg[nm] <- list(fe[[nm]])
  set.seed(7)
  ptr <- .Call(nembral:::C_nembral_chain_new, cfg)
  if (!leave_open) on.exit(.Call(nembral:::C_nembral_chain_close, ptr), add = TRUE, after = FALSE)
  said <- function(expr) tryCatch({ expr; "accepted" },
                                  error = function(e) gsub("\n", " ", conditionMessage(e)))
  if (identical(after, "error")) {
    # a failed run, then the same chain asked to go on
    first <- said(.Call(nembral:::C_nembral_chain_run, ptr, 10))
    again <- said(.Call(nembral:::C_nembral_chain_run, ptr, 10))
    return(sprintf("error: %s; then: %s", first, again))
  }
  if (identical(after, "interrupt")) {
    # an interrupt from another process in the middle of the visits
    me <- Sys.getpid()
    job <- parallel::mcparallel({ Sys.sleep(5); tools::pskill(me, tools::SIGINT) })
    got <- tryCatch({ .Call(nembral:::C_nembral_chain_run, ptr, 1e4); "not interrupted" },
                    interrupt = function(e) "interrupted")
    parallel::mccollect(job)
    return(sprintf("ok %s; then: %s", got, said(.Call(nembral:::C_nembral_chain_run, ptr, 1))))
  }
  if (identical(after, "remove")) {
    # the directory goes between two slices
    .Call(nembral:::C_nembral_chain_run, ptr, 0)
    unlink(cfg$dir, recursive = TRUE)
    repeat if (.Call(nembral:::C_nembral_chain_run, ptr, 0.5) >= cfg$niter) break
    res <- .Call(nembral:::C_nembral_chain_result, ptr)
    return(sprintf("ok files intact: %s", res$files_intact))
  }
  if (identical(after, "close")) {
    .Call(nembral:::C_nembral_chain_run, ptr, 10)
    .Call(nembral:::C_nembral_chain_close, ptr)
    .Call(nembral:::C_nembral_chain_close, ptr)
    return(sprintf("ok closed twice; then run: %s; result: %s",
                   said(.Call(nembral:::C_nembral_chain_run, ptr, 10)),
                   said(.Call(nembral:::C_nembral_chain_result, ptr))))
  }
  repeat {
    done <- .Call(nembral:::C_nembral_chain_run, ptr, 0.5)
    if (done >= cfg$niter) break
  }
  res <- .Call(nembral:::C_nembral_chain_result, ptr)
  # leave_open: the finaliser closes the chain when R exits
  sprintf("ok %d iterations, %d records", res$iterations, length(res$size))
}

# read_traces() on what is not a trace file, and on files cut in the
# middle of a record: every one refused or read, none hanging.
run_reader <- function(out) {
  d <- tempfile("rel-reader-")
  fit <- suppressWarnings(nembral::logisticVS(problem()$X, problem()$y, niter = 50, chains = 1,
                                              dir = d, seed = 1, progress = FALSE))
  f <- function(name) file.path(d, name)
  said <- function(expr) tryCatch({ suppressWarnings(expr); "read" }, error = function(e) "refused")
  res <- character(0)
  cat("-0.12", file = f("g.txt"), append = TRUE)          # a value cut off
  res <- c(res, said(nembral::read_traces(d, 12, 4)))
  cat("1 51 ", file = f("GAM.txt"), append = TRUE)        # a line cut off
  res <- c(res, said(nembral::read_traces(d, 12, 4)))
  unlink(f("selects.txt")); system2("mkfifo", f("selects.txt"))
  res <- c(res, said(nembral::read_traces(d, 12, 4)))
  unlink(f("selects.txt")); dir.create(f("selects.txt"))
  res <- c(res, said(nembral::read_traces(d, 12, 4)))
  unlink(f("selects.txt"), recursive = TRUE)
  writeBin(as.raw(c(0x31, 0x00, 0x20)), f("selects.txt"))
  res <- c(res, said(nembral::read_traces(d, 12, 4)))
  unlink(d, recursive = TRUE)
  sprintf("ok %s", paste(res, collapse = " "))
}

run_exported <- function(name, out) {
  dll <- dyn.load(file.path(out, "shim.so"))
  nb <- function(fn, ...) .Call(getNativeSymbolInfo(fn, dll), ...)
  set.seed(7)
  if (name == "sizes_below_one") {
    calls <- list(list("Vgam_Bgam_update", 2L, 0L), list("Pgam_update", 2L, 0L),
                  list("Pgam_update", 0L, -1L), list("betaGAM_update", 0L, 3L),
                  list("betaGAM_update", 3L, -2L), list("LAMz_update", 3L, 0L),
                  list("LAMz_update", 0L, 3L), list("g_update_IG", -1L, 0L),
                  list("g_update_hyperg", -1L, 0L), list("dmvnorm", 0L, 0L),
                  list("matrixInverse", -2L, 0L), list("matrixRow", -1L, 3L),
                  list("Pi_update", 0L, 0L), list("mu_phi_update", -1L, 0L))
    said <- vapply(calls, function(cl) tryCatch({ do.call(nb, c("t_size_case", cl)); "no-op" },
                                                error = function(e) "refused"), "")
    return(sprintf("ok %d refused, %d no-ops", sum(said == "refused"), sum(said == "no-op")))
  }
  if (name == "undecidable_series") {
    r <- c(nb("t_local", "L", rep(0.5, 3), c(1e3, 1e6, 1e300), 1),
           nb("t_local", "R", rep(0.5, 3), c(1e-300, 1e-10, 0.5), 1))
    return(sprintf("ok decisions %s", paste(r, collapse = "")))
  }
  if (name == "cold_latent_sweep") {
    # ten million rejected tries, then the sweep's error
    nb("t_LAMz_update", matrix(c(0.5, -1, 2), 3), c(1, 0, 1), 0.4, 1L, 1e-300)
    return("ok")
  }
  stop("no such exported case: ", name)
}

# ---- command line --------------------------------------------------------

cmd <- if (length(args)) args[1] else "list"
if (cmd == "list") {
  for (nm in names(cases)) for (e in cases[[nm]]$entries) cat(nm, " ", e, "\n", sep = "")
} else if (cmd == "build-shim") {
  out <- args[2]
  suppressMessages(library(nembral))
  file.copy(native_shim()[["path"]], file.path(out, "shim.so"), overwrite = TRUE)
} else if (cmd == "run") {
  name <- args[2]; entry <- args[3]; out <- args[4]
  suppressMessages(library(nembral))
  cs <- cases[[name]]
  status <- tryCatch(
    switch(entry, C = run_C(cs, out), front_end = run_front_end(cs, out),
           exported = run_exported(name, out), reader = run_reader(out)),
    error = function(e) paste("error:", gsub("\n", " ", conditionMessage(e))))
  writeLines(status, file.path(out, paste0(name, ".", entry, ".status")))
  invisible(gc())
}
