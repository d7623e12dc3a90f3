# The update phase: its order, its switches and where the values go,
# checked against a replay composed from the exported building blocks.

schedule_problem <- function(n = 40, p = 6) {
  set.seed(21)
  X <- matrix(rnorm(n * p), n, p)
  y <- as.double(runif(n) < plogis(1.2 * X[, 1] - X[, 2]))
  nbh <- matrix(rbinom(p * p, 1, 0.4), p); diag(nbh) <- 1L
  list(X = X, y = y, nbh = nbh)
}

parse_run <- function(dir, p, M) {
  lines <- strsplit(read_trace(dir, "beta.txt"), "\n", fixed = TRUE)[[1]][-1]
  beta <- matrix(NA_character_, p, M); GAM <- matrix(0L, p, M)
  for (l in strsplit(lines, " ", fixed = TRUE)) {
    beta[as.integer(l[1]), as.integer(l[2])] <- l[3]
    GAM[as.integer(l[1]), as.integer(l[2])] <- 1L
  }
  one <- function(f) strsplit(sub(" $", "", read_trace(dir, f)), " ", fixed = TRUE)[[1]]
  list(beta = beta, GAM = GAM, g = one("g.txt"), lp = one("logprobs.txt"),
       nn = one("numneighs.txt"), sel = one("selects.txt"))
}

test_that("each switch setting runs exactly the updates it names, in order", {
  pr <- schedule_problem()
  p <- ncol(pr$X)
  cases <- expand.grid(flagMuPhi = c(0L, 1L, 2L), flagPi = c(0L, 1L, 2L), gMode = 0:3)
  for (k in seq_len(nrow(cases))) {
    cs <- cases[k, ]
    info <- paste(names(cs), unlist(cs), collapse = " ")
    a <- sampler_args(pr$X, pr$y, neighbours = pr$nbh, niter = 6L, thin = 1L, g = 3,
                      mu = c(0.9, rep(0.4, p - 1)), phi = rep(3, p), flagPi = cs$flagPi,
                      flagMuPhi = cs$flagMuPhi, gMode = cs$gMode)
    set.seed(100 + k)
    replay <- nb("t_replay", a)
    seed_replay <- .Random.seed
    set.seed(100 + k)
    res <- run_sampler(pr$X, pr$y, neighbours = pr$nbh, niter = 6L, thin = 1L, g = 3,
                       mu = c(0.9, rep(0.4, p - 1)), phi = rep(3, p), flagPi = cs$flagPi,
                       flagMuPhi = cs$flagMuPhi, gMode = cs$gMode)
    expect_identical(.Random.seed, seed_replay, info = info)
    run <- parse_run(attr(res, "dir"), p, 6L)
    expect_identical(run$GAM, replay$GAM, info = info)
    expect_identical(run$beta[run$GAM == 1], sprintf("%.10e", replay$beta[replay$GAM == 1]), info = info)
    expect_identical(run$g, sprintf("%.4f", replay$scalars[1, ]), info = info)
    expect_identical(run$lp, sprintf("%.4f", replay$scalars[2, ]), info = info)
    expect_identical(run$nn, sprintf("%d", as.integer(replay$scalars[3, ])), info = info)
    expect_identical(run$sel, sprintf("%d", as.integer(replay$scalars[4, ])), info = info)
    # g, mu and phi come back in the caller's arrays
    expect_identical(res$g, replay$scalars[1, 6], info = info)
    expect_identical(res$mu, replay$mu, info = info)
    expect_identical(res$phi, replay$phi, info = info)
    if (!(cs$gMode %in% 1:2)) expect_true(all(run$g == "3.0000"), info = info)
    if (cs$flagMuPhi != 1) expect_identical(res$mu, a$mu, info = info)
  }
})
