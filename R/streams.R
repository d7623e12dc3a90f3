# Generator streams of the chains.

# Chain k runs on the k-th L'Ecuyer-CMRG stream of the seed: stream 1 is the
# state after set.seed(seed), stream k + 1 is nextRNGStream(stream k).  The
# streams are made one at a time, as the chains start; a job that gets only
# the seed (a cluster node) derives its own.  The caller's generator is
# left as it was.
first_stream <- function(seed) {
  old <- save_rng()
  on.exit(restore_rng(old), add = TRUE)
  RNGkind("L'Ecuyer-CMRG", "Inversion", "Rejection")
  set.seed(seed)
  get(".Random.seed", envir = globalenv())
}

chain_stream <- function(seed, k) {
  s <- first_stream(seed)
  for (i in seq_len(k - 1L)) s <- parallel::nextRNGStream(s)
  s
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
