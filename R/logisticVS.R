#' Bayesian variable selection for logistic regression
#'
#' Runs the network-guided Markov chain Monte Carlo sampler for the selection
#' of covariates in a logistic regression and returns its draws as a fit
#' object.  At every iteration one candidate covariate is visited at random
#' and the inclusion of each of its neighbours (as given by `neighbours`) is
#' flipped with its conditional probability, the coefficients being
#' integrated out; then the coefficients of the chosen model, the latent
#' logistic utilities and the hyperparameters switched on are drawn.
#'
#' @section Intercept:
#' With `intercept = TRUE` (the default; in the formula interface, unless the
#' formula drops it with `- 1` or `+ 0`) a column of ones named
#' `"(Intercept)"` becomes the first column of the design matrix.  It is
#' never a candidate for selection: its prior inclusion mean is 1 (so every
#' chain starts with it), the mean of the Beta prior of that mean is 1 too (so
#' `update_mu_phi` cannot move it), and it is nobody's neighbour (its row
#' and column of the native neighbourhood matrix are zero), so no flip is
#' ever proposed for it, whatever the switches and however small the model
#' densities become.  The price is that an iteration that visits the
#' intercept proposes nothing (one visit in `ncol(x) + 1` on average).  Its
#' coefficient has prior mean 0 and, in the ordinary form, prior precision
#' `P0_intercept / g`, independent of the other coefficients.  The model
#' size reported by the methods does not count the intercept.
#'
#' @section Trace files and directories:
#' The native sampler writes seven trace files ("beta.txt", "GAM.txt",
#' "logprobs.txt", "loglik.txt", "numneighs.txt", "selects.txt" and "g.txt")
#' into its working directory.  Each chain therefore runs in a directory of
#' its own: a fresh temporary directory, removed once the files have been
#' read, or, when `dir` is given, `dir` itself (one chain) or
#' `dir/chain1`, `dir/chain2`, ... (several chains), which are kept.  The
#' caller's working directory is restored whatever happens, errors and
#' interrupts included.
#'
#' @section Random numbers and chains:
#' Chain k runs on the k-th L'Ecuyer-CMRG stream (see
#' [parallel::nextRNGStream()]) after `set.seed(seed, kind = "L'Ecuyer-CMRG")`,
#' so a chain is the same whether it runs alone, in a forked child or on a
#' cluster node, and chains of one call are independent.  When `seed` is
#' `NULL` a seed is drawn from the caller's generator (so `set.seed()` before
#' the call makes it reproducible) and stored in the fit.  The caller's
#' generator kind and state are restored afterwards.  Several chains run in
#' parallel: on the nodes of `cluster` when one is given (any cluster of the
#' \pkg{parallel} package, e.g. PSOCK or MPI, with \pkg{nembral} installed on
#' every node), otherwise in `cores` forked processes (one on Windows).
#'
#' @param x numeric design matrix of the candidate covariates (n rows), without
#'   a column for the intercept; or, for the formula method, a formula
#'   `response ~ covariates`.
#' @param formula a model formula, as for [stats::glm()].
#' @param data a data frame holding the variables of `formula`.
#' @param y the response: 0/1 numbers, `TRUE`/`FALSE`, or a factor with two
#'   levels (the second is coded 1).
#' @param neighbours neighbourhood matrix of the candidate covariates, q x q
#'   for q columns of `x`: a nonzero entry in row j of column k makes
#'   covariate j a neighbour of covariate k, that is, a visit to k proposes a
#'   flip of j.  The diagonal matters (a visited covariate is itself proposed
#'   only when its diagonal entry is nonzero).  `NULL` (the default) is the
#'   identity: single-site updates at a random covariate.
#' @param intercept logical: add an intercept that is always in the model.
#' @param prior form of the coefficient prior: `"gprior"` (prior precision
#'   \eqn{X_\gamma' \Lambda^{-1} X_\gamma / (n g)}) or `"ordinary"` (prior
#'   precision `P0 / g`).
#' @param b0 prior mean of the coefficients of the candidate covariates (one
#'   value, recycled, or one per covariate).
#' @param P0 ordinary form only: prior precision of the candidate coefficients
#'   before division by `g`, a q x q symmetric positive definite matrix or a
#'   positive number (times the identity); `NULL` means the identity.
#' @param P0_intercept ordinary form only: prior precision of the intercept
#'   before division by `g`.
#' @param g scale of the coefficient prior (its starting value when it is
#'   updated).  `NULL` means 1 in the g-prior form (a unit-information prior)
#'   and 10 in the ordinary form.
#' @param g_update how `g` moves: `"fixed"`, `"inverse-gamma"` (a draw from its
#'   inverse-gamma conditional under an inverse-gamma(`a_g`, `b_g`) prior) or
#'   `"hyper-g"` (a random-walk Metropolis step on log g, standard deviation
#'   `sd_g`, under a beta-prime(`a_g`, `b_g`) prior).
#' @param a_g,b_g parameters of the prior of `g`, read by the chosen `g_update`.
#' @param sd_g standard deviation of the proposal on log g (`"hyper-g"`).
#' @param mu prior mean of the inclusion probability of each candidate
#'   covariate, in \[0, 1\] (recycled).
#' @param phi prior precision of the inclusion probabilities, positive: the
#'   inclusion probability of covariate j has prior Beta(mu_j phi_j,
#'   (1 - mu_j) phi_j).
#' @param update_pi logical: draw the inclusion probabilities at every
#'   iteration (otherwise they stay at `mu`).
#' @param update_mu_phi logical: update `mu` and `phi` by a Metropolis step at
#'   every iteration, under a Beta prior of mean `m_mu` and precision `tau_mu`
#'   for each mu_j and a Gamma(`a_phi`, rate `b_phi`) prior for each phi_j.
#' @param m_mu,tau_mu mean in (0, 1\] and positive precision of the Beta prior
#'   of each mu_j (recycled).
#' @param sd_mu,sd_phi standard deviations of the proposals on log mu_j and log
#'   phi_j.
#' @param a_phi,b_phi shape and rate of the Gamma prior of each phi_j.
#' @param niter number of iterations of each chain, burn-in included.
#' @param burnin number of initial iterations whose draws the summaries leave
#'   out (the draws are kept in the fit).
#' @param thin recording interval: iterations 0, `thin`, 2 `thin`, ... are
#'   recorded.
#' @param chains number of chains.
#' @param cores number of forked processes for several chains when no
#'   `cluster` is given; `NULL` means `getOption("mc.cores", 2L)`.
#' @param cluster optional cluster object of the \pkg{parallel} package on
#'   whose nodes the chains run.
#' @param seed integer seed, or `NULL` to draw one from the caller's generator.
#' @param dir directory to run in and to keep the trace files in; `NULL` (the
#'   default) runs each chain in a temporary directory that is removed.
#' @param progress logical: show the sampler's progress (the line
#'   "iteration N" every 1000 iterations, and a line per chain).
#' @param ... further arguments of `logisticVS.default()` (formula method).
#'
#' @return An object of class `"logisticVS"`, a list with
#'   \describe{
#'   \item{`inclusion`}{posterior inclusion probability of every column of
#'     the design, after burn-in, all chains pooled;}
#'   \item{`beta`, `GAM`}{the recorded draws of the coefficients and of the
#'     inclusion indicators, sparse matrices (class `dgCMatrix` of
#'     \pkg{Matrix}) with one row per recorded iteration (the rows of all
#'     chains stacked) and one column per design column; excluded
#'     coefficients are structural zeros;}
#'   \item{`chain`, `iteration`, `keep`}{for each row: the chain, the
#'     iteration it records (from 1) and whether it lies after the burn-in;}
#'   \item{`logprob`}{the log-probability recorded by the sampler (log prior
#'     of model and coefficients plus log density of the latent utilities);}
#'   \item{`loglik`}{matrix of the per-observation log-likelihoods (one row
#'     per recorded iteration);}
#'   \item{`g`}{the path of `g`;}
#'   \item{`visited`, `numneighs`}{the covariate visited at each recorded
#'     iteration (column number in the design) and its number of neighbours;}
#'   \item{`size`}{the model size (the intercept not counted);}
#'   \item{`final`}{for each chain, the final `mu`, `phi` and `g`;}
#'   \item{`diagnostics`}{Gelman-Rubin statistics (several chains) and
#'     effective sample sizes of `logprob` and `size` after burn-in;}
#'   \item{`x`, `y`, `names`, `intercept`, `terms`, `xlevels`,
#'     `contrasts`}{the data and what [predict()][predict.logisticVS] needs;}
#'   \item{`settings`, `seed`, `call`, `dirs`}{the settings, the seed, the
#'     call and, when kept, the directories of the trace files.}
#'   }
#'
#' @seealso [summary.logisticVS()], [plot.logisticVS()],
#'   [predict.logisticVS()], [as.mcmc.logisticVS()], [as_draws.logisticVS()].
#'
#' @examples
#' data(Pima.tr, package = "MASS")
#' X <- scale(as.matrix(Pima.tr[, 1:7]))
#' # neighbours: covariates whose correlation exceeds 0.3 in absolute value
#' nb <- abs(cor(X)) > 0.3
#' fit <- logisticVS(X, Pima.tr$type, neighbours = nb, niter = 200, seed = 1,
#'                   progress = FALSE)
#' fit
#'
#' # the same model through a formula, two chains
#' fit2 <- logisticVS(type ~ npreg + glu + bp + skin + bmi + ped + age,
#'                    data = Pima.tr, niter = 200, chains = 2, cores = 1,
#'                    seed = 2, progress = FALSE)
#' summary(fit2)
#' @export
logisticVS <- function(x, ...) UseMethod("logisticVS")

#' @rdname logisticVS
#' @export
logisticVS.formula <- function(formula, data, ..., intercept = TRUE) {
  if (missing(data)) data <- environment(formula)
  mf <- model.frame(formula, data = data, na.action = "na.pass", drop.unused.levels = TRUE)
  tt <- terms(mf)
  y <- model.response(mf)
  if (is.null(y)) fail_arg("formula", "must have a response on its left-hand side")
  X <- model.matrix(tt, mf)
  has_int <- attr(tt, "intercept") == 1L
  X <- X[, colnames(X) != "(Intercept)", drop = FALSE]
  if (ncol(X) < 1L) fail_arg("formula", "must name at least one covariate")
  # checked here first, so that the messages name the data and the response
  X <- check_design(X, "data")
  y <- check_response(y, nrow(X), "response")
  fit <- logisticVS.default(X, y, intercept = check_flag(intercept, "intercept") && has_int, ...)
  fit$terms <- tt
  fit$xlevels <- stats::.getXlevels(tt, mf)
  fit$contrasts <- attr(X, "contrasts")
  fit$call <- match.call()
  fit$call[[1L]] <- as.name("logisticVS")
  fit
}

#' @rdname logisticVS
#' @export
logisticVS.default <- function(x, y, neighbours = NULL, intercept = TRUE,
                               prior = c("gprior", "ordinary"), b0 = 0, P0 = NULL,
                               P0_intercept = 0.01, g = NULL,
                               g_update = c("fixed", "inverse-gamma", "hyper-g"),
                               a_g = 1, b_g = 1, sd_g = 0.5, mu = 0.5, phi = 2,
                               update_pi = FALSE, update_mu_phi = FALSE, m_mu = 0.5,
                               tau_mu = 2, sd_mu = 0.5, a_phi = 2, b_phi = 1, sd_phi = 0.5,
                               niter = 5000, burnin = niter %/% 4, thin = 1, chains = 1,
                               cores = NULL, cluster = NULL, seed = NULL, dir = NULL,
                               progress = TRUE, ...) {
  if (...length()) fail_arg(names(list(...))[1] %||% "...", "is not an argument of logisticVS()")
  force(burnin)
  ## --- checks, all before anything runs ---------------------------------
  x <- check_design(x, "x")
  n <- nrow(x)
  q <- ncol(x)
  y <- check_response(y, n, "y")
  intercept <- check_flag(intercept, "intercept")
  prior <- match.arg(prior)
  g_update <- match.arg(g_update)
  neighbours <- check_neighbours(neighbours, q, colnames(x))
  b0 <- check_percov(b0, "b0", q, what = "must be finite")
  if (prior == "ordinary") {
    P0 <- check_precision(P0, q)
    P0_intercept <- check_positive(P0_intercept, "P0_intercept")
  } else if (!is.null(P0)) {
    fail_arg("P0", "is only used with prior = \"ordinary\"")
  }
  if (is.null(g)) g <- if (prior == "gprior") 1 else 10
  g <- check_positive(g, "g")
  a_g <- check_positive(a_g, "a_g")
  b_g <- check_positive(b_g, "b_g")
  sd_g <- check_positive(sd_g, "sd_g")
  mu <- check_percov(mu, "mu", q, 0, 1, what = "must lie in [0, 1]")
  phi <- check_percov(phi, "phi", q, 0, open_lower = TRUE, what = "must be positive")
  update_pi <- check_flag(update_pi, "update_pi")
  update_mu_phi <- check_flag(update_mu_phi, "update_mu_phi")
  m_mu <- check_percov(m_mu, "m_mu", q, 0, 1, open_lower = TRUE, what = "must lie in (0, 1]")
  tau_mu <- check_percov(tau_mu, "tau_mu", q, 0, open_lower = TRUE, what = "must be positive")
  sd_mu <- check_positive(sd_mu, "sd_mu")
  a_phi <- check_positive(a_phi, "a_phi")
  b_phi <- check_positive(b_phi, "b_phi")
  sd_phi <- check_positive(sd_phi, "sd_phi")
  niter <- check_count(niter, "niter")
  thin <- check_count(thin, "thin")
  burnin <- check_count(burnin, "burnin", lower = 0)
  if (burnin >= niter) fail_arg("burnin", sprintf("must be smaller than `niter` (%d)", niter))
  if (((niter - 1L) %/% thin) * thin < burnin)
    fail_arg("burnin", "leaves no recorded iteration after it; lower it or `thin`")
  chains <- check_count(chains, "chains")
  if (!is.null(cores)) cores <- check_count(cores, "cores")
  if (!is.null(cluster) && !inherits(cluster, "cluster"))
    fail_arg("cluster", "must be a cluster object of the parallel package")
  if (!is.null(seed) && (length(seed) != 1L || !is_whole(seed)))
    fail_arg("seed", "must be a single whole number or NULL")
  if (!is.null(dir) && (!is.character(dir) || length(dir) != 1L || is.na(dir) || !nzchar(dir)))
    fail_arg("dir", "must be a single directory name or NULL")
  progress <- check_flag(progress, "progress")

  ## --- the native argument block --------------------------------------
  # The intercept is column 1; it never enters a neighbour list, starts
  # included (mu = 1) and its Beta prior pins its mu at 1.
  X <- if (intercept) cbind(`(Intercept)` = 1, x) else x
  p <- ncol(X)
  k <- as.integer(intercept)
  nb_full <- matrix(0L, p, p)
  nb_full[k + seq_len(q), k + seq_len(q)] <- neighbours
  if (prior == "ordinary") {
    P0_full <- matrix(0, p, p)
    P0_full[k + seq_len(q), k + seq_len(q)] <- P0
    if (intercept) P0_full[1, 1] <- P0_intercept
  } else {
    P0_full <- matrix(0, p, p)
  }
  native <- list(
    X = as.double(X), y = y, n = as.integer(n), p = as.integer(p),
    b0 = c(if (intercept) 0, b0), P0 = as.double(P0_full), g = g,
    mu = c(if (intercept) 1, mu), phi = c(if (intercept) 1, phi),
    m_mu = c(if (intercept) 1, m_mu), tau_mu = c(if (intercept) 1, tau_mu),
    sd_mu = sd_mu, a_phi = a_phi, b_phi = b_phi, sd_phi = sd_phi,
    a_g = a_g, b_g = b_g, sd_g = sd_g, neighbours = as.integer(nb_full),
    niter = niter, thin = thin, flagPi = as.integer(update_pi),
    flagMuPhi = as.integer(update_mu_phi),
    gMode = match(g_update, c("fixed", "inverse-gamma", "hyper-g")) - 1L)

  ## --- seed and chains -------------------------------------------------
  if (is.null(seed)) seed <- sample.int(.Machine$integer.max, 1L)
  seed <- as.integer(seed)
  runs <- run_chains(native, chains = chains, seed = seed, cores = cores, cluster = cluster,
                     dir = dir, progress = progress)

  settings <- list(prior = prior, b0 = b0, P0 = if (prior == "ordinary") P0,
                   P0_intercept = if (prior == "ordinary" && intercept) P0_intercept,
                   g = g, g_update = g_update, a_g = a_g, b_g = b_g, sd_g = sd_g,
                   mu = mu, phi = phi, update_pi = update_pi, update_mu_phi = update_mu_phi,
                   m_mu = m_mu, tau_mu = tau_mu, sd_mu = sd_mu, a_phi = a_phi, b_phi = b_phi,
                   sd_phi = sd_phi, neighbours = neighbours, niter = niter, burnin = burnin,
                   thin = thin, chains = chains)
  dimnames(settings$neighbours) <- list(colnames(x), colnames(x))
  fit <- assemble_fit(runs, X = X, y = y, intercept = intercept, settings = settings,
                      seed = seed, native = native)
  fit$call <- match.call()
  fit$call[[1L]] <- as.name("logisticVS")
  fit
}

`%||%` <- function(a, b) if (is.null(a) || !nzchar(a)) b else a

