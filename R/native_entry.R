#' The sampler's `.C` entry
#'
#' `.C("logisticVS", ...)` runs the native sampler directly, without the
#' checks, the chains and the summaries of [logisticVS()]: the problem and
#' every setting in one block of 24 arguments, a run of `niter` iterations,
#' and seven trace files as its output.  It is the interface that compiled
#' callers and older scripts rely on, and stays exactly as it is; for
#' analyses use [logisticVS()], which runs the same run loop over the same
#' updates with its arguments checked.
#'
#' @section Arguments:
#' In this order, each a vector of the given type (`.C` passes their
#' addresses); "length" counts elements.
#' \tabular{rllll}{
#'   \strong{#} \tab \strong{name} \tab \strong{type} \tab \strong{length} \tab \strong{meaning} \cr
#'   1 \tab `X` \tab double \tab n p \tab design matrix, column-major, n rows and p columns \cr
#'   2 \tab `y` \tab double \tab n \tab response, 1 or 0; y > 0 gives the initial latent utility its sign \cr
#'   3 \tab `n` \tab integer \tab 1 \tab number of observations, at least 1 \cr
#'   4 \tab `p` \tab integer \tab 1 \tab number of candidate covariates, at least 1 \cr
#'   5 \tab `b0` \tab double \tab p \tab prior mean of the coefficients \cr
#'   6 \tab `P0` \tab double \tab p p \tab prior precision before division by `g`, column-major; a first element of 0 selects the g-prior \cr
#'   7 \tab `g` \tab double \tab 1 \tab scale of the coefficient prior (read and written) \cr
#'   8 \tab `mu` \tab double \tab p \tab prior mean of each inclusion probability, the initial `Pi` (read and written) \cr
#'   9 \tab `phi` \tab double \tab p \tab prior precision of each inclusion probability (read and written) \cr
#'   10 \tab `m_mu` \tab double \tab p \tab mean of the Beta prior of each mu_j \cr
#'   11 \tab `tau_mu` \tab double \tab p \tab precision of the Beta prior of each mu_j \cr
#'   12 \tab `sd_mu` \tab double \tab 1 \tab standard deviation of the proposal on log mu_j \cr
#'   13 \tab `a_phi` \tab double \tab 1 \tab shape of the Gamma prior of each phi_j \cr
#'   14 \tab `b_phi` \tab double \tab 1 \tab rate of that Gamma prior \cr
#'   15 \tab `sd_phi` \tab double \tab 1 \tab standard deviation of the proposal on log phi_j \cr
#'   16 \tab `a_g` \tab double \tab 1 \tab first parameter of the prior on g \cr
#'   17 \tab `b_g` \tab double \tab 1 \tab second parameter of the prior on g \cr
#'   18 \tab `sd_g` \tab double \tab 1 \tab standard deviation of the proposal on log g (`gMode` 2) \cr
#'   19 \tab `neighbours` \tab integer \tab p p \tab neighbourhood matrix, column-major; a nonzero entry in row j of column k makes j a neighbour of k \cr
#'   20 \tab `niter` \tab integer \tab 1 \tab number of iterations (0 or less: none) \cr
#'   21 \tab `thin` \tab integer \tab 1 \tab recording interval, at least 1 \cr
#'   22 \tab `flagPi` \tab integer \tab 1 \tab exactly 1: draw `Pi` every iteration \cr
#'   23 \tab `flagMuPhi` \tab integer \tab 1 \tab exactly 1: update `mu` and `phi` every iteration \cr
#'   24 \tab `gMode` \tab integer \tab 1 \tab 1: inverse-gamma draw of g; 2: random-walk step on log g; otherwise g stays fixed
#' }
#' Only `g`, `mu` and `phi` are written: `.C` returns the list of its
#' arguments, in which they hold their final values.
#'
#' @section Trace files:
#' The run writes the seven trace files "beta.txt", "GAM.txt",
#' "logprobs.txt", "loglik.txt", "numneighs.txt", "selects.txt" and "g.txt"
#' into the \emph{working directory} (see [setwd()]), one record every
#' `thin` iterations; their formats are described in [read_traces()], which
#' reads them.  Files of those names already in the working directory are
#' \strong{replaced} (opened for writing, as `fopen(name, "w")` does, and
#' through a symbolic link of that name), so change to a directory of its
#' own first, as the example does.  Two runs at once in one working
#' directory write into the same files.  A file that cannot be opened or
#' written stops the run with an error naming it, the system's reason and
#' the directory.  The output is buffered (each file reaches the disk in
#' blocks of a few KiB): after an interrupt the files are closed and hold
#' whole records; after a kill each file ends wherever its last block
#' ended, so the files end at different records.  [read_traces()] then
#' reads the records whole in the one-line files and "loglik.txt" and sets
#' the rest aside, but it cannot tell whether "beta.txt" and "GAM.txt"
#' still lack the lines of the last of those records (a record of an
#' empty model has none): the files of a killed `.C` run are not a
#' reliable record of its end.  [logisticVS()] with `dir =` writes every
#' record whole, in an order that makes this certain.
#'
#' @section Vector lengths are not checked:
#' R's `.C` interface hands the routine bare addresses: it cannot tell the
#' routine how long each vector is, and the routine checks none of them.  A
#' vector shorter than the table says is read past its end (giving wrong
#' results or a crash), and a longer one is read in part.  The types are
#' checked (the entry is registered with them): a vector of another type
#' is refused ("wrong type for argument 3"), so give every argument through
#' `as.double()` or `as.integer()` as the example does.  `n`, `p` and
#' `thin` below 1 are refused.  [logisticVS()] checks everything.
#'
#' @section Progress and interrupts:
#' The run prints "iteration N" every 1000 iterations and checks for a user
#' interrupt every 10; on an interrupt it closes the files and saves the
#' generator's state before control returns to R.  The draws come from R's
#' generator, between `GetRNGstate()` and `PutRNGstate()`, so `set.seed()`
#' makes a run reproducible.
#'
#' @name logisticVS-C-entry
#' @aliases logisticVS-C-entry .C-logisticVS
#' @seealso [logisticVS()] for analyses, [read_traces()] for the files.
#' @examples
#' set.seed(1)
#' n <- 30; p <- 3
#' X <- matrix(rnorm(n * p), n, p)
#' y <- as.double(runif(n) < plogis(X[, 1]))
#' run <- file.path(tempdir(), "nembral-dotC")
#' dir.create(run, showWarnings = FALSE)
#' old <- setwd(run)  # the trace files go into the working directory
#' res <- .C("logisticVS", X = as.double(X), y = as.double(y), n = as.integer(n),
#'           p = as.integer(p), b0 = double(p), P0 = as.double(diag(p)), g = 10,
#'           mu = rep(0.5, p), phi = rep(2, p), m_mu = rep(0.5, p), tau_mu = rep(2, p),
#'           sd_mu = 0.5, a_phi = 2, b_phi = 1, sd_phi = 0.5, a_g = 2, b_g = 2, sd_g = 0.5,
#'           neighbours = as.integer(diag(p)), niter = 200L, thin = 1L, flagPi = 0L,
#'           flagMuPhi = 0L, gMode = 0L, PACKAGE = "nembral")
#' setwd(old)
#' tr <- read_traces(run, n = n, p = p)
#' colMeans(as.matrix(tr$GAM))  # inclusion frequencies
#' unlink(run, recursive = TRUE)
NULL
