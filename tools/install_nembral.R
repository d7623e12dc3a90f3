# Installing nembral from a checkout on a fresh machine, shared by
# tools/demo.R and tools/run_tests.R: the packages the machine lacks come
# from R's own repository setting, nembral is built with its vignette
# (R CMD build) and the tarball installed into the user library.

# R's repositories; when none is chosen yet, R's first listed CRAN mirror.
nembral_repos <- function() {
  repos <- getOption("repos")
  if (!length(repos) || anyNA(repos) || any(repos == "@CRAN@")) {
    utils::chooseCRANmirror(graphics = FALSE, ind = 1)
    repos <- getOption("repos")
  }
  repos
}

# The user library (R_LIBS_USER, created if needed) first on the library
# path, here and in the R processes started from here.
nembral_library <- function() {
  lib <- Sys.getenv("R_LIBS_USER")
  lib <- if (nzchar(lib)) path.expand(strsplit(lib, .Platform$path.sep, fixed = TRUE)[[1]][1]) else
    .libPaths()[1]
  dir.create(lib, recursive = TRUE, showWarnings = FALSE)
  .libPaths(c(lib, .libPaths()))
  Sys.setenv(R_LIBS = paste(.libPaths(), collapse = .Platform$path.sep))
  lib
}

# The packages DESCRIPTION names in `fields`, base packages left out.
nembral_needs <- function(here, fields = c("Depends", "Imports", "LinkingTo", "Suggests")) {
  d <- read.dcf(file.path(here, "DESCRIPTION"), fields = fields)
  pk <- trimws(sub("\\(.*", "", unlist(strsplit(d[!is.na(d)], ","))))
  base <- rownames(utils::installed.packages(priority = "base"))
  setdiff(unique(pk[nzchar(pk)]), c("R", base))
}

installed <- function(pkgs) vapply(pkgs, function(p) nzchar(system.file(package = p)), logical(1))

# Install the packages of `pkgs` that are missing; returns those still missing.
install_missing <- function(pkgs, lib) {
  miss <- pkgs[!installed(pkgs)]
  if (length(miss)) {
    message("installing: ", paste(miss, collapse = ", "))
    utils::install.packages(miss, lib = lib, repos = nembral_repos(), quiet = TRUE,
                            Ncpus = max(1L, parallel::detectCores() %/% 2L))
  }
  miss[!installed(miss)]
}

# Build the package with its vignette and install the tarball into `lib`.
# A vignette that fails to build is reported and the package installed
# without it.  Returns TRUE when the vignette was installed.
install_nembral <- function(here, lib) {
  R <- file.path(R.home("bin"), "R")
  build_dir <- tempfile("nembral-build-")
  dir.create(build_dir)
  owd <- setwd(build_dir)
  on.exit({ setwd(owd); unlink(build_dir, recursive = TRUE) }, add = TRUE)
  log <- file.path(build_dir, "log.txt")
  run <- function(...) system2(R, c(...), stdout = log, stderr = log)
  show_log <- function() cat(utils::tail(readLines(log, warn = FALSE), 25), sep = "\n")
  message("building nembral and its vignette")
  vignette <- TRUE
  status <- run("CMD", "build", "--no-manual", shQuote(here))
  if (status != 0) {
    show_log()
    message("building the vignette failed (above); installing nembral without it")
    vignette <- FALSE
    status <- run("CMD", "build", "--no-manual", "--no-build-vignettes", shQuote(here))
  }
  tarball <- list.files(build_dir, pattern = "^nembral_.*[.]tar[.]gz$", full.names = TRUE)
  if (status == 0 && length(tarball) == 1L) {
    message("installing ", basename(tarball), " into ", lib)
    status <- run("CMD", "INSTALL", "-l", shQuote(lib), shQuote(tarball))
  }
  if (status != 0 || length(tarball) != 1L) {
    show_log()
    stop("installing nembral from ", here, " failed (log above)", call. = FALSE)
  }
  invisible(vignette)
}

# The checkout holding the script that sourced this file.
nembral_checkout <- function() {
  f <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1])
  normalizePath(file.path(dirname(f), ".."))
}
