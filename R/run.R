# Running chains of the native sampler and reading their trace files.

trace_names <- c("beta.txt", "GAM.txt", "logprobs.txt", "loglik.txt", "numneighs.txt",
                 "selects.txt", "g.txt")

# The L'Ecuyer-CMRG streams of the chains: stream 1 is the state after
# set.seed(seed), stream k + 1 follows stream k.  The caller's generator is
# left as it was.
chain_streams <- function(seed, chains) {
  old <- save_rng()
  on.exit(restore_rng(old), add = TRUE)
  RNGkind("L'Ecuyer-CMRG", "Inversion", "Rejection")
  set.seed(seed)
  streams <- vector("list", chains)
  streams[[1L]] <- get(".Random.seed", envir = globalenv())
  for (k in seq_len(chains - 1L)) streams[[k + 1L]] <- parallel::nextRNGStream(streams[[k]])
  streams
}

save_rng <- function() {
  list(kind = RNGkind(), seed = get0(".Random.seed", envir = globalenv(), inherits = FALSE))
}

restore_rng <- function(state) {
  RNGkind(state$kind[1], state$kind[2], state$kind[3])
  if (is.null(state$seed)) {
    if (exists(".Random.seed", envir = globalenv(), inherits = FALSE))
      rm(".Random.seed", envir = globalenv())
  } else {
    assign(".Random.seed", state$seed, envir = globalenv())
  }
}

# Run the chains: one after the other, in forked processes, or on a cluster.
run_chains <- function(native, chains, seed, cores, cluster, dir, progress) {
  streams <- chain_streams(seed, chains)
  dirs <- if (is.null(dir)) vector("list", chains) else
    if (chains == 1L) list(dir) else as.list(file.path(dir, paste0("chain", seq_len(chains))))
  if (!is.null(dir)) dirs <- lapply(dirs, function(d) {
    dir.create(d, recursive = TRUE, showWarnings = FALSE)
    normalizePath(d, mustWork = TRUE)
  })
  keep <- !is.null(dir)
  # Local runs: the temporary directories are named and removed here too, so
  # that none is left behind when a forked chain is killed by an interrupt.
  if (!keep && is.null(cluster)) {
    dirs <- as.list(tempfile(rep("nembral-chain-", chains)))
    on.exit(unlink(unlist(dirs), recursive = TRUE), add = TRUE)
  }
  one <- function(k) run_one_chain(native, stream = streams[[k]], dir = dirs[[k]], keep = keep,
                                   chain = k, chains = chains, progress = progress)
  if (!is.null(cluster)) {
    res <- parallel::clusterApplyLB(cluster, seq_len(chains), run_chain_on_node,
                                    native = native, streams = streams, dirs = dirs,
                                    chains = chains, progress = progress)
  } else {
    if (is.null(cores)) cores <- getOption("mc.cores", 2L)
    cores <- min(as.integer(cores), chains)
    if (.Platform$OS.type == "windows") cores <- 1L
    if (cores > 1L) {
      res <- parallel::mclapply(seq_len(chains), one, mc.cores = cores,
                                mc.preschedule = FALSE, mc.set.seed = FALSE)
    } else {
      res <- lapply(seq_len(chains), one)
    }
  }
  for (k in seq_along(res)) {
    if (inherits(res[[k]], "try-error"))
      stop(sprintf("chain %d failed: %s", k, conditionMessage(attr(res[[k]], "condition"))),
           call. = FALSE)
    if (!is.list(res[[k]]))
      stop(sprintf("chain %d produced no result (its process ended early)", k), call. = FALSE)
  }
  res
}

# Entry point on a cluster node (a namespace function, so the node loads
# nembral to run it).
run_chain_on_node <- function(k, native, streams, dirs, chains, progress) {
  run_one_chain(native, stream = streams[[k]], dir = dirs[[k]], keep = !is.null(dirs[[k]]),
                chain = k, chains = chains, progress = progress)
}

# One chain: its own directory (temporary unless given), its own stream;
# the working directory, the generator and the temporary directory are
# restored or removed whatever happens.
run_one_chain <- function(native, stream, dir = NULL, keep = !is.null(dir), chain = 1L,
                          chains = 1L, progress = TRUE) {
  if (is.null(dir)) dir <- tempfile("nembral-chain-")
  if (!keep) on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  dir.create(dir, recursive = TRUE, showWarnings = FALSE)
  if (!dir.exists(dir)) stop(sprintf("cannot create the directory '%s'", dir), call. = FALSE)
  dir <- normalizePath(dir, mustWork = TRUE)

  rng <- save_rng()
  on.exit(restore_rng(rng), add = TRUE, after = FALSE)
  RNGkind("L'Ecuyer-CMRG", "Inversion", "Rejection")
  assign(".Random.seed", stream, envir = globalenv())

  old <- setwd(dir)
  on.exit(setwd(old), add = TRUE, after = FALSE)
  if (progress && chains > 1L) cat(sprintf("chain %d of %d: started\n", chain, chains))
  call_native <- function() do.call(.C, c(list(C_logisticVS), native))
  res <- if (progress) call_native() else {
    out <- NULL
    capture.output(out <- call_native())
    out
  }
  if (progress && chains > 1L) cat(sprintf("chain %d of %d: done\n", chain, chains))
  traces <- read_traces(dir, n = native$n, p = native$p)
  traces$final <- list(mu = res$mu, phi = res$phi, g = res$g)
  traces$dir <- if (keep) dir
  traces
}

# Numbers as the sampler prints them, non-finite values included.
scan_numbers <- function(file) {
  v <- tryCatch(scan(file, what = double(), quiet = TRUE), error = function(e) NULL)
  if (!is.null(v)) return(v)
  s <- scan(file, what = character(), quiet = TRUE)
  s <- sub("^-?nan(\\(.*\\))?$", "NaN", s, ignore.case = TRUE)
  s <- sub("^inf(inity)?$", "Inf", s, ignore.case = TRUE)
  s <- sub("^-inf(inity)?$", "-Inf", s, ignore.case = TRUE)
  as.double(s)
}

# A triplet file ("beta.txt", "GAM.txt"): header "p K 0", then one line
# "covariate sample value" per included covariate and recorded iteration.
# Returns the M x p sparse matrix of samples by covariates.
read_triplets <- function(file, M, p) {
  v <- scan_numbers(file)
  if (length(v) < 3L || length(v) %% 3L != 0L)
    stop(sprintf("trace file '%s' is malformed", basename(file)), call. = FALSE)
  m <- matrix(v, ncol = 3L, byrow = TRUE)
  if (m[1, 1] != p) stop(sprintf("trace file '%s' has a header for %g covariates, not %d",
                                 basename(file), m[1, 1], p), call. = FALSE)
  m <- m[-1L, , drop = FALSE]
  if (nrow(m) && (any(m[, 2] < 1 | m[, 2] > M) || any(m[, 1] < 1 | m[, 1] > p)))
    stop(sprintf("trace file '%s' has entries outside %d samples x %d covariates",
                 basename(file), M, p), call. = FALSE)
  Matrix::sparseMatrix(i = as.integer(m[, 2]), j = as.integer(m[, 1]), x = m[, 3],
                       dims = c(M, p), repr = "C")
}

#' Read the trace files of a sampler run
#'
#' Reads the seven trace files that the native sampler writes ("beta.txt",
#' "GAM.txt", "logprobs.txt", "loglik.txt", "numneighs.txt", "selects.txt",
#' "g.txt") from a directory, as kept by [logisticVS()] with `dir =`.
#'
#' @param dir the directory holding the files.
#' @param n,p the number of observations and of design columns of the run.
#' @return A list: `beta` and `GAM` (sparse M x p matrices of class
#'   `dgCMatrix`, one row per recorded iteration), `logprob`, `g`,
#'   `numneighs` (numeric vectors of length M), `visited` (the visited design
#'   column, from 1: the recorded index plus one) and `loglik` (M x n
#'   matrix).
#' @examples
#' X <- matrix(rnorm(60), 20, 3)
#' y <- rbinom(20, 1, 0.5)
#' d <- file.path(tempdir(), "nembral-example")
#' fit <- logisticVS(X, y, niter = 20, dir = d, seed = 1, progress = FALSE)
#' tr <- read_traces(d, n = 20, p = 4)
#' all.equal(tr$logprob, fit$logprob)
#' unlink(d, recursive = TRUE)
#' @export
read_traces <- function(dir, n, p) {
  f <- file.path(dir, trace_names)
  names(f) <- trace_names
  missing <- !file.exists(f)
  if (any(missing)) stop(sprintf("trace file(s) missing in '%s': %s", dir,
                                 paste(trace_names[missing], collapse = ", ")), call. = FALSE)
  logprob <- scan_numbers(f[["logprobs.txt"]])
  M <- length(logprob)
  g <- scan_numbers(f[["g.txt"]])
  numneighs <- scan_numbers(f[["numneighs.txt"]])
  selects <- scan_numbers(f[["selects.txt"]])
  ll <- scan_numbers(f[["loglik.txt"]])
  if (length(g) != M || length(numneighs) != M || length(selects) != M || length(ll) != M * n)
    stop(sprintf("trace files in '%s' disagree on the number of recorded iterations", dir),
         call. = FALSE)
  list(beta = read_triplets(f[["beta.txt"]], M, p),
       GAM = read_triplets(f[["GAM.txt"]], M, p),
       logprob = logprob, g = g, numneighs = as.integer(numneighs),
       visited = as.integer(selects) + 1L,
       loglik = matrix(ll, nrow = M, ncol = n, byrow = TRUE))
}
