# Runs whose length is a time or a convergence target: the chains stop
# together, the fit says why, and the draws are those of a run of that many
# iterations.

# Near-duplicate covariates that single-site flips move between slowly,
# among many observations: far from converged within a second.
hard_problem <- function() {
  old <- if (exists(".Random.seed", globalenv())) get(".Random.seed", globalenv())
  on.exit(if (is.null(old)) rm(".Random.seed", envir = globalenv()) else
    assign(".Random.seed", old, envir = globalenv()), add = TRUE)
  set.seed(2)
  n <- 3000
  z <- rnorm(n)
  X <- cbind(z + rnorm(n, sd = 0.02), z + rnorm(n, sd = 0.02), matrix(rnorm(n * 18), n))
  list(X = X, y = rbinom(n, 1, plogis(z)))
}

test_that("a run of a given time stops by itself, its chains at one count, with the draws of that count", {
  d <- r_problem(n = 60)
  # in this process, one chain after the other; and in forked processes,
  # with more chains than processes
  for (cs in list(list(chains = 2, cores = 1, thin = 1), list(chains = 3, cores = 2, thin = 3))) {
    info <- sprintf("%d chains on %d cores", cs$chains, cs$cores)
    fit <- logisticVS(d$X, d$y, niter = "1 s", chains = cs$chains, cores = cs$cores, seed = 4,
                      thin = cs$thin, progress = FALSE)
    b <- fit$settings$budget
    expect_identical(b$stopped, "time", info = info)
    expect_true(b$met, info = info)
    expect_identical(fit$settings$niter, b$iterations, info = info)
    expect_identical(fit$settings$burnin, 1000L, info = info)
    expect_gt(b$iterations, 1000L)
    # every chain ran the same iterations
    expect_identical(tabulate(fit$chain), rep((b$iterations - 1L) %/% as.integer(cs$thin) + 1L, cs$chains),
                     info = info)
    expect_match(paste(capture.output(print(fit)), collapse = "\n"),
                 sprintf("run length 1s: stopped at the time after %d iterations", b$iterations),
                 fixed = TRUE)
    fixed <- logisticVS(d$X, d$y, niter = b$iterations, burnin = 1000, chains = cs$chains,
                        cores = cs$cores, seed = 4, thin = cs$thin, progress = FALSE)
    for (f in c("logprob", "g", "pi", "visited", "size", "final", "pointwise", "flip_rates",
                "singular", "inclusion", "diagnostics"))
      expect_identical(fit[[f]], fixed[[f]], info = paste(info, f))
    expect_identical(fit$GAM, fixed$GAM, info = info)
    expect_identical(fit$beta, fixed$beta, info = info)
    expect_null(fixed$settings$budget)
  }
})

test_that("a time cap on a count of iterations stops at whichever comes first", {
  d <- r_problem(n = 60)
  fit <- logisticVS(d$X, d$y, niter = 300, max_time = "1 min", chains = 2, cores = 2, seed = 5,
                    progress = FALSE)
  expect_identical(fit$settings$budget$stopped, "iterations")
  expect_identical(fit$settings$niter, 300L)
  expect_identical(fit$settings$burnin, 75L)
  plain <- logisticVS(d$X, d$y, niter = 300, chains = 2, cores = 2, seed = 5, progress = FALSE)
  expect_identical(fit$logprob, plain$logprob)
  expect_identical(fit$GAM, plain$GAM)
})

test_that("until = \"converged\" stops early on an easy design and at the cap on a hard one", {
  d <- r_problem(n = 200, q = 5)
  easy <- logisticVS(d$X, d$y, until = "converged", chains = 2, cores = 2, seed = 6,
                     progress = FALSE)
  b <- easy$settings$budget
  expect_identical(b$stopped, "converged")
  expect_true(b$met)
  expect_identical(b$time, 600)
  expect_lt(b$seconds, 60)
  expect_lte(b$rhat, 1.01)
  expect_gte(b$ess_bulk, 400)
  # the last check saw the fit's kept draws: its worst values are those of
  # the fit's own diagnostics of the quantities it watches
  watched <- function(fit) {
    dg <- fit$diagnostics
    dg[dg$quantity == "size" | startsWith(dg$quantity, "gamma["), ]
  }
  dg <- watched(easy)
  expect_equal(b$rhat, max(dg$rhat, na.rm = TRUE), tolerance = 1e-12)
  expect_equal(b$ess_bulk, min(dg$ess_bulk, na.rm = TRUE), tolerance = 1e-12)
  # (the fit's own warnings may name the log-probability or a coefficient,
  # which the stopping rule does not watch)
  expect_match(paste(suppressWarnings(capture.output(summary(easy))), collapse = " "),
               "run length until converged, within 10m00s: target met after", fixed = TRUE)

  h <- hard_problem()
  hard <- suppressWarnings(logisticVS(h$X, h$y, until = "converged", max_time = "1 s",
                                      burnin = 100, moves = "flips", chains = 2, cores = 2,
                                      seed = 1, progress = FALSE))
  b <- hard$settings$budget
  expect_identical(b$stopped, "time")
  expect_false(b$met)
  expect_gt(b$rhat, 1.01)
  dg <- watched(hard)
  expect_equal(b$rhat, max(dg$rhat, na.rm = TRUE), tolerance = 1e-12)
  expect_equal(b$ess_bulk, min(dg$ess_bulk, na.rm = TRUE), tolerance = 1e-12)
  expect_identical(tabulate(hard$chain), rep(b$iterations, 2L))
  out <- capture.output(expect_warning(print(hard), "have not converged"))
  expect_match(paste(out, collapse = " "), "target not met, stopped at the time cap\\s+after")
})

test_that("the burn-in is run whole, past the time if need be", {
  d <- r_problem(n = 60)
  fit <- logisticVS(d$X, d$y, niter = "0.01 s", burnin = 3000, chains = 1, seed = 2,
                    progress = FALSE)
  b <- fit$settings$budget
  expect_gte(b$iterations, 3004L)
  expect_gte(sum(fit$keep), 4L)
  expect_false(b$met)
  expect_match(paste(suppressWarnings(capture.output(print(fit))), collapse = " "),
               "run length 0.01s: 300[0-9] iterations in [0-9.]+s, past the time")
})

test_that("a run of a given time keeps trace files that read back as its draws", {
  d <- r_problem()
  dir <- tempfile("nembral-budget-")
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  fit <- logisticVS(d$X, d$y, niter = "0.5 s", burnin = 100, chains = 2, cores = 2, seed = 3,
                    dir = dir, progress = FALSE)
  tr <- read_traces(file.path(dir, "chain2"), n = 40, p = 6)
  expect_identical(length(tr$logprob), fit$settings$niter)
  expect_equal(tr$logprob, fit$logprob[fit$chain == 2], tolerance = 1e-4)
  expect_identical(unname(as.matrix(tr$GAM)), unname(as.matrix(fit$GAM[fit$chain == 2, ])))
})

test_that("bad budgets are refused before anything runs", {
  d <- r_problem()
  cases <- list(
    list(args = list(niter = "5 parsecs"), msg = "`niter` must be a number of iterations or a time such as \"90 s\""),
    list(args = list(niter = "-1 min"), msg = "`niter` must be a number of iterations or a time"),
    list(args = list(niter = "0 s"), msg = "`niter` must be a positive time"),
    list(args = list(until = "converged", max_time = "30"), msg = "`max_time` is \"30\", a time without its unit: give a time with one (\"30 s\", \"30 min\")"),
    list(args = list(niter = c("1 s", "2 s")), msg = "`niter` must be a number of iterations or a time"),
    list(args = list(until = "forever"), msg = "`until` must be \"converged\""),
    list(args = list(until = NA_character_), msg = "`until` must be \"converged\""),
    list(args = list(niter = "5 min", until = "converged"), msg = "with `until` the time the chains may take is `max_time`"),
    list(args = list(niter = "5 min", max_time = "1 min"), msg = "`max_time` is not taken where `niter` is a time"),
    list(args = list(max_time = 30), msg = "`max_time` must be a time such as"),
    list(args = list(until = "converged", max_time = "soon"), msg = "`max_time` must be a time such as"),
    list(args = list(until = "converged", niter = 2.5), msg = "`niter` must be a whole number"),
    list(args = list(until = "converged", burnin = 2e9), msg = "`burnin` must be smaller than the most iterations of a run"),
    list(args = list(until = "converged", niter = 500, burnin = 600), msg = "`burnin` must be smaller than `niter` (500)"),
    list(args = list(niter = "1 min", cluster = structure(list(), class = "cluster")),
         msg = "`cluster` is not taken by a run whose length is decided as it goes (1m00s)"))
  for (cs in cases)
    expect_error(do.call(logisticVS, c(list(d$X, d$y, progress = FALSE, chains = 1), cs$args)),
                 cs$msg, fixed = TRUE, info = paste(names(cs$args), collapse = ","))
  # under a future plan the chains of a budget would not stop together
  if (requireNamespace("future", quietly = TRUE) && requireNamespace("future.apply", quietly = TRUE)) {
    old <- future::plan(future::multicore, workers = 2)
    on.exit(future::plan(old), add = TRUE)
    expect_error(logisticVS(d$X, d$y, niter = "1 s", chains = 2, progress = FALSE),
                 "runs its chains in this process and forked ones, not in futures", fixed = TRUE)
    future::plan(old)
  }
  # a time as a difftime, and the units of a string
  expect_identical(nembral:::parse_duration(as.difftime(2, units = "mins"), "niter"), 120)
  units <- c("90 s" = 90, "1.5 min" = 90, "2h" = 7200, "1 day" = 86400, "3 SECONDS" = 3, "1e1 sec" = 10)
  for (u in names(units)) expect_identical(nembral:::parse_duration(u, "niter"), units[[u]], info = u)
})

test_that("a run of a given time ends at once on an interrupt or a killed chain, leaving no process behind", {
  skip_on_os("windows")
  skip_if_not_installed("processx")
  skip_if_not_installed("ps")
  # chains and cores (all chains here, or each in a process of its own, or
  # shared among fewer), and what ends the run
  cases <- list(
    list(chains = 2, cores = 1, end = "interrupt"),
    list(chains = 2, cores = 2, end = "interrupt"),
    list(chains = 3, cores = 2, end = "interrupt"),
    list(chains = 2, cores = 2, end = "kill"))
  for (cs in cases) {
    info <- sprintf("%d chains on %d cores, %s", cs$chains, cs$cores, cs$end)
    d <- tempfile("nembral-budget-end-")
    child <- r_child(niter = "10 min", chains = cs$chains, cores = cs$cores, dir = d)
    pid <- child$process$get_pid()
    dirs <- file.path(d, paste0("chain", seq_len(cs$chains)))
    expect_true(wait_until(function() all(file.size(file.path(dirs, "logprobs.txt")) > 0)),
                info = info)
    kids <- ps::ps_children(ps::ps_handle(pid))
    expect_length(kids, if (cs$cores == 1) 0 else cs$cores)
    if (cs$end == "interrupt") ps::ps_interrupt(ps::ps_handle(pid)) else ps::ps_kill(kids[[1]])
    res <- child_result(child)
    if (cs$end == "interrupt") {
      expect_identical(res$status, "interrupted", info = info)
    } else {
      expect_identical(res$status, "error", info = info)
      expect_match(res$message, "^chain [12] produced no result \\(its process ended early\\)$")
    }
    expect_identical(res$children, 0L, info = info)
    expect_false(any(vapply(kids, ps::ps_is_running, logical(1))), info = info)
    # every chain's files hold whole records (a killed chain's last write
    # may be cut short: the reader sets that part aside, saying so)
    cut <- function(w)
      if (cs$end == "kill" && grepl("end in the middle of a record", conditionMessage(w)))
        invokeRestart("muffleWarning")
    for (dd in dirs)
      expect_gt(length(withCallingHandlers(read_traces(dd, n = 40, p = 6), warning = cut)$logprob), 0)
    unlink(d, recursive = TRUE)
  }
})
