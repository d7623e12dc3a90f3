# Every plot type draws to a file without error and leaves par() alone.

test_that("every plot type is drawn", {
  bw <- birthwt_data()
  fit <- logisticVS(low ~ age + lwt + race * smoke + ht + ui, data = bw,
                    neighbours = neighbourhood(low ~ age + lwt + race * smoke + ht + ui, data = bw),
                    niter = 60, chains = 2, cores = 1, seed = 1, progress = FALSE)
  empty <- scrambled_fit()
  empty$GAM[, -1] <- 0
  empty$beta <- empty$beta * empty$GAM
  empty$inclusion[-1] <- 0
  empty$size[] <- 0
  cases <- list(list(), list(type = "inclusion", top = 3), list(type = "size"),
                list(type = "trace"), list(type = "coefficients", level = 0.8),
                list(type = "models", nmodels = 5), list(type = "network"),
                list(type = c("size", "models", "network")), list(which = 3),
                list(which = 1:2))
  f <- tempfile(fileext = ".png")
  on.exit(unlink(f), add = TRUE)
  for (obj in list(fit, empty)) for (cs in cases) {
    grDevices::png(f, width = 900, height = 500)
    op <- par(c("mfrow", "mar", "cex"))
    expect_identical(do.call(plot, c(list(obj), cs)), obj)
    expect_identical(par(c("mfrow", "mar", "cex")), op)
    grDevices::dev.off()
    expect_gt(file.size(f), 1000)
    unlink(f)
  }
  expect_error(plot(fit, type = "pie"), "`type`")
  expect_error(plot(fit, type = "size", which = 1), "`which`")
})
