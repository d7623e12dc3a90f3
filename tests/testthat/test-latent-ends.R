# Every loop of the latent routines ends, or can be interrupted.  Each case
# runs in a child R process with a deadline, so a loop that did not end
# fails the test instead of hanging the suite.

# R code run in a child with the test shim loaded as `nb(...)`; returns the
# value of the last expression (or "error: <message>").
child_script <- function(code, out) {
  c("suppressMessages(library(nembral))",
    sprintf("dll <- dyn.load('%s')", native_shim()[["path"]]),
    "nb <- function(name, ...) .Call(getNativeSymbolInfo(name, dll), ...)",
    "set.seed(1)",
    sprintf("v <- tryCatch({%s}, error = function(e) paste('error:', conditionMessage(e)))", code),
    sprintf("saveRDS(v, '%s')", out))
}

start_child <- function(code) {
  out <- tempfile(fileext = ".rds")
  script <- tempfile(fileext = ".R")
  writeLines(child_script(code, out), script)
  proc <- processx::process$new(file.path(R.home("bin"), "Rscript"), script,
                                env = c("current", R_LIBS = paste(.libPaths(), collapse = ":")),
                                stdout = "|", stderr = "2>&1")
  list(proc = proc, out = out)
}

test_that("calls that used to loop for ever end with their defined result", {
  skip_if_not_installed("processx")
  skip_on_os("windows")
  # expression, allowed results; t far from 1 and lambda far outside its
  # domain are where the rejection loop or a series could not decide
  cases <- list(
    list("nb('t_lambdadist_temp', 1, 1e-3)", NaN),
    list("nb('t_lambdadist_temp', 1, 1e3)", NaN),
    list("nb('t_local', 'L', 0.5, 1e3, 1)", 0L),     # the partial sums stay below 0
    list("nb('t_local', 'L', 0.5, 1e300, 1)", 0L),   # q rounds to 1: no term ever vanishes
    list("nb('t_local', 'R', 0.5, 1e-300, 1)", 0L),
    list("nb('t_local', 'R', 0.5, 1e-10, 1)", c(0L, 1L)),
    list(paste("nb('t_LAMz_update', matrix(c(0.5, -1, 2), 3), c(1, 0, 1), 0.4, 1L, 1e-300)$logLZ"),
         "error: LAMz_update: no mixing variance was accepted for observation 1 in 10000000 tries (temperature 1e-300)\n"))
  children <- lapply(cases, function(cs) start_child(cs[[1]]))
  on.exit(for (ch in children) ch$proc$kill(), add = TRUE)
  for (k in seq_along(cases)) {
    ch <- children[[k]]
    ch$proc$wait(120000)
    info <- cases[[k]][[1]]
    expect_false(ch$proc$is_alive(), info = info)
    expect_true(file.exists(ch$out), info = paste(info, ch$proc$read_all_output()))
    if (file.exists(ch$out)) {
      v <- readRDS(ch$out)
      expect_true(length(v) == 1 && (v %in% cases[[k]][[2]] || identical(v, cases[[k]][[2]])),
                  info = paste(info, "gave", format(v)))
    }
  }
})

test_that("an interrupt reaches the rejection loop of the mixing-variance draw", {
  skip_if_not_installed("processx")
  skip_on_os("windows")
  # 10^4 draws that each reject ten million tries: hours, unless the
  # interrupt check inside the loop hands the interrupt to R
  ready <- tempfile()
  ch <- start_child(sprintf(paste(
    "file.create('%s')",
    "tryCatch(nb('t_lambdadist_temp', rep(1, 1e4), 1e3), interrupt = function(e) 'interrupted')",
    sep = "; "), ready))
  on.exit(ch$proc$kill(), add = TRUE)
  waited <- 0
  while (!file.exists(ready) && waited < 60) { Sys.sleep(0.1); waited <- waited + 0.1 }
  Sys.sleep(0.5)
  ch$proc$interrupt()
  ch$proc$wait(60000)
  expect_false(ch$proc$is_alive())
  expect_identical(readRDS(ch$out), "interrupted")
})

test_that("at temperature 1 the bound on tries is never met", {
  # the smallest acceptance rate (residual 0) is a quarter, so ten million
  # tries are never all rejected; draws stay positive and finite
  set.seed(12)
  r <- c(0, 1e-300, 1e-3, 0.5, 3, 1e3, 1e10)
  lambda <- nb("t_lambdadist_temp", rep(r, 200), 1)
  expect_true(all(is.finite(lambda) & lambda > 0))
})
