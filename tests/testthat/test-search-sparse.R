# The engine on a compressed-column design (a dgCMatrix that reaches
# native_config()): the products are gathered over each column's entries,
# in the lanes and spans of the dense kernel, and the linear predictor adds
# the entries only -- so a design given densely and as a dgCMatrix gives the
# same draws, bit for bit, through every move, prior and latent scheme.

# logisticVS() with the design turned into a dgCMatrix where it reaches
# native_config() (the R checks before it work on the dense matrix); the
# class native_config() passed on is kept in `seen`.  `form`: the sparse
# class given to native_config() (which makes any of them a dgCMatrix).
compressed_fit <- function(..., form = "CsparseMatrix") {
  ns <- asNamespace("nembral")
  real <- ns$native_config
  seen <- NULL
  put <- function(f) {
    unlockBinding("native_config", ns)
    assign("native_config", f, envir = ns)
    lockBinding("native_config", ns)
  }
  put(function(x, ...) {
    cfg <- real(methods::as(x, form), ...)
    seen <<- class(cfg$X)
    cfg
  })
  on.exit(put(real))
  fit <- logisticVS(...)
  attr(fit, "seen") <- seen
  fit
}

# birthwt: age, lwt, three race dummies (two kept), smoke, ptl, ht, ui, ftv,
# most of them 0/1 columns with many zeros.
birthwt_design <- function() {
  d <- MASS::birthwt
  d$race <- factor(d$race)
  X <- stats::model.matrix(~ age + lwt + race + smoke + ptl + ht + ui + ftv, data = d)[, -1]
  X[, "lwt"] <- X[, "lwt"] / 100
  X[, "age"] <- X[, "age"] / 10
  list(X = X, y = d$low)
}

draw_fields <- c("beta", "GAM", "logprob", "g", "pi", "size", "visited", "final", "inclusion",
                 "loglik", "pointwise")

test_that("a design as a dgCMatrix gives the dense design's draws, bit for bit", {
  skip_if_not_installed("MASS")
  bw <- birthwt_design()
  n <- nrow(bw$X)
  set.seed(5)
  off <- stats::rnorm(n, sd = 0.3)
  counts <- stats::rbinom(n, 4, 0.3)
  cases <- list(
    list(),
    list(latent = "logistic-mixture"),
    list(moves = "flips"),
    list(threads = 3L),
    list(latent = "logistic-mixture", threads = 2L),
    list(offset = off),
    list(y = counts, trials = rep(4, n)),
    list(control = nembral_control(jumps = 1)),
    list(coef_prior = normal(precision = 2)),
    list(coef_prior = g_prior(hyper = "hyper-g")),
    list(include = "smoke"),
    list(intercept = FALSE),
    list(control = nembral:::engine_control(exact_tries = TRUE)),
    list(model_prior = hierarchical()),
    list(groups = c(1, 2, 3, 3, 4, 5, 6, 7, 8), start = "empty"),
    list(form = "TsparseMatrix")
  )
  for (k in seq_along(cases)) {
    args <- utils::modifyList(list(x = bw$X, y = bw$y, niter = 150, chains = 1, seed = 11 + k,
                                   progress = FALSE, loglik = TRUE), cases[[k]])
    dense <- do.call(logisticVS, args[names(args) != "form"])
    sparse <- do.call(compressed_fit, args)
    info <- paste("case", k, deparse(names(cases[[k]])))
    expect_identical(attr(sparse, "seen"), structure("dgCMatrix", package = "Matrix"), info = info)
    for (f in draw_fields) expect_identical(sparse[[f]], dense[[f]], info = paste(info, f))
  }
})

test_that("the compressed design's chain follows the exact posterior (Pima.tr)", {
  skip_if_not_installed("MASS")
  ex <- readRDS(test_path("fixtures", "pima_exact.rds"))
  pd <- pima_design(ex)
  colnames(pd$Z) <- names(ex$center)
  fit <- compressed_fit(pd$Z, pd$y, neighbours = matrix(1, 7, 7), model_prior = bernoulli(prob = 0.5),
                        coef_prior = normal(precision = 1, intercept_precision = 1, g = ex$g),
                        niter = 5000, burnin = 500, chains = 4, cores = 2, seed = 3,
                        progress = FALSE)
  est <- fit$inclusion[names(ex$center)]
  se <- sqrt(fit$inclusion_mcse[names(ex$center)]^2 + ex$incl_se^2)
  expect_true(all(abs(est - ex$incl) < 4.5 * se),
              info = paste(sprintf("%s %.3f/%.3f (se %.4f)", names(est), est, ex$incl, se),
                           collapse = " "))
})

test_that("the front end reads a dgCMatrix in place and refuses a malformed one", {
  # an empty column, rows on both sides of the kernels' span of 65 536 rows,
  # and passes long enough to be shared by two threads (the candidates of a
  # visit, the intercept's dense column among them), dense and compressed
  # alike
  set.seed(8)
  n <- 70000L
  X <- matrix(0, n, 4)
  X[sample.int(n, 20000), 1] <- 1
  X[c(sample.int(65536, 40), 65536 + sample.int(n - 65536, 40)), 2] <- stats::rnorm(80)
  X[sample.int(n, 5000), 4] <- stats::rnorm(5000)
  y <- as.double(stats::runif(n) < stats::plogis(-1 + X[, 1] + X[, 4]))
  S <- methods::as(X, "CsparseMatrix")
  nb <- matrix(1, 4, 4)
  for (latent in c("polya-gamma", "logistic-mixture")) {
    run <- function(x) {
      set.seed(4)
      cfg <- front_end_cfg(X, y, nb = nb, niter = 4L, latent = latent, intercept = TRUE,
                           p = 5L, b0 = rep(0, 5), mu = rep(0.5, 5), phi = rep(2, 5),
                           m_mu = rep(0.5, 5), tau_mu = rep(2, 5),
                           nb_colptr = c(0L, 0L, 4L, 8L, 12L, 16L), nb_rowidx = rep(1:4, 4),
                           prior = "diagonal", P0 = rep(1, 5), threads = 2L)
      cfg$X <- x
      ptr <- .Call(nembral:::C_nembral_chain_new, cfg)
      on.exit(.Call(nembral:::C_nembral_chain_close, ptr))
      while (.Call(nembral:::C_nembral_chain_run, ptr, 10) < cfg$niter) NULL
      .Call(nembral:::C_nembral_chain_result, ptr)
    }
    expect_identical(run(S), run(as.double(X)), info = latent)
  }

  bad <- function(f) { s <- S; f(s) }
  cfg <- front_end_cfg(X, y, nb = nb)
  cases <- list(
    list(S[1:10, ], "cfg$X must be 70000 by 4, got 10 by 4"),
    list(methods::as(S, "TsparseMatrix"), "cfg$X must be a double matrix or a dgCMatrix"),
    list(bad(function(s) { s@i[2:1] <- s@i[1:2]; s }), "ascending within column 1"),
    list(bad(function(s) { s@i[1] <- n; s }), "cfg$X@i must hold rows 0 .. 69999"),
    list(bad(function(s) { s@p[5] <- s@p[5] - 1L; s }), "cfg$X@p must run from 0 to the"),
    list(bad(function(s) { s@x[3] <- NaN; s }), "cfg$X@x must be finite (column 1)")
  )
  for (cs in cases) {
    cfg$X <- cs[[1]]
    expect_error(.Call(nembral:::C_nembral_chain_new, cfg), cs[[2]], fixed = TRUE)
  }
})
