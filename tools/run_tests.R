# Run nembral's tests on a fresh machine, from a checkout:
#
#   Rscript tools/run_tests.R
#
# installs what the machine lacks (the packages nembral imports and those
# its tests and vignette suggest) from R's repository setting into the user
# library, builds nembral with its vignette and installs it there, runs the
# test suite against the installed package and ends with the line
# "N passed, N failed" (tests, not expectations).  Exits non-zero when a
# test fails or errors.  An optional argument names another checkout.
# The tests drive child R processes through processx, whose SIGCHLD handler
# otherwise takes the signal from parallel's own: the chains' children
# would then be reaped by nembral alone, and parallel would warn at exit
# that it cannot terminate them.  Read when processx is loaded, so set first.
Sys.setenv(PROCESSX_NOTIFY_OLD_SIGCHLD = "true")
args <- commandArgs(trailingOnly = TRUE)
f <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1])
source(file.path(dirname(f), "install_nembral.R"))
here <- normalizePath(if (length(args)) args[1] else file.path(dirname(f), ".."))
lib <- nembral_library()

still <- install_missing(c(nembral_needs(here), "testthat"), lib)
if (length(still)) message("not available, their tests are skipped: ", paste(still, collapse = ", "))
ok <- tryCatch({ install_nembral(here, lib); TRUE }, error = function(e) {
  message(conditionMessage(e))
  FALSE
})
if (!ok) {
  cat("0 passed, 1 failed\n")
  quit(status = 1)
}

library(testthat)
res <- test_dir(file.path(here, "tests", "testthat"), package = "nembral",
                load_package = "installed", reporter = "summary", stop_on_failure = FALSE)
df <- as.data.frame(res)
bad <- df$failed > 0 | df$error
skipped <- !bad & df$skipped
cat(sprintf("%d skipped\n", sum(skipped)))
cat(sprintf("%d passed, %d failed\n", sum(!bad & !skipped), sum(bad)))
quit(status = if (any(bad)) 1 else 0)
