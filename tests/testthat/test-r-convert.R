test_that("as.mcmc and as.mcmc.list carry the kept draws", {
  skip_if_not_installed("coda")
  one <- r_fit(niter = 30, thin = 2, burnin = 9, chains = 1, seed = 4)
  m <- coda::as.mcmc(one)
  expect_s3_class(m, "mcmc")
  k <- one$keep
  expect_equal(coda::niter(m), sum(k))
  expect_equal(coda::thin(m), 2)
  expect_equal(start(m), min(one$iteration[k]))
  expect_equal(as.numeric(m[, "logprob"]), one$logprob[k])
  expect_equal(as.numeric(m[, "size"]), one$size[k])
  expect_equal(as.numeric(m[, "g"]), one$g[k])
  expect_equal(as.numeric(m[, "beta[v2]"]), as.numeric((one$beta * one$GAM)[k, "v2"]))
  expect_equal(as.numeric(m[, "gamma[v2]"]), as.numeric(one$GAM[k, "v2"]))

  two <- r_fit(niter = 30, chains = 2, cores = 1, seed = 4)
  ml <- coda::as.mcmc.list(two)
  # as coda users expect: several chains make an mcmc.list
  expect_identical(coda::as.mcmc(two), ml)
  expect_s3_class(ml, "mcmc.list")
  expect_equal(coda::nchain(ml), 2)
  for (ch in 1:2) expect_equal(as.numeric(ml[[ch]][, "logprob"]), two$logprob[two$keep & two$chain == ch])
})

test_that("posterior draws objects carry the kept draws of every chain", {
  skip_if_not_installed("posterior")
  fit <- r_fit(niter = 30, chains = 3, cores = 1, seed = 6)
  d <- posterior::as_draws(fit)
  expect_s3_class(d, "draws_array")
  expect_equal(posterior::nchains(d), 3)
  expect_equal(posterior::niterations(d), sum(fit$keep) / 3)
  expect_true(all(c("logprob", "size", "g", "beta[v1]", "gamma[(Intercept)]") %in%
                    posterior::variables(d)))
  for (ch in 1:3) {
    s <- fit$keep & fit$chain == ch
    expect_equal(as.numeric(d[, ch, "size"]), fit$size[s])
    expect_equal(as.numeric(d[, ch, "beta[v3]"]), as.numeric((fit$beta * fit$GAM)[s, "v3"]))
  }
  df <- posterior::as_draws_df(fit)
  expect_s3_class(df, "draws_df")
  expect_equal(nrow(df), sum(fit$keep))
  expect_equal(df$logprob, fit$logprob[fit$keep][order(fit$chain[fit$keep])])
})
