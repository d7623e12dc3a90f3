# Install what this machine lacks, install nembral from this checkout, run
# the test suite against the installed package, and finish with the line
# "N passed, N failed" (tests, not expectations).  Exits non-zero when a test
# fails or errors.
#
#   Rscript tools/run_tests.R
args <- commandArgs(trailingOnly = TRUE)
repos <- getOption("repos")
if (is.null(repos) || identical(unname(repos["CRAN"]), "@CRAN@")) repos <- c(CRAN = "https://cloud.r-project.org")
lib <- Sys.getenv("R_LIBS_USER")
if (!nzchar(lib)) lib <- .libPaths()[1]
dir.create(lib, recursive = TRUE, showWarnings = FALSE)
.libPaths(c(lib, .libPaths()))

needed <- c("testthat", "Matrix", "MASS", "coda", "posterior")
missing <- needed[!vapply(needed, requireNamespace, logical(1), quietly = TRUE)]
if (length(missing)) {
  message("installing: ", paste(missing, collapse = ", "))
  install.packages(missing, lib = lib, repos = repos, Ncpus = max(1L, parallel::detectCores() %/% 2L),
                   quiet = TRUE)
}

here <- normalizePath(if (length(args)) args[1] else ".")
status <- system2(file.path(R.home("bin"), "R"), c("CMD", "INSTALL", "--no-test-load", "-l", shQuote(lib), shQuote(here)))
if (status != 0) {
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
