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
# `native` is the configuration list of one chain (see native_config()).
run_chains <- function(native, chains, seed, cores, cluster, dir, progress) {
  streams <- chain_streams(seed, chains)
  dirs <- if (is.null(dir)) vector("list", chains) else
    if (chains == 1L) list(dir) else as.list(file.path(dir, paste0("chain", seq_len(chains))))
  if (!is.null(dir)) dirs <- lapply(dirs, function(d) {
    dir.create(d, recursive = TRUE, showWarnings = FALSE)
    if (!dir.exists(d)) fail_arg("dir", sprintf("names a directory that cannot be created: '%s'", d))
    normalizePath(d, mustWork = TRUE)
  })
  parallel_run <- !is.null(cluster) || (chains > 1L && effective_cores(cores, chains) > 1L)
  one <- function(k) run_one_chain(native, stream = streams[[k]], dir = dirs[[k]], chain = k,
                                   chains = chains, progress = progress,
                                   lines = parallel_run)
  if (!is.null(cluster)) {
    res <- parallel::clusterApplyLB(cluster, seq_len(chains), run_chain_on_node,
                                    native = native, streams = streams, dirs = dirs,
                                    chains = chains, progress = progress)
  } else if (parallel_run) {
    res <- parallel::mclapply(seq_len(chains), one, mc.cores = effective_cores(cores, chains),
                              mc.preschedule = FALSE, mc.set.seed = FALSE)
  } else {
    res <- lapply(seq_len(chains), one)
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

effective_cores <- function(cores, chains) {
  if (.Platform$OS.type == "windows") return(1L)
  if (is.null(cores)) cores <- getOption("mc.cores", 2L)
  max(1L, min(as.integer(cores), chains))
}

# Entry point on a cluster node (a namespace function, so the node loads
# nembral to run it).
run_chain_on_node <- function(k, native, streams, dirs, chains, progress) {
  run_one_chain(native, stream = streams[[k]], dir = dirs[[k]], chain = k, chains = chains,
                progress = progress, lines = TRUE)
}

# One chain on its own generator stream, in slices of a fraction of a
# second: between slices R shows the progress and acts on interrupts.  The
# chain's native state is freed (and its trace files closed) whatever
# happens; the caller's generator is restored.
run_one_chain <- function(native, stream, dir = NULL, chain = 1L, chains = 1L, progress = TRUE,
                          lines = FALSE) {
  rng <- save_rng()
  on.exit(restore_rng(rng), add = TRUE)
  RNGkind("L'Ecuyer-CMRG", "Inversion", "Rejection")
  assign(".Random.seed", stream, envir = globalenv())

  native$dir <- dir
  ptr <- .Call(C_nembral_chain_new, native)
  on.exit(.Call(C_nembral_chain_close, ptr), add = TRUE, after = FALSE)
  bar <- progress_bar(native$niter, chain, chains, lines = lines, show = progress)
  repeat {
    done <- .Call(C_nembral_chain_run, ptr, 0.25)
    bar$update(done)
    if (done >= native$niter) break
  }
  bar$done()
  res <- .Call(C_nembral_chain_result, ptr)
  res$dir <- dir
  res
}

# Progress on R's message stream (suppressMessages() silences it): a bar
# with the chain, the iteration, the share done and the time left, redrawn
# in place a few times a second; chains that run in parallel write a line
# each every few seconds instead, so that their lines do not overwrite one
# another.
progress_bar <- function(niter, chain, chains, lines = FALSE, show = TRUE) {
  t0 <- Sys.time()
  last <- t0
  width <- 30L
  label <- if (chains > 1L) sprintf("chain %d/%d ", chain, chains) else ""
  text <- function(done) {
    el <- as.numeric(difftime(Sys.time(), t0, units = "secs"))
    share <- if (niter > 0) done / niter else 1
    left <- if (done > 0) el * (niter - done) / done else NA_real_
    filled <- round(width * share)
    sprintf("%s[%s%s] %3d%% iteration %d/%d, %s", label, strrep("=", filled),
            strrep(" ", width - filled), round(100 * share), done, niter,
            if (done >= niter) sprintf("%s", format_secs(el)) else
              sprintf("%s left", format_secs(left)))
  }
  list(
    update = function(done) {
      if (!show) return(invisible())
      now <- Sys.time()
      gap <- if (lines) 5 else 0.2
      if (done < niter && as.numeric(difftime(now, last, units = "secs")) < gap) return(invisible())
      last <<- now
      if (lines) message(text(done)) else message("\r", text(done), appendLF = FALSE)
    },
    done = function() {
      if (show && !lines) message("")
    })
}

format_secs <- function(s) {
  if (!is.finite(s)) return("?")
  if (s < 60) return(sprintf("%.0fs", s))
  if (s < 3600) return(sprintf("%dm%02ds", as.integer(s %/% 60), as.integer(round(s %% 60))))
  sprintf("%dh%02dm", as.integer(s %/% 3600), as.integer((s %% 3600) %/% 60))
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
