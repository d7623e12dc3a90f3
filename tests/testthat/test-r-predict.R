# predict() against a direct computation from the stored draws.

# The kept draws of the inclusion vector `model` (all kept draws when NULL).
draws_of <- function(fit, model = NULL) {
  d <- kept_draws(fit)
  if (is.null(model)) return(d$B)
  d$B[apply(d$G, 1, function(g) all(g == model)), , drop = FALSE]
}

direct <- function(X, B, offset = 0, probs = c(0.05, 0.95)) {
  eta <- unname(X %*% t(B) + offset)
  p <- 1 / (1 + exp(-eta))
  list(response = rowMeans(p), link = rowMeans(eta),
       lwr = apply(p, 1, quantile, probs[1], names = FALSE),
       upr = apply(p, 1, quantile, probs[2], names = FALSE))
}

test_that("each estimator predicts from its draws", {
  fit <- scrambled_fit(models = 6)
  d <- kept_draws(fit)
  set.seed(8)
  newx <- matrix(rnorm(6 * 5), 6, 5, dimnames = list(paste0("r", 1:6), colnames(r_problem()$X)))
  X1 <- cbind(1, newx)
  keys <- apply(d$G, 1, paste, collapse = "")
  best <- d$G[match(names(which.max(table(factor(keys, levels = unique(keys))))), keys), ]
  median <- as.numeric(colMeans(d$G) >= 0.5)
  cases <- list(average = NULL, best = best, median = median)
  for (est in names(cases)) {
    B <- draws_of(fit, cases[[est]])
    expect_gt(nrow(B), 0)
    want <- direct(X1, B)
    expect_equal(predict(fit, newx, estimator = est),
                 stats::setNames(want$response, rownames(newx)), info = est)
    expect_equal(unname(predict(fit, newx, estimator = est, type = "link")), want$link, info = est)
    ci <- predict(fit, newx, estimator = est, interval = "credible", level = 0.9)
    expect_identical(colnames(ci), c("fit", "lwr", "upr"))
    expect_equal(unname(ci[, "lwr"]), want$lwr, info = est)
    expect_equal(unname(ci[, "upr"]), want$upr, info = est)
    expect_equal(unname(colMeans(B)), unname(coef(fit, est)), info = est)
  }
  expect_equal(dim(predict(fit, newx, draws = TRUE)), c(6L, sum(fit$keep)))
})

test_that("the median-probability model falls back on the means given inclusion", {
  fit <- scrambled_fit()
  d <- kept_draws(fit)
  median <- colMeans(d$G) >= 0.5
  # no kept draw in the median-probability model
  hit <- apply(d$G, 1, function(g) all(g == median))
  fit$GAM[which(fit$keep)[hit], which(median)[2]] <- 0
  fit$inclusion[] <- median + 0
  d <- kept_draws(fit)
  cond <- vapply(seq_len(ncol(d$G)), function(j) mean(d$B[d$G[, j] == 1, j]), 0)
  b <- unname(ifelse(median, cond, 0))
  newx <- r_problem()$X[1:4, ]
  expect_equal(unname(coef(fit, "median")), b)
  expect_equal(unname(predict(fit, newx, estimator = "median")), plogis(drop(cbind(1, newx) %*% b)))
  expect_warning(ci <- predict(fit, newx, estimator = "median", interval = "credible"),
                 "no kept draw visited the median-probability model")
  expect_true(all(is.na(ci[, c("lwr", "upr")])))
})

test_that("new data are matched by name; missing and zero rows are handled", {
  fit <- scrambled_fit()
  X <- r_problem()$X
  nd <- data.frame(y = 1, extra = "a", X[1:5, 5:1])
  p <- predict(fit, X[1:5, ])
  expect_equal(unname(predict(fit, nd)), unname(p))
  expect_equal(predict(fit, X[1:5, 5:1]), p)
  expect_equal(predict(fit), predict(fit, X))
  na <- X[1:5, ]; na[2, 3] <- NA
  cases <- list(list(stats::na.pass, c(1, NA, 3, 4, 5)), list(stats::na.omit, c(1, 3, 4, 5)),
                list(stats::na.exclude, c(1, NA, 3, 4, 5)))
  for (cs in cases) {
    got <- predict(fit, na, na.action = cs[[1]])
    expect_equal(as.numeric(got), unname(p[cs[[2]]]))
    ci <- predict(fit, na, na.action = cs[[1]], interval = "credible")
    expect_equal(nrow(ci), length(cs[[2]]))
  }
  expect_error(predict(fit, na, na.action = stats::na.fail), "missing values")
  expect_identical(predict(fit, X[0, ]), numeric(0))
  expect_equal(dim(predict(fit, X[0, ], interval = "credible")), c(0L, 3L))
  expect_error(predict(fit, X[, 1:3]), "`newdata` lacks the covariate columns v4, v5")
  expect_error(predict(fit, unname(X[, 1:3])), "`newdata`.*5 covariate columns")
})

test_that("predictions add the offset", {
  # a matrix fit: the offset is an argument
  d <- r_problem()
  off <- seq(-1, 1, length.out = 40)
  fit <- logisticVS(d$X, d$y, offset = off, niter = 40, chains = 1, seed = 2, progress = FALSE)
  B <- kept_draws(fit)$B
  o2 <- c(0.5, -0.5)
  expect_equal(unname(predict(fit, d$X[1:2, ], offset = o2)), direct(cbind(1, d$X[1:2, ]), B, o2)$response)
  expect_error(predict(fit, d$X[1:2, ]), "`offset` must be given")
  expect_equal(unname(predict(fit)), direct(cbind(1, d$X), B, off)$response)
  # a formula fit: offset() terms and the `offset =` expression evaluated in newdata
  bw <- birthwt_data()
  bw$e <- seq(0.5, 2, length.out = nrow(bw))
  fit <- logisticVS(low ~ lwt + race + offset(log(e)), data = bw, offset = ht / 2, niter = 40,
                    chains = 1, seed = 1, progress = FALSE)
  nd <- bw[c(5, 60, 130), ]
  Xn <- model.matrix(~ lwt + race, nd)
  B <- kept_draws(fit)$B
  want <- direct(Xn, B, log(nd$e) + nd$ht / 2)
  expect_equal(unname(predict(fit, nd)), want$response)
  expect_equal(unname(predict(fit, nd, offset = c(1, 2, 3))),
               direct(Xn, B, log(nd$e) + 1:3)$response)
  expect_equal(unname(predict(fit)[c(5, 60, 130)]), want$response)
  # factors rebuilt from their levels, the response column not needed
  nd2 <- data.frame(lwt = c(100, 150), race = c("other", "black"), e = 1, ht = 0)
  expect_equal(unname(predict(fit, nd2, type = "link")),
               direct(cbind(1, nd2$lwt, nd2$race == "black", nd2$race == "other"), B)$link)
  expect_error(predict(fit, as.matrix(nd)), "`newdata`.*data frame")
})
