# Chains through the future framework.
#
# When the future.apply package is installed and the user has chosen a plan
# other than sequential (future::plan(multisession), a cluster plan, ...),
# run_chains() hands the chains to it.  `one(k)` runs chain k on its own
# L'Ecuyer-CMRG stream, set inside the chain, so the draws are the same
# whatever the backend; the future framework is therefore told not to seed
# (future.seed = NULL) and to send one chain per future.

# TRUE when chains should go through futures.
future_plan_active <- function() {
  requireNamespace("future", quietly = TRUE) &&
    requireNamespace("future.apply", quietly = TRUE) &&
    !inherits(future::plan(), "sequential")
}

# The results of one(1), ..., one(chains), each in a future of the current
# plan.  An error in a chain comes back as a "try-error", as with
# parallel::mclapply(); an interrupt of a chain (its worker received one) as
# a "nembral_interrupted" result, so that the caller reports it as it does
# for forked chains, the chain having closed its files first.  An interrupt
# that the future framework reports in place of the chain's result is
# turned into the same message.
run_chains_future <- function(one, chains) {
  tryCatch(
    future.apply::future_lapply(seq_len(chains), function(k)
      tryCatch(try(one(k), silent = TRUE),
               interrupt = function(e) structure(list(chain = k), class = "nembral_interrupted")),
      future.seed = NULL, future.chunk.size = 1L, future.packages = "nembral"),
    FutureInterruptError = function(e)
      stop("the chains were interrupted (a worker of the future plan received an interrupt); their trace files, if kept, hold the records made until then",
           call. = FALSE))
}
