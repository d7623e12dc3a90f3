# A real analysis on a fresh machine, from a checkout of nembral:
#
#   Rscript tools/demo.R
#
# installs what is missing (Matrix, MASS) and nembral itself into the user
# library (R_LIBS_USER, created if needed), selects covariates for diabetes
# in MASS::Pima.tr with a neighbourhood built from correlations, prints the
# inclusion-probability table and writes the plot to nembral-demo.png in the
# current directory.
repos <- getOption("repos")
if (is.null(repos) || identical(unname(repos["CRAN"]), "@CRAN@"))
  repos <- c(CRAN = "https://cloud.r-project.org")
lib <- Sys.getenv("R_LIBS_USER")
if (!nzchar(lib)) lib <- .libPaths()[1]
dir.create(lib, recursive = TRUE, showWarnings = FALSE)
.libPaths(c(lib, .libPaths()))

needed <- c("Matrix", "MASS")
missing <- needed[!vapply(needed, requireNamespace, logical(1), quietly = TRUE)]
if (length(missing)) install.packages(missing, lib = lib, repos = repos, quiet = TRUE)

here <- normalizePath(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                                value = TRUE)[1])), ".."))
# Build a source tarball first, so that the checkout keeps no build products.
build_dir <- tempfile("nembral-demo-build-")
dir.create(build_dir)
owd <- setwd(build_dir)
status <- system2(file.path(R.home("bin"), "R"),
                  c("CMD", "build", "--no-build-vignettes", "--no-manual", shQuote(here)),
                  stdout = FALSE, stderr = FALSE)
tarball <- list.files(build_dir, pattern = "^nembral_.*[.]tar[.]gz$", full.names = TRUE)
if (status == 0 && length(tarball) == 1L)
  status <- system2(file.path(R.home("bin"), "R"),
                    c("CMD", "INSTALL", "--no-test-load", "-l", shQuote(lib), shQuote(tarball)),
                    stdout = FALSE, stderr = FALSE)
setwd(owd)
unlink(build_dir, recursive = TRUE)
if (status != 0 || length(tarball) != 1L)
  stop("installing nembral from ", here, " failed; run R CMD INSTALL there to see why")
library(nembral, lib.loc = lib)

data(Pima.tr, package = "MASS")
covs <- c("npreg", "glu", "bp", "skin", "bmi", "ped", "age")
X <- scale(as.matrix(Pima.tr[, covs]))
nb <- abs(cor(X)) > 0.3          # neighbours: |correlation| > 0.3, diagonal kept

fit <- logisticVS(X, Pima.tr$type, neighbours = nb, niter = 3000, burnin = 1000,
                  chains = 2, seed = 2024)

cat("\nPosterior inclusion probabilities (Pima.tr, 200 women, diabetes):\n")
tab <- summary(fit)$coefficients
print(format(tab, digits = 3), quote = FALSE)
cat("\nDiagnostics:\n")
print(fit$diagnostics, row.names = FALSE)

png_file <- file.path(getwd(), "nembral-demo.png")
grDevices::png(png_file, width = 1200, height = 420, res = 100)
plot(fit)
invisible(grDevices::dev.off())
cat("\nplot written to", png_file, "\n")
