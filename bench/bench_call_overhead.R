# The fixed cost of a call, before against after, in one run:
#
#   Rscript bench/bench_call_overhead.R [--reps 5] [--long-reps 2] LIB_BEFORE LIB_AFTER
#
# 1. the default call on Pima.tr (`logisticVS(type ~ ., data = MASS::Pima.tr)`,
#    four chains on four cores) against the same call with one chain: wall
#    time of the first call in a fresh R process ("cold": the namespaces the
#    call uses are loaded by it) and of a second call in that process
#    ("warm"), with the parts of the warm four-chain call: before the first
#    chain starts, from then until the last chain ends, and after;
# 2. Pima.tr with niter = 150000, cores = 4: the share of the call after
#    the last progress line (the last line of a chain at 100%);
# 3. the default call (four chains, default neighbourhood, priors and
#    visits, niter = 5000) on the near-duplicate design of
#    bench/bench_swaps.R (part "dup": n = 600, p = 120, four pairs of
#    covariates correlated 0.95 carrying the signal): wall time, the part
#    spent sampling (first chain start to last chain end) and the fixed
#    cost, the rest.
# Every measurement runs in a fresh R process, the two libraries taking
# turns, `--reps` times (`--long-reps` for part 2); the tables give medians
# and the ratios after / before.  The processes time themselves: the
# chains' start and end are stamped by a wrapper around the package's chain
# runner, the progress lines by a message handler, so the parent's clock
# and the children's are the same.  At most four cores are used.
#
# Last run (3 repetitions, 2 of the long run, load average 3-4 on 15 cores),
# the native diagnostics (a radix sort for the ranks, autocovariances by
# direct sums, read in place from the chains' records), the counting sort
# of the sparse draws, the room made in R's heap while the last chains run
# and the chains reaped after the fit, against the code before them: the
# warm default call with four chains 1.041 -> 0.694 s (its part after the
# chains 0.328 -> 0.080 s), with one chain 0.678 -> 0.490 s; four chains
# against one 1.54 -> 1.42 warm, 0.99 -> 1.31 cold (the one-chain call lost
# more: 1.402 -> 0.633 s cold); the share after the last progress line at
# niter = 150000, cores = 4 0.280 -> 0.049 (5.75 -> 0.78 s); the fixed
# cost of the default call on the near-duplicate design 1.186 -> 0.283 s
# warm, 1.690 -> 0.437 s cold.  What is left of four chains against one is
# the sampling itself: four chains at once on a shared machine each take
# longer than one alone (0.572 s from the first start to the last end
# against 0.456 s), about 0.02 s of it the staggered forks.  Four chains
# against one in detail, with the machine's own four against one:
# bench_chains_at_once.R.
here <- local({
  f <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  if (length(f)) dirname(normalizePath(f)) else "bench"
})
source(file.path(here, "bench_data.R"))
cl <- before_after_args(commandArgs(trailingOnly = TRUE), c("--reps" = 5L, "--long-reps" = 2L))
reps <- cl$opts[["--reps"]]
long_reps <- cl$opts[["--long-reps"]]
libs <- cl$libs
deps <- Sys.getenv("NEMBRAL_LIB_DEPS", "/work/rlib")

# each chain's start and end, the call's, and its last progress line at 100%
child_head <- function(lib) stamped_child_head(lib, deps, timed = "timed <- function(expr) { stamp('call_start'); withCallingHandlers(suppressWarnings(expr), message = function(m) if (grepl('100%', conditionMessage(m), fixed = TRUE)) stamp('line100')); stamp('call_end') }")

# the near-duplicate design of bench_data.R, pairs correlated 0.95, n = 600
dup_code <- c(sprintf("source('%s')", file.path(here, "bench_data.R")),
              "d <- dup_data('pairs', 0.95, seed = 101, n = 600); X <- d$X; y <- d$y")

# Runs `body` in a fresh R process with library `lib`; returns the stamps of
# each timed call, one list per call.
run_child <- function(lib, body) {
  f <- tempfile(fileext = ".R")
  err <- tempfile()
  on.exit(unlink(c(f, err)))
  writeLines(c(child_head(lib), body), f)
  status <- system2(file.path(R.home("bin"), "Rscript"), f, stdout = FALSE, stderr = err)
  lines <- readLines(err)
  if (status != 0) stop(paste(c("a measurement failed:", tail(lines, 5)), collapse = "\n"))
  call_stamps(lines)
}

say <- function(...) cat(sprintf(...), "\n", sep = "")
say("## The fixed cost of a call: %s (before) against %s (after)", basename(libs[1]), basename(libs[2]))
say("%d repetitions (%d of the long run), each in a fresh R process; load average at the start %s",
    reps, long_reps, paste(round(as.numeric(strsplit(readLines("/proc/loadavg"), " ")[[1]][1:3]), 2),
                           collapse = ", "))

short <- list(four = "timed(logisticVS(type ~ ., data = Pima.tr, seed = 1)); timed(logisticVS(type ~ ., data = Pima.tr, seed = 2))",
              one = "timed(logisticVS(type ~ ., data = Pima.tr, seed = 1, chains = 1)); timed(logisticVS(type ~ ., data = Pima.tr, seed = 2, chains = 1))",
              dup = c(dup_code, "timed(logisticVS(X, y, seed = 1)); timed(logisticVS(X, y, seed = 2))"))
long <- "timed(logisticVS(type ~ ., data = Pima.tr, seed = 1, niter = 150000, cores = 4))"

res <- list()
for (r in seq_len(reps)) for (k in names(short)) for (lib in if (r %% 2L) libs else rev(libs))
  res[[length(res) + 1L]] <- list(lib = lib, case = k, rep = r, m = run_child(lib, short[[k]]))
for (r in seq_len(long_reps)) for (lib in if (r %% 2L) libs else rev(libs))
  res[[length(res) + 1L]] <- list(lib = lib, case = "long", rep = r, m = run_child(lib, long))

med <- function(lib, case, call, what)
  stats::median(vapply(Filter(function(x) x$lib == lib && x$case == case, res),
                       function(x) x$m[[call]][[what]], numeric(1)))
fmt <- function(v, d = 3) formatC(v, format = "f", digits = d)

say("\n### Pima.tr, the default call: four chains against one (median seconds)")
t1 <- do.call(rbind, lapply(libs, function(lib) {
  c4 <- med(lib, "four", 1, "call"); c1 <- med(lib, "one", 1, "call")
  w4 <- med(lib, "four", 2, "call"); w1 <- med(lib, "one", 2, "call")
  data.frame(library = basename(lib), `4 chains, cold` = fmt(c4), `1 chain, cold` = fmt(c1),
             `ratio, cold` = fmt(c4 / c1, 2), `4 chains, warm` = fmt(w4), `1 chain, warm` = fmt(w1),
             `ratio, warm` = fmt(w4 / w1, 2), check.names = FALSE)
}))
cat(md_table(t1), sep = "\n")

say("\n### Pima.tr, the warm default calls in parts (median seconds)")
parts <- c("before", "sampling", "after", "call")
t2 <- do.call(rbind, lapply(libs, function(lib) do.call(rbind, lapply(c("four", "one"), function(k)
  data.frame(library = basename(lib), chains = if (k == "four") "4" else "1",
             t(stats::setNames(fmt(vapply(parts, function(w) med(lib, k, 2, w), 0)),
                               c("before the chains", "sampling", "after the chains", "call"))),
             check.names = FALSE)))))
cat(md_table(t2), sep = "\n")

say("\n### Pima.tr, niter = 150000, cores = 4: the share of the call after the last progress line")
t3 <- do.call(rbind, lapply(libs, function(lib) {
  call <- med(lib, "long", 1, "call"); after <- med(lib, "long", 1, "after_line")
  data.frame(library = basename(lib), `call (s)` = fmt(call, 2), `after the last line (s)` = fmt(after, 2),
             share = fmt(after / call), check.names = FALSE)
}))
cat(md_table(t3), sep = "\n")

say("\n### Near-duplicate design (n = 600, p = 120), the default call (median seconds)")
t4 <- do.call(rbind, lapply(libs, function(lib) do.call(rbind, lapply(1:2, function(call) {
  v <- vapply(c("call", "sampling", "before", "after"), function(w) med(lib, "dup", call, w), 0)
  data.frame(library = basename(lib), process = c("cold", "warm")[call], wall = fmt(v[["call"]]),
             sampling = fmt(v[["sampling"]]), `before the chains` = fmt(v[["before"]]),
             `after the chains` = fmt(v[["after"]]), `fixed cost` = fmt(v[["call"]] - v[["sampling"]]),
             check.names = FALSE)
}))))
cat(md_table(t4), sep = "\n")

say("\n### After / before (medians)")
rat <- function(case, call, what) med(libs[2], case, call, what) / med(libs[1], case, call, what)
fixed <- function(lib, call) med(lib, "dup", call, "call") - med(lib, "dup", call, "sampling")
t5 <- data.frame(
  measure = c("Pima, 4 chains, cold call", "Pima, 4 chains, warm call", "Pima, 1 chain, warm call",
              "Pima, 4 chains, warm: after the chains", "Pima long: after the last line",
              "dup: warm call", "dup: warm fixed cost"),
  `after / before` = fmt(c(rat("four", 1, "call"), rat("four", 2, "call"), rat("one", 2, "call"),
                           rat("four", 2, "after"), rat("long", 1, "after_line"), rat("dup", 2, "call"),
                           fixed(libs[2], 2) / fixed(libs[1], 2)), 2), check.names = FALSE)
cat(md_table(t5), sep = "\n")
