test_that("a fit reports the posterior package's diagnostics of what is uncertain", {
  # 45 kept draws per chain: an odd number, whose split chains leave the
  # middle draw out
  fit <- r_fit(niter = 60, chains = 2, cores = 1, seed = 9)
  d <- fit$diagnostics
  mid <- fit$names[-1][fit$inclusion[-1] > 0.05 & fit$inclusion[-1] < 0.95]
  expect_gt(length(mid), 0)
  expect_identical(d$quantity, c("logprob", "size", as.vector(rbind(sprintf("beta[%s]", mid),
                                                                     sprintf("gamma[%s]", mid)))))
  # every quantity, from the fit's own matrices, against posterior's functions
  k <- fit$keep
  by_chain <- function(v) cbind(v[k & fit$chain == 1], v[k & fit$chain == 2])
  G <- as.matrix(fit$GAM)
  B <- as.matrix(fit$beta) * G
  values <- c(list(fit$logprob, fit$size),
              unlist(lapply(mid, function(v) list(B[, v], G[, v])), recursive = FALSE))
  for (r in seq_along(values)) {
    m <- by_chain(values[[r]])
    expect_identical(d$rhat[r], posterior::rhat(m), info = d$quantity[r])
    expect_identical(d$ess_bulk[r], posterior::ess_bulk(m), info = d$quantity[r])
    expect_identical(d$ess_tail[r], posterior::ess_tail(m), info = d$quantity[r])
  }
  mc <- attr(d, "mcse")
  vary <- fit$inclusion > 0 & fit$inclusion < 1
  expect_identical(unname(mc[vary]),
                   unname(vapply(which(vary), function(j) posterior::mcse_mean(by_chain(G[, j])), 0)))
  expect_identical(unname(mc[!vary]), rep(0, sum(!vary)))
  expect_identical(mc[["(Intercept)"]], 0)
  # read back from the fit (the fit's own were read from the chains' draws),
  # and shared among forked processes, and announced: the same diagnostics
  expect_identical(nembral:::chain_diagnostics(fit), d)
  skip_on_os("windows")
  said <- capture_messages(shared <- nembral:::chain_diagnostics(fit, cores = 2, progress = TRUE,
                                                                 min_work = 0))
  expect_match(said[1], sprintf("convergence diagnostics of %d quantities and %d inclusion probabilities on 2 cores",
                                nrow(d), sum(fit$inclusion > 0 & fit$inclusion < 1)))
  expect_match(said[2], "^ [0-9]+s")
  expect_identical(shared, d)
  expect_silent(nembral:::chain_diagnostics(fit, cores = 2, progress = TRUE))
})

test_that("the shared rank normalisation gives posterior's numbers on every kind of draws", {
  set.seed(3)
  n <- 41
  cases <- list(
    continuous = matrix(rnorm(4 * n), n, 4),
    ties = matrix(rpois(4 * n, 2), n, 4),
    indicators = matrix(rbinom(3 * n, 1, 0.3), n, 3),
    zeros_and_values = matrix(ifelse(runif(2 * n) < 0.6, 0, rnorm(2 * n)), n, 2),
    signed_zeros = matrix(c(-0, 0, 1, -1)[sample(4, 2 * n, TRUE)], n, 2),
    infinite = matrix(c(-Inf, rnorm(2 * n - 2), Inf), n, 2),
    one_chain = matrix(cumsum(rnorm(n)), n, 1),
    four_draws = matrix(c(1, 2, 2, 3, 5, 1, 4, 4), 4, 2))
  for (nm in names(cases)) {
    m <- cases[[nm]]
    v <- as.vector(m)
    expect_identical(nembral:::average_ranks(v), rank(v), info = nm)
    half <- nrow(m) %/% 2
    split <- cbind(m[seq_len(half), , drop = FALSE], m[nrow(m) - half + seq_len(half), , drop = FALSE])
    expect_identical(nembral:::z_scale_split(m), unclass(posterior::z_scale(split)), info = nm)
    got <- nembral:::quantity_stats(m)
    want <- suppressWarnings(c(rhat = posterior::rhat(m), ess_bulk = posterior::ess_bulk(m),
                               ess_tail = posterior::ess_tail(m)))
    expect_identical(got, want, info = nm)
  }
  # too few draws or all the same: no diagnostics
  na <- c(rhat = NA_real_, ess_bulk = NA_real_, ess_tail = NA_real_)
  expect_identical(nembral:::quantity_stats(matrix(1:6, 3, 2)), na)
  expect_identical(nembral:::quantity_stats(matrix(2, 10, 2)), na)
  expect_identical(nembral:::quantity_stats(NULL), na)
})

test_that("the draws matrices are assembled as sparseMatrix() assembles the triplets", {
  # records of two chains, a column at most once per record, in any order
  # (as when `include` moves columns), empty records among them
  runs <- list(list(index = c(0L, 3L, 1L, 2L, 3L, 0L), coef = c(0.5, -1, 2, 0.25, 3, -0.5),
                    size = c(3L, 0L, 2L, 1L)),
               list(index = c(2L, 4L, 0L), coef = c(1.5, -2, 0.75), size = c(0L, 2L, 1L)))
  sizes <- unlist(lapply(runs, `[[`, "size"))
  nm <- c("(Intercept)", "a", "b", "c", "d")
  got <- nembral:::sparse_draws(runs, sizes, 5L, nm)
  want <- Matrix::sparseMatrix(i = rep(seq_along(sizes), sizes),
                               j = unlist(lapply(runs, `[[`, "index")) + 1L,
                               x = unlist(lapply(runs, `[[`, "coef")), dims = c(7L, 5L),
                               dimnames = list(NULL, nm))
  expect_identical(got, want)
})

test_that("forked diagnostics report a failed task and leave no process behind", {
  skip_on_os("windows")
  fit <- r_fit(niter = 60, chains = 2, cores = 1, seed = 9)
  src <- nembral:::fit_source(fit)
  bad <- src
  bad$draws <- function(what, j = NULL) if (identical(what, "gamma")) stop("no indicator draws") else src$draws(what, j)
  for (cores in 1:2) {
    diag <- nembral:::start_diagnostics(bad, cores = cores, min_work = 0)
    expect_error(diag$collect(), "the convergence diagnostics failed: .*no indicator draws",
                 info = cores)
    diag$stop()
  }
  # stopped before they are collected (the caller failed meanwhile): the
  # processes are ended and collected
  skip_if_not_installed("ps")
  me <- Sys.getpid()
  slow <- src
  slow$draws <- function(what, j = NULL) {
    if (Sys.getpid() != me) Sys.sleep(30)
    src$draws(what, j)
  }
  before <- length(ps::ps_children(ps::ps_handle()))
  diag <- nembral:::start_diagnostics(slow, cores = 2, min_work = 0)
  expect_equal(length(ps::ps_children(ps::ps_handle())), before + 2)
  t0 <- Sys.time()
  diag$stop()
  expect_lt(as.numeric(difftime(Sys.time(), t0, units = "secs")), 10)
  expect_equal(length(ps::ps_children(ps::ps_handle())), before)
})

test_that("print and summary warn about chains that have not converged, and only then", {
  short <- r_fit(niter = 40, chains = 2, cores = 1, seed = 9)
  expect_warning(capture.output(print(short)), "not converged.*R-hat above 1.01 for.*size")
  expect_warning(capture.output(print(summary(short))), "not converged")
  data(Pima.tr, package = "MASS")
  X <- scale(as.matrix(Pima.tr[, 1:7]))
  long <- logisticVS(X, Pima.tr$type, niter = 2500, chains = 4, cores = 2, seed = 3,
                     progress = FALSE)
  expect_null(convergence_problems(long))
  expect_silent(capture.output(print(long), print(summary(long))))
})
