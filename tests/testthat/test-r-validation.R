test_that("bad inputs are refused with a message naming the argument", {
  d <- r_problem(n = 20, q = 3)
  X <- d$X
  y <- d$y
  Xna <- X; Xna[2, 2] <- NA
  Xnan <- X; Xnan[3, 1] <- NaN
  Xinf <- X; Xinf[1, 3] <- Inf
  yna <- y; yna[4] <- NA
  asym <- diag(3); asym[1, 2] <- 0.5
  notpd <- matrix(c(1, 2, 0, 2, 1, 0, 0, 0, 1), 3)
  cases <- list(
    list(list(X[-1, ], y), "`y`.*length 20 but the design matrix has 19 rows"),
    list(list(Xna, y), "`x`.*NA"),
    list(list(Xnan, y), "`x`.*NA or NaN"),
    list(list(Xinf, y), "`x`.*infinite"),
    list(list(matrix("a", 20, 3), y), "`x`.*numeric"),
    list(list(X, yna), "`y`.*NA"),
    list(list(X, y * 2), "`y`.*only 0 and 1"),
    list(list(X, factor(rep(c("a", "b", "c"), length.out = 20))), "`y`.*two levels"),
    list(list(X, replace(y, 1, Inf)), "`y`.*infinite"),
    list(list(X, y, coef_prior = normal(precision = diag(2))), "`precision`.*2 x 2 matrix; it must be 3 x 3"),
    list(list(X, y, coef_prior = "ordinary"), "`coef_prior`.*g_prior\\(\\) or normal\\(\\)"),
    list(list(X, y, coef_prior = beta_binomial()), "`coef_prior`.*coefficient prior"),
    list(list(X, y, model_prior = g_prior()), "`model_prior`.*beta_binomial\\(\\)"),
    list(list(X, y, coef_prior = g_prior(mean = c(0, 1))), "`mean`.*2 values.*one per covariate \\(3\\)"),
    list(list(X, y, neighbours = diag(4)), "`neighbours`.*3 x 3"),
    list(list(X, y, neighbours = matrix(0, 3, 3)), "`neighbours`.*no nonzero"),
    list(list(X, y, neighbours = matrix(NA, 3, 3)), "`neighbours`.*NA"),
    list(list(X, y, model_prior = bernoulli(prob = c(0.2, 0.5))), "`prob`.*2 values.*\\(3\\)"),
    list(list(X, y, model_prior = hierarchical(phi = c(1, 2))), "`phi`.*2 values"),
    list(list(X, y, model_prior = bernoulli(size = 4)), "`size` is 4, more than the 3 candidate"),
    list(list(X, y, model_prior = bernoulli(size = 2), include = 2:3), "`size` is 2, more than the 1 candidate"),
    list(list(X, y, include = 1:3), "`include`.*every covariate"),
    list(list(X, y, include = "v9"), "`include` names 'v9', which is no covariate \\(nearest to 'v9'"),
    list(list(X, y, latent = "gibbs"), "`latent` must be one of \"polya-gamma\", \"logistic-mixture\", not \"gibbs\""),
    list(list(X, y, moves = c("swaps", "flips", "x")), "`moves` must be one of"),
    list(list(X, y, include = 4), "`include`.*between 1 and 3"),
    list(list(X, y, include = c(TRUE, FALSE)), "`include`.*one TRUE/FALSE per covariate"),
    list(list(X, y, include = 1, neighbours = matrix(c(1, 0, 0, 0, 0, 0, 0, 0, 0), 3)),
         "`neighbours` joins only covariates of `include`"),
    list(list(X, y, niter = 0), "`niter`.*whole number"),
    list(list(X, y, niter = 10.5), "`niter`.*whole number"),
    list(list(X, y, thin = 0), "`thin`.*whole number"),
    list(list(X, y, thin = c(1, 2)), "`thin`.*whole number"),
    list(list(X, y, niter = 10, burnin = 10), "`burnin`.*smaller than `niter`"),
    list(list(X, y, niter = 10, burnin = 8, thin = 5), "`burnin`.*no recorded iteration"),
    list(list(X, y, chains = 0), "`chains`.*whole number"),
    list(list(X, y, seed = 1.5), "`seed`.*whole number"),
    list(list(X, y, cluster = "localhost"), "`cluster`.*cluster object"),
    list(list(X, y, loglik = NA), "`loglik`.*TRUE or FALSE"),
    list(list(X, y, model_prior = "fixed"), "`model_prior` must be a model prior"),
    list(list(X, y, visits = 0), "`visits`.*whole number"),
    list(list(X, y, start = "full"), "`start`.*unknown covariates"),
    list(list(X, y, start = 4), "`start`.*between 1 and 3"),
    list(list(X, y, start = c(TRUE, FALSE)), "`start`.*one TRUE/FALSE per covariate"),
    list(list(X, y, offset = 1:3), "`offset`.*one value per observation"),
    list(list(X, y, chains = 1e9), "`chains`.*from 1 to 1000"),
    list(list(X, y, seed = 1e12), "`seed`.*between"),
    list(list(X, rep(0, 20)), "`y`.*only one class"),
    list(list(X, y, intercept = "yes"), "`intercept`.*TRUE or FALSE"),
    list(list(X, y, nonsense = 1), "`nonsense`.*not an argument of logisticVS\\(\\); its arguments are `x`, `y`")
  )
  for (cs in cases) {
    args <- cs[[1]]
    for (nm in setdiff(c("niter", "progress"), names(args))) args[[nm]] <- list(niter = 10, progress = FALSE)[[nm]]
    expect_error(do.call(logisticVS, args), cs[[2]], info = cs[[2]])
  }
})

test_that("the formula interface names the data and the response", {
  df <- data.frame(y = c(0, 1, 2, 0, 1, 1), a = 1:6, b = c(1, NA, 3, 4, 5, 6))
  expect_error(logisticVS(y ~ a, data = df, niter = 5, progress = FALSE), "`response`.*0 and 1")
  df$y <- c(0, 1, 1, 0, 1, 0)
  expect_error(logisticVS(y ~ a + b, data = df, na.action = na.fail, niter = 5, progress = FALSE),
               "`data`.*NA.*'b' \\(1 row\\)")
  expect_error(logisticVS(~ a, data = df, niter = 5, progress = FALSE), "`formula`.*response")
})

test_that("nothing is run when an argument is bad", {
  before <- list.files(tempdir(), pattern = "^nembral-chain-")
  d <- file.path(tempdir(), "never-created")
  expect_error(logisticVS(r_problem()$X, r_problem()$y, thin = 0, dir = d), "`thin`")
  expect_false(dir.exists(d))
  expect_identical(list.files(tempdir(), pattern = "^nembral-chain-"), before)
})
