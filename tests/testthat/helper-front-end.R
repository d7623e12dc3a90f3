# A minimal settings list for the R front end's .Call entries, built by
# hand so that these tests do not depend on the R code that normally builds
# it.  Neighbourhood: each covariate its own only neighbour unless nb (a
# p-by-p 0/1 matrix) is given; it goes in as 0-based compressed columns.
front_end_cfg <- function(X, y, ..., nb = diag(ncol(X)), dir = NULL) {
  X <- as.matrix(X)
  n <- nrow(X); p <- ncol(X)
  cols <- lapply(seq_len(p), function(k) which(nb[, k] != 0) - 1L)
  cfg <- list(n = n, p = p, X = as.double(X), y = as.double(y), b0 = rep(0, p),
              prior = "g_prior", g = 10, mu = rep(0.5, p), phi = rep(2, p),
              m_mu = rep(0.5, p), tau_mu = rep(2, p), sd_mu = 0.5, a_phi = 2, b_phi = 1,
              sd_phi = 0.5, a_g = 2, b_g = 2, sd_g = 0.5,
              nb_colptr = as.integer(c(0L, cumsum(lengths(cols)))),
              nb_rowidx = as.integer(unlist(cols)),
              niter = 10L, thin = 1L, flagPi = 0L, flagMuPhi = 0L, gMode = 0L,
              visits = 1L, first_candidate = 0L, latent = "logistic-mixture",
              shared_pi = FALSE, burnin = 0L, keep_loglik = FALSE, dir = dir)
  over <- list(...)
  for (nm in names(over)) cfg[nm] <- list(over[[nm]])
  cfg
}

# Start a chain, run it to the end (slices of `seconds`), close it; returns
# the number of iterations done.
front_end_run <- function(cfg, seconds = 10) {
  ptr <- .Call(nembral:::C_nembral_chain_new, cfg)
  on.exit(.Call(nembral:::C_nembral_chain_close, ptr))
  repeat {
    done <- .Call(nembral:::C_nembral_chain_run, ptr, seconds)
    if (done >= cfg$niter) break
  }
  done
}
