# The two goals of the work around sampling, before against after, in one
# run:
#
#   Rscript bench/bench_after_sampling.R [--reps 3] LIB_BEFORE LIB_AFTER
#
# 1. the share of the call after the last progress line, Pima
#    (MASS::Pima.tr, type ~ .), niter = 150000, cores = 4: the call in a
#    fresh R process ("cold") and after a short call in that process
#    ("warm");
# 2. the wall time of the default call (four chains on four cores of a
#    machine with more) against the same call with one chain, cold and warm.
# The two libraries take turns, every measurement in a fresh R process,
# `--reps` times; the tables give medians.  The progress lines are read as
# the forked chains write them (processx), so their times are those a
# user sees; the call times are the child's own clock.  Needs processx.
# At most four cores are used.
#
# Last run (3 repetitions, load average 3-4 on 15 cores), the code before
# the native diagnostics against after:
#   share after the last line, niter = 150000   cold 0.235 -> 0.052, warm 0.252 -> 0.060
#     (3.98 -> 0.63 s and 4.47 -> 0.68 s after the last line)
#   four chains against one, the default call   cold 1.24 -> 1.59, warm 1.79 -> 1.25
#     (four chains 1.160 -> 0.749 s cold, 0.918 -> 0.632 s warm; one chain
#     0.937 -> 0.472 s cold, 0.513 -> 0.504 s warm)
# The ratios move with the load of the machine by a few tenths from run to
# run; the times of the four-chain call fell in every run.
here <- local({
  f <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  if (length(f)) dirname(normalizePath(f)) else "bench"
})
source(file.path(here, "bench_data.R"))
cl <- before_after_args(commandArgs(trailingOnly = TRUE), c("--reps" = 3L))
reps <- cl$opts[["--reps"]]
libs <- cl$libs
deps <- Sys.getenv("NEMBRAL_LIB_DEPS", "/work/rlib")

# Runs `calls` (the arguments of each timed call, as code) in one fresh R
# process, after a warm-up call when `warm`; returns per timed call its
# wall time and the time after its last progress line at 100%.
one_run <- function(lib, calls, warm) {
  f <- tempfile(fileext = ".R")
  on.exit(unlink(f))
  writeLines(c(
    sprintf(".libPaths(c('%s', '%s'))", lib, deps),
    "suppressPackageStartupMessages(library(nembral))",
    "data(Pima.tr, package = 'MASS')",
    if (warm) "invisible(suppressWarnings(logisticVS(type ~ ., data = Pima.tr, seed = 9, progress = FALSE)))",
    unlist(lapply(seq_along(calls), function(i) c(
      sprintf("message('START %d'); t0 <- proc.time()[[3]]", i),
      sprintf("fit <- suppressWarnings(logisticVS(type ~ ., data = Pima.tr, seed = %d, %s))", i, calls[[i]]),
      sprintf("message('END %d'); cat('CALL', %d, proc.time()[[3]] - t0, '\\n')", i, i))))), f)
  p <- processx::process$new(file.path(R.home("bin"), "Rscript"), f, stdout = "|", stderr = "|")
  start <- last <- end <- rep(NA_real_, length(calls))
  cur <- 0L
  while (p$is_alive() || p$is_incomplete_error()) {
    p$poll_io(50)
    now <- proc.time()[[3]]
    for (l in p$read_error_lines()) {
      if (grepl("^START ", l)) { cur <- as.integer(sub("START ", "", l)); start[cur] <- now }
      if (cur > 0L && grepl("100%", l, fixed = TRUE)) last[cur] <- now
      if (grepl("^END ", l)) end[cur] <- now
    }
  }
  out <- grep("^CALL ", p$read_all_output_lines(), value = TRUE)
  if (p$get_exit_status() != 0 || length(out) != length(calls)) stop("a measurement failed in ", lib)
  call <- as.numeric(vapply(strsplit(out, " +"), `[`, "", 3L))
  # the share after the last line: from the parent's clock, start to end
  data.frame(call = call, after = end - last, span = end - start)
}

say <- function(...) cat(sprintf(...), "\n", sep = "")
say("## Around sampling: %s (before) against %s (after)", basename(libs[1]), basename(libs[2]))
say("%d repetitions, each measurement in a fresh R process; load average at the start %s", reps,
    paste(round(as.numeric(strsplit(readLines("/proc/loadavg"), " ")[[1]][1:3]), 2), collapse = ", "))

long <- "niter = 150000, cores = 4"
res <- list()
add <- function(lib, case, warm, m) res[[length(res) + 1L]] <<- list(lib = lib, case = case, warm = warm, m = m)
for (r in seq_len(reps)) for (lib in if (r %% 2L) libs else rev(libs)) {
  for (warm in c(FALSE, TRUE)) {
    add(lib, "long", warm, one_run(lib, list(long), warm))
    add(lib, "four", warm, one_run(lib, list("cores = 4"), warm))
    add(lib, "one", warm, one_run(lib, list("chains = 1"), warm))
  }
}
med <- function(lib, case, warm, what)
  stats::median(vapply(Filter(function(x) x$lib == lib && x$case == case && x$warm == warm, res),
                       function(x) x$m[[what]][1L], numeric(1)))
fmt <- function(v, d = 3) formatC(v, format = "f", digits = d)

say("\n### Share of the call after the last progress line (Pima, %s; goal <= 0.10)", long)
t1 <- do.call(rbind, lapply(libs, function(lib) do.call(rbind, lapply(c(FALSE, TRUE), function(w) {
  span <- med(lib, "long", w, "span"); after <- med(lib, "long", w, "after")
  data.frame(library = basename(lib), process = if (w) "warm" else "cold", `call (s)` = fmt(span, 2),
             `after the last line (s)` = fmt(after, 2), share = fmt(after / span), check.names = FALSE)
}))))
cat(md_table(t1), sep = "\n")

say("\n### The default call, four chains against one (Pima, median seconds; goal <= 1.2)")
t2 <- do.call(rbind, lapply(libs, function(lib) do.call(rbind, lapply(c(FALSE, TRUE), function(w) {
  c4 <- med(lib, "four", w, "call"); c1 <- med(lib, "one", w, "call")
  data.frame(library = basename(lib), process = if (w) "warm" else "cold", `4 chains` = fmt(c4),
             `1 chain` = fmt(c1), ratio = fmt(c4 / c1, 2), check.names = FALSE)
}))))
cat(md_table(t2), sep = "\n")
