# The sampler entry: start-up, run loop, trace files and the way a run ends.

small_problem <- function(n = 12, p = 4, seed = 3) {
  set.seed(seed)
  X <- matrix(rnorm(n * p), n, p)
  y <- as.double(runif(n) < plogis(X[, 1]))
  list(X = X, y = y)
}

trace_names <- c("beta.txt", "GAM.txt", "logprobs.txt", "loglik.txt", "numneighs.txt",
                 "selects.txt", "g.txt")

# Parse the single-line files ("v v v ") and the triplet files.
line_values <- function(dir, name) {
  txt <- read_trace(dir, name)
  if (!nzchar(txt)) return(character(0))
  strsplit(sub(" $", "", txt), " ", fixed = TRUE)[[1]]
}
triplets <- function(dir, name) {
  lines <- strsplit(read_trace(dir, name), "\n", fixed = TRUE)[[1]]
  parts <- strsplit(lines, " ", fixed = TRUE)
  list(header = parts[[1]], body = do.call(rbind, c(list(matrix(character(0), 0, 3)), parts[-1])))
}

open_fds <- function() length(list.files("/proc/self/fd"))

test_that("a run without iterations draws p uniforms and n normals and writes headers only", {
  pr <- small_problem(n = 5, p = 3)
  for (niter in c(0L, -4L)) {
    set.seed(11)
    res <- run_sampler(pr$X, pr$y, niter = niter, thin = 2L, g = 3, mu = c(0.2, 0.5, 0.9))
    after <- .Random.seed
    set.seed(11); runif(3); rnorm(5)
    expect_identical(after, .Random.seed)
    dir <- attr(res, "dir")
    expect_setequal(list.files(dir), trace_names)
    K <- as.integer(trunc(niter / 2))  # C division truncates toward zero
    expect_identical(read_trace(dir, "beta.txt"), sprintf("3 %d 0.0000000000e+00\n", K))
    expect_identical(read_trace(dir, "GAM.txt"), sprintf("3 %d 0\n", K))
    for (f in trace_names[3:7]) expect_identical(file.size(file.path(dir, f)), 0, info = f)
    expect_identical(res$g, 3)
    expect_identical(res$mu, c(0.2, 0.5, 0.9))
    expect_identical(res$phi, rep(2, 3))
  }
})

test_that("records come at every thin-th iteration with their sample numbers", {
  pr <- small_problem()
  # mu = 1 keeps covariate 1 in every sample, mu = 0 keeps covariate 4 out
  mu <- c(1, 0.5, 0.5, 0)
  cases <- data.frame(niter = c(10L, 10L, 9L, 3L, 1L), thin = c(1L, 3L, 3L, 5L, 1L))
  for (k in seq_len(nrow(cases))) {
    niter <- cases$niter[k]; thin <- cases$thin[k]
    M <- (niter + thin - 1L) %/% thin
    dir <- attr(run_sampler(pr$X, pr$y, niter = niter, thin = thin, mu = mu), "dir")
    info <- sprintf("niter %d thin %d", niter, thin)
    for (f in c("logprobs.txt", "numneighs.txt", "selects.txt", "g.txt"))
      expect_length(line_values(dir, f), M)
    ll <- strsplit(read_trace(dir, "loglik.txt"), "\n", fixed = TRUE)[[1]]
    expect_length(ll, M)
    expect_true(all(lengths(strsplit(ll, " ", fixed = TRUE)) == nrow(pr$X)), info = info)
    for (f in c("beta.txt", "GAM.txt")) {
      tr <- triplets(dir, f)
      expect_identical(tr$header[1:2], c("4", as.character(niter %/% thin)), info = info)
      expect_identical(as.integer(tr$body[tr$body[, 1] == "1", 2]), seq_len(M), info = info)
      expect_false(any(tr$body[, 1] == "4"), info = info)
    }
  }
})

test_that("every file has exactly its format, separators and line breaks", {
  pr <- small_problem()
  dir <- attr(run_sampler(pr$X, pr$y, niter = 7L, thin = 2L, g = 2.5, mu = c(1, 0.5, 0.5, 0.5)), "dir")
  b <- triplets(dir, "beta.txt"); G <- triplets(dir, "GAM.txt")
  # GAM.txt repeats the (covariate, sample) pairs of beta.txt, in the same order
  expect_identical(G$body[, 1:2], b$body[, 1:2])
  expect_true(all(G$body[, 3] == "1"))
  rebuild <- function(header, rows, fmt) paste0(c(header, sprintf(fmt, as.integer(rows[, 1]),
                                                  as.integer(rows[, 2]), as.numeric(rows[, 3]))),
                                                "\n", collapse = "")
  expect_identical(read_trace(dir, "beta.txt"),
                   rebuild("4 3 0.0000000000e+00", b$body, "%d %d %.10e"))
  expect_identical(read_trace(dir, "GAM.txt"), rebuild("4 3 0", G$body, "%d %d %d"))
  # within a sample the covariates come in ascending order
  for (s in unique(b$body[, 2])) {
    rows <- as.integer(b$body[b$body[, 2] == s, 1])
    expect_identical(rows, sort(rows))
  }
  one_line <- function(f, fmt, parse) {
    v <- parse(line_values(dir, f))
    expect_identical(read_trace(dir, f), paste0(sprintf(fmt, v), " ", collapse = ""), info = f)
  }
  one_line("logprobs.txt", "%.4f", as.numeric)
  one_line("g.txt", "%.4f", as.numeric)
  one_line("numneighs.txt", "%d", as.integer)
  one_line("selects.txt", "%d", as.integer)
  expect_true(all(as.numeric(line_values(dir, "g.txt")) == 2.5))
  expect_true(all(as.integer(line_values(dir, "selects.txt")) %in% 0:3))

  # the log-likelihood record, recomputed from the recorded coefficients
  ll <- strsplit(read_trace(dir, "loglik.txt"), "\n", fixed = TRUE)[[1]]
  for (s in 1:4) {
    beta <- numeric(4)
    rows <- b$body[b$body[, 2] == as.character(s), , drop = FALSE]
    beta[as.integer(rows[, 1])] <- as.numeric(rows[, 3])
    eta <- drop(pr$X %*% beta)
    want <- pr$y * plogis(eta, log.p = TRUE) + (1 - pr$y) * plogis(eta, lower.tail = FALSE, log.p = TRUE)
    expect_identical(ll[s], paste0(sprintf("%.4f ", want), collapse = ""), info = s)
  }
})

test_that("the same seed gives identical files and another seed a different chain", {
  pr <- small_problem()
  files <- function(seed) {
    set.seed(seed)
    dir <- attr(run_sampler(pr$X, pr$y, niter = 25L, thin = 2L), "dir")
    vapply(trace_names, function(f) read_trace(dir, f), "")
  }
  a <- files(5); b <- files(5); c <- files(6)
  expect_identical(a, b)
  expect_false(identical(a, c))
})

test_that("bad sizes are refused before anything is drawn or written", {
  pr <- small_problem()
  cases <- list(list(thin = 0L, msg = "'thin' must be at least 1"),
                list(thin = -2L, msg = "'thin' must be at least 1"),
                list(n = 0L, msg = "'n' must be at least 1"),
                list(p = 0L, msg = "'p' must be at least 1"))
  for (cs in cases) {
    a <- sampler_args(pr$X, pr$y, niter = 5L)
    for (nm in setdiff(names(cs), "msg")) a[[nm]] <- cs[[nm]]
    dir <- tempfile(); dir.create(dir)
    old <- setwd(dir)
    set.seed(2); before <- .Random.seed
    expect_error(do.call(.C, c(list("logisticVS"), a, list(PACKAGE = "nembral"))), cs$msg, fixed = TRUE)
    expect_identical(.Random.seed, before)
    setwd(old)
    expect_length(list.files(dir), 0)
  }
})

test_that("a trace file that cannot be opened is named, and nothing stays open", {
  pr <- small_problem()
  dir <- tempfile(); dir.create(dir)
  dir.create(file.path(dir, "loglik.txt"))  # a directory cannot be opened for writing
  fds <- open_fds()
  set.seed(4)
  expect_error(run_sampler(pr$X, pr$y, niter = 5L, dir = dir), "cannot open trace file 'loglik.txt'",
               fixed = TRUE)
  expect_identical(open_fds(), fds)
  # the start-up draws happened and the generator state was saved
  after <- .Random.seed
  set.seed(4); runif(4); rnorm(12)
  expect_identical(after, .Random.seed)
  # the files opened before it were closed with their headers
  expect_identical(read_trace(dir, "GAM.txt"), "4 5 0\n")
})

test_that("a failed write ends the run with an error naming the file", {
  skip_if_not(file.exists("/dev/full"))
  pr <- small_problem()
  dir <- tempfile(); dir.create(dir)
  file.symlink("/dev/full", file.path(dir, "selects.txt"))
  fds <- open_fds()
  expect_error(run_sampler(pr$X, pr$y, niter = 5L, dir = dir), "trace file 'selects.txt'", fixed = TRUE)
  expect_identical(open_fds(), fds)
  # the other files were closed with their records in them
  expect_length(line_values(dir, "logprobs.txt"), 5)
})

test_that("an interrupt closes the files with every record and saves the generator", {
  skip_if_not_installed("processx")
  skip_on_os("windows")
  pr <- small_problem(n = 30, p = 5)
  dir <- tempfile("nembral-int-"); dir.create(dir)
  saveRDS(sampler_args(pr$X, pr$y, niter = 2000000000L, thin = 200L), file.path(dir, "args.rds"))
  script <- file.path(dir, "run.R")
  writeLines(c(
    "library(nembral)",
    sprintf("setwd('%s')", dir),
    "a <- readRDS('args.rds')",
    "set.seed(9); start <- .Random.seed",
    "out <- tryCatch(do.call(.C, c(list('logisticVS'), a, list(PACKAGE = 'nembral'))),",
    "                interrupt = function(e) 'interrupted')",
    "moved <- !identical(start, .Random.seed)",
    "writeLines(c(if (identical(out, 'interrupted')) 'interrupted' else 'finished',",
    "             if (moved) 'saved' else 'not saved'), 'status')"
  ), script)
  proc <- processx::process$new(file.path(R.home("bin"), "Rscript"), script,
                                env = c("current", R_LIBS = paste(.libPaths(), collapse = ":")))
  on.exit(proc$kill(), add = TRUE)
  waited <- 0
  while (!file.exists(file.path(dir, "g.txt")) && waited < 60) { Sys.sleep(0.1); waited <- waited + 0.1 }
  Sys.sleep(1.5)
  proc$interrupt()
  proc$wait(30000)
  expect_identical(readLines(file.path(dir, "status")), c("interrupted", "saved"))
  M <- length(line_values(dir, "logprobs.txt"))
  expect_gt(M, 0)
  ll <- strsplit(read_trace(dir, "loglik.txt"), "\n", fixed = TRUE)[[1]]
  expect_length(ll, M)
  expect_match(read_trace(dir, "loglik.txt"), "\n$")
  expect_length(line_values(dir, "g.txt"), M)
})

test_that("the log-likelihood record stays finite for perfectly predicted observations", {
  # A prior held at beta = 1 on a covariate ranging over +-1000: eta_i reaches
  # +-1000, where the plain formula gives 0 * log(0) = NaN on both sides.
  x <- seq(-1000, 1000, length.out = 20)
  y <- as.double(x > 0)
  set.seed(8)
  dir <- attr(run_sampler(cbind(x), y, b0 = 1, P0 = 1e8, g = 1, mu = 1, niter = 3L), "dir")
  beta <- as.numeric(read.table(file.path(dir, "beta.txt"), skip = 1)$V3)
  ll <- strsplit(read_trace(dir, "loglik.txt"), "\n", fixed = TRUE)[[1]]
  expect_length(ll, 3)
  for (s in 1:3) {
    eta <- x * beta[s]
    literal <- y * log(1 / (1 + exp(-eta))) + (1 - y) * log(1 - 1 / (1 + exp(-eta)))
    expect_true(any(is.nan(literal)))
    stable <- y * plogis(eta, log.p = TRUE) + (1 - y) * plogis(eta, lower.tail = FALSE, log.p = TRUE)
    expect_identical(ll[s], paste0(sprintf("%.4f ", stable), collapse = ""))
    expect_false(grepl("nan|inf", ll[s], ignore.case = TRUE))
  }
})

test_that("an error inside the run closes the files with every record and saves the generator", {
  # Covariate 2 overflows every cross-product it enters, so the first
  # iteration that proposes it stops the run in the factorisation.
  set.seed(30)
  n <- 20
  X <- cbind(rnorm(n), rnorm(n)); X[3, 2] <- 1e300
  y <- rep(0:1, n / 2)
  dir <- tempfile(); dir.create(dir)
  fds <- open_fds()
  for (seed in 1:20) {  # a seed whose first iteration visits covariate 1
    set.seed(seed); runif(2); rnorm(n)
    if (runif(1) < 0.5) break  # the draw that picks the visited covariate
  }
  set.seed(seed)
  start <- .Random.seed
  err <- tryCatch(run_sampler(X, y, mu = c(1, 1e-9), niter = 50L, dir = dir),
                  error = conditionMessage)
  expect_match(err, "^Error in Lapack function dpotrf")
  expect_identical(open_fds(), fds)
  after <- .Random.seed
  set.seed(seed); runif(2); rnorm(n)
  expect_false(identical(after, start))
  expect_false(identical(after, .Random.seed))
  M <- length(line_values(dir, "logprobs.txt"))
  expect_gte(M, 1)
  expect_lt(M, 50)
  ll <- strsplit(read_trace(dir, "loglik.txt"), "\n", fixed = TRUE)[[1]]
  expect_length(ll, M)
  for (f in c("numneighs.txt", "selects.txt", "g.txt")) expect_length(line_values(dir, f), M)
  expect_true(all(line_values(dir, "selects.txt") == "0"))
})
