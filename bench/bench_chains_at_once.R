# Four chains against one, before against after, in one run:
#
#   Rscript bench/bench_chains_at_once.R [--reps 7] LIB_BEFORE LIB_AFTER
#
# 1. The default call on Pima.tr (`logisticVS(type ~ ., data = MASS::Pima.tr)`,
#    four chains on four cores) against the same call with `chains = 1`:
#    wall time of the first call in a fresh R process ("cold": the
#    namespaces the call uses are loaded by it; the ratio pairs the two
#    processes of a repetition) and of the calls after it ("warm": the
#    process then makes one- and four-chain calls in turn, three of each,
#    and the ratio is each four-chain call over the one-chain call next to
#    it), with progress shown (the default) and with `progress = FALSE`.
# 2. The warm calls in parts: before the first chain starts, the start of
#    the last chain after the first (the forks), the chains themselves (the
#    median and the slowest), the sampling span (first start to last end)
#    and what follows it.
# 3. The machine: the same work with no fork of the package's.  (a) the
#    chains of the four-chain call against the chain of the one-chain call
#    next to it;
#    (b) four R processes of their own, each making a warm one-chain call at
#    the same instant, against one such process alone; (c) a compiled loop
#    of the kind of arithmetic a chain does (a random stream through exp,
#    log and sqrt, about 0.3 s), four copies at once against one alone.
#    Each as the slowest of the four and their mean, over the one alone.
# Every measurement runs in fresh processes, the two libraries taking turns
# and the machine's measurements between them, `--reps` times; the tables
# give medians.  The processes time themselves: the chains' start and end
# are stamped by a wrapper around the package's chain runner.  At most four
# cores are used at a time.
#
# Last run (7 repetitions; load average 1.3 at the start, 6.7 at the end,
# other benchmarks running on the 15 cores), the first chain run in the
# calling process and the future framework left unloaded without a plan,
# against the code before them: four chains against one 1.37 -> 1.28 warm
# and 1.31 -> 1.16 cold with progress shown, 1.37 -> 1.32 warm and 1.38 ->
# 1.24 cold with progress = FALSE; the last chain starts 0.022 -> 0.015 s
# after the first, the part after the chains 0.046 -> 0.037 s.  A second
# and a third run on the code with the Metropolis moves (load average 3-6)
# gave 1.38 -> 1.28 and 1.41 -> 1.35 warm, 1.42 -> 1.33 and 1.48 -> 1.28
# cold.  What is left: four of the same compute-bound work at once run
# slower here than one alone, whatever does them -- the slowest of four
# over one alone was 1.10 - 1.14 for the forked chains, 1.05 - 1.16 for
# one-chain calls in four R processes of their own and 1.04 - 1.08 for the
# compiled loop in the first two runs, 1.21 - 1.23, 1.36 and 1.29 in the
# third (a chain's CPU time is its wall time: the processor, not the
# scheduler); a fork of the R process (223 MB written, 150 MB of it the
# Matrix namespace) takes 6.5 - 9.4 ms, as long as that of a C process of
# that size, and three pass before the last chain starts (two after the
# first); and the diagnostics and the fit of four chains' draws take about
# 0.02 s more than one chain's.  A fourth run (5 repetitions, load average
# 0.4 - 1.3), main before this change against main with it and the
# Metropolis moves: 1.45 -> 1.30 warm and 1.42 -> 1.23 cold with progress
# shown, 1.40 -> 1.26 warm and 1.40 -> 1.15 cold with progress = FALSE; the
# slowest of the forked chains over one alone 1.17, the compiled loop 1.10.
here <- local({
  f <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  if (length(f)) dirname(normalizePath(f)) else "bench"
})
source(file.path(here, "bench_data.R"))
cl <- before_after_args(commandArgs(trailingOnly = TRUE), c("--reps" = 7L))
reps <- cl$opts[["--reps"]]
libs <- cl$libs
deps <- Sys.getenv("NEMBRAL_LIB_DEPS", "/work/rlib")
say <- function(...) cat(sprintf(...), "\n", sep = "")

child_head <- function(lib) stamped_child_head(lib, deps)

# Runs `body` in `n` fresh R processes at once with library `lib`; the
# stamps of each timed call of each process.
run_children <- function(lib, body, n = 1L) {
  f <- tempfile(fileext = ".R")
  err <- vapply(seq_len(n), function(i) tempfile(), "")
  on.exit(unlink(c(f, err)))
  writeLines(c(child_head(lib), body), f)
  rscript <- shQuote(file.path(R.home("bin"), "Rscript"))
  cmd <- paste(c(sprintf("%s %s 2> %s &", rscript, shQuote(f), shQuote(err)), "wait"), collapse = " ")
  system2("sh", c("-c", shQuote(cmd)), stdout = FALSE)
  lapply(err, function(e) {
    lines <- readLines(e)
    if (!any(grepl("^@@ call_end", lines)))
      stop(paste(c("a measurement failed:", tail(lines, 5)), collapse = "\n"))
    call_stamps(lines)
  })
}

# The compiled loop: the seconds of each of `n` copies run at once.
loop_bin <- local({
  src <- tempfile(fileext = ".c")
  bin <- tempfile()
  writeLines(c(
    "#include <math.h>", "#include <stdint.h>", "#include <stdio.h>", "#include <stdlib.h>",
    "#include <time.h>",
    "static double now(void) { struct timespec t; clock_gettime(CLOCK_MONOTONIC, &t); return t.tv_sec + 1e-9 * t.tv_nsec; }",
    "int main(int argc, char **argv) {",
    "  long n = atol(argv[1]); uint64_t x = 88172645463325252ULL; double s = 0, t0 = now();",
    "  for (long i = 0; i < n; i++) {",
    "    x ^= x << 13; x ^= x >> 7; x ^= x << 17;",
    "    double u = (double)(x >> 11) * 0x1p-53 + 0x1p-54;",
    "    s += log1p(exp(-3.0 * u)) + sqrt(-log(u));",
    "  }",
    "  printf(\"@@ loop %.6f %g\\n\", now() - t0, s); return 0;", "}"), src)
  cc <- system2(file.path(R.home("bin"), "R"), c("CMD", "config", "CC"), stdout = TRUE)
  if (system(paste(cc, "-O2 -o", shQuote(bin), shQuote(src), "-lm")) != 0) stop("cannot compile the loop")
  bin
})
run_loops <- function(n, iters) {
  cmd <- paste(c(rep(sprintf("%s %.0f &", shQuote(loop_bin), iters), n), "wait"), collapse = " ")
  out <- system2("sh", c("-c", shQuote(cmd)), stdout = TRUE)
  as.numeric(vapply(strsplit(grep("^@@ loop", out, value = TRUE), " "), `[`, "", 3))
}
# fork() of a C process holding `mb` megabytes written: milliseconds of
# each of three forks, as the calling process forks the chains
fork_bin <- local({
  src <- tempfile(fileext = ".c")
  bin <- tempfile()
  writeLines(c(
    "#include <stdio.h>", "#include <stdlib.h>", "#include <string.h>", "#include <time.h>",
    "#include <unistd.h>", "#include <sys/wait.h>",
    "static double now(void) { struct timespec t; clock_gettime(CLOCK_MONOTONIC, &t); return t.tv_sec + 1e-9 * t.tv_nsec; }",
    "int main(int argc, char **argv) {",
    "  size_t sz = (size_t)atol(argv[1]) << 20; char *a = malloc(sz); memset(a, 1, sz);",
    "  pid_t kids[3];",
    "  for (int k = 0; k < 3; k++) {",
    "    double t0 = now(); kids[k] = fork(); if (kids[k] == 0) { sleep(1); _exit(a[k] == 1 ? 0 : 1); }",
    "    printf(\"@@ fork %.4f\\n\", 1e3 * (now() - t0));",
    "  }",
    "  for (int k = 0; k < 3; k++) waitpid(kids[k], NULL, 0);",
    "  return 0;", "}"), src)
  cc <- system2(file.path(R.home("bin"), "R"), c("CMD", "config", "CC"), stdout = TRUE)
  if (system(paste(cc, "-O2 -o", shQuote(bin), shQuote(src))) != 0) stop("cannot compile the fork test")
  bin
})
run_forks <- function(mb) {
  out <- system2(fork_bin, format(mb), stdout = TRUE)
  as.numeric(vapply(strsplit(grep("^@@ fork", out, value = TRUE), " "), `[`, "", 3))
}
# the resident size of an R process after a default call
rss_mb <- local({
  f <- tempfile(fileext = ".R")
  writeLines(c(child_head(libs[2]), "invisible(suppressMessages(logisticVS(type ~ ., data = Pima.tr, seed = 1)))",
               "cat(sprintf('@@ rss %.0f\\n', as.numeric(gsub('[^0-9]', '', grep('^VmRSS', readLines('/proc/self/status'), value = TRUE))) / 1024))"), f)
  out <- system2(file.path(R.home("bin"), "Rscript"), f, stdout = TRUE, stderr = FALSE)
  unlink(f)
  as.numeric(sub("^@@ rss ", "", grep("^@@ rss", out, value = TRUE)))
})
iters <- local({
  t <- run_loops(1, 2e6)
  2e6 * 0.3 / t
})

call_of <- function(chains, progress) sprintf(
  "timed(logisticVS(type ~ ., data = Pima.tr, seed = %%d%s%s))",
  if (chains == 1) ", chains = 1" else "", if (progress) "" else ", progress = FALSE")
# a process: a cold call with `first` chains, then warm calls with one and
# four chains taking turns, `pairs` of them
pairs <- 3L
session <- function(first, progress) {
  warm <- rep(if (first == 4) c(1, 4) else c(4, 1), pairs)
  vapply(seq_len(1L + 2L * pairs), function(s) sprintf(call_of(c(first, warm)[s], progress), s), "")
}
chains_of <- function(first) c(first, rep(if (first == 4) c(1, 4) else c(4, 1), pairs))
cases <- expand.grid(first = c(4, 1), progress = c(TRUE, FALSE))
# four processes of their own: a warm-up call, then the timed one at an
# instant given to all four
apart <- function(at) c(sprintf(call_of(1, TRUE), 1L),
                        sprintf("while (Sys.time() < %.3f) Sys.sleep(0.002)", at),
                        sprintf(call_of(1, TRUE), 2L))

say("## Four chains against one: %s (before) against %s (after)", basename(libs[1]), basename(libs[2]))
load_avg <- function() paste(round(as.numeric(strsplit(readLines("/proc/loadavg"), " ")[[1]][1:3]), 2),
                             collapse = ", ")
say("%d repetitions, each in fresh R processes; load average at the start %s", reps, load_avg())

res <- list()
machine <- list()
for (r in seq_len(reps)) {
  for (i in seq_len(nrow(cases))) for (lib in if (r %% 2L) libs else rev(libs)) {
    cs <- cases[i, ]
    m <- run_children(lib, session(cs$first, cs$progress))[[1]]
    res[[length(res) + 1L]] <- list(lib = lib, first = cs$first, progress = cs$progress, rep = r,
                                    m = m, chains = chains_of(cs$first))
  }
  # the machine
  at <- function() as.numeric(Sys.time()) + 4
  four <- run_children(libs[2], apart(at()), 4L)
  alone <- run_children(libs[2], apart(at()), 1L)
  chain <- function(p) p[[2]][["chain"]]
  l4 <- run_loops(4, iters)
  l1 <- run_loops(1, iters)
  machine[[r]] <- c(proc_slowest = max(vapply(four, chain, 0)) / chain(alone[[1]]),
                    proc_mean = mean(vapply(four, chain, 0)) / chain(alone[[1]]),
                    loop_slowest = max(l4) / l1, loop_mean = mean(l4) / l1,
                    fork = stats::median(run_forks(rss_mb)))
}
say("load average at the end %s", load_avg())

runs_of <- function(lib, progress = TRUE) Filter(function(x) x$lib == lib && x$progress == progress, res)
# the cold calls with `chains` chains
cold <- function(lib, chains, progress = TRUE, what = "call")
  stats::median(vapply(Filter(function(x) x$first == chains, runs_of(lib, progress)),
                       function(x) x$m[[1]][[what]], 0))
# the warm calls with `chains` chains
warm <- function(lib, chains, progress = TRUE, what = "call")
  stats::median(unlist(lapply(runs_of(lib, progress), function(x)
    vapply(x$m[-1][x$chains[-1] == chains], function(m) m[[what]], 0))))
# four chains over one: cold, the calls of the processes of one repetition;
# warm, each four-chain call over the one-chain call next to it in its process
cold_ratio <- function(lib, progress = TRUE) stats::median(vapply(seq_len(reps), function(r) {
  x <- Filter(function(x) x$rep == r, runs_of(lib, progress))
  f <- Filter(function(x) x$first == 4, x)[[1]]
  o <- Filter(function(x) x$first == 1, x)[[1]]
  f$m[[1]][["call"]] / o$m[[1]][["call"]]
}, 0))
warm_ratio <- function(lib, progress = TRUE, four = "call", one = "call")
  stats::median(unlist(lapply(runs_of(lib, progress), function(x) {
    w <- x$m[-1]
    ch <- x$chains[-1]
    vapply(seq_len(pairs), function(j) {
      pair <- w[2L * j - 1:0]
      c4 <- pair[[which(ch[2L * j - 1:0] == 4)]]
      c1 <- pair[[which(ch[2L * j - 1:0] == 1)]]
      c4[[four]] / c1[[one]]
    }, 0)
  })))
fmt <- function(v, d = 3) formatC(v, format = "f", digits = d)

say("\n### Pima.tr, the default call: four chains against one (medians; seconds and ratios)")
t1 <- do.call(rbind, lapply(libs, function(lib) do.call(rbind, lapply(c(TRUE, FALSE), function(pr)
  data.frame(library = basename(lib), progress = if (pr) "shown" else "FALSE",
             `4 chains, cold` = fmt(cold(lib, 4, pr)), `1 chain, cold` = fmt(cold(lib, 1, pr)),
             `ratio, cold` = fmt(cold_ratio(lib, pr), 2),
             `4 chains, warm` = fmt(warm(lib, 4, pr)), `1 chain, warm` = fmt(warm(lib, 1, pr)),
             `ratio, warm` = fmt(warm_ratio(lib, pr), 2), check.names = FALSE)))))
cat(md_table(t1), sep = "\n")

say("\n### The warm calls in parts, progress shown (median seconds)")
parts <- c(before = "before the chains", stagger = "last start after the first",
           chain = "a chain (median)", slowest = "slowest chain", sampling = "sampling span",
           after = "after the chains", call = "call")
t2 <- do.call(rbind, lapply(libs, function(lib) do.call(rbind, lapply(c(4, 1), function(k)
  data.frame(library = basename(lib), chains = as.character(k),
             t(stats::setNames(fmt(vapply(names(parts), function(w) warm(lib, k, TRUE, w), 0)), parts)),
             check.names = FALSE)))))
cat(md_table(t2), sep = "\n")

say("\n### The machine: four at once against one alone (medians of the ratios)")
mm <- do.call(rbind, machine)
t3 <- data.frame(
  work = c(sprintf("chains of the default call, forked (%s)", basename(libs[1])),
           sprintf("chains of the default call, forked (%s)", basename(libs[2])),
           "one-chain calls in four R processes of their own",
           "compiled loop of exp, log and sqrt (four processes)"),
  `slowest / alone` = fmt(c(warm_ratio(libs[1], TRUE, "slowest", "chain"),
                            warm_ratio(libs[2], TRUE, "slowest", "chain"),
                            stats::median(mm[, "proc_slowest"]), stats::median(mm[, "loop_slowest"])), 2),
  `mean / alone` = fmt(c(warm_ratio(libs[1], TRUE, "chain", "chain"),
                         warm_ratio(libs[2], TRUE, "chain", "chain"),
                         stats::median(mm[, "proc_mean"]), stats::median(mm[, "loop_mean"])), 2),
  check.names = FALSE)
cat(md_table(t3), sep = "\n")
say("\nfork() of a C process of %.0f MB (an R process's size after the default call): %.1f ms each (median)",
    rss_mb, stats::median(mm[, "fork"]))

say("\n### After / before (medians)")
rat <- function(f, chains, what = "call") f(libs[2], chains, TRUE, what) / f(libs[1], chains, TRUE, what)
t4 <- data.frame(
  measure = c("4 chains, cold call", "4 chains, warm call", "1 chain, warm call",
              "4 chains, warm: before the chains", "4 chains, warm: last start after the first",
              "4 chains, warm: after the chains", "4 chains against 1, warm"),
  `after / before` = fmt(c(rat(cold, 4), rat(warm, 4), rat(warm, 1), rat(warm, 4, "before"),
                           rat(warm, 4, "stagger"), rat(warm, 4, "after"),
                           warm_ratio(libs[2]) / warm_ratio(libs[1])), 2), check.names = FALSE)
cat(md_table(t4), sep = "\n")
