# Binomial counts under the Polya-Gamma scheme: time and memory grow with
# the number of rows, not with the number of trials.  40 rows of
# cbind(successes, failures) with 10^3 ... 10^9 trials in all, 1000
# iterations each: seconds, the process's peak resident memory above what
# it held before the fit (VmHWM, Linux; after a small fit that loads
# what a fit loads), and the posterior mean of the
# slope against glm's estimate.  For 4 * 10^4 trials the same data as
# Bernoulli rows (logistic-mixture scheme, which expands them) for
# comparison; above 10^7 trials that scheme refuses with a message.  Each
# case runs in a fresh R process so that the peaks do not mix.
#
#   R_LIBS=/path/to/lib Rscript bench/bench_counts.R
one_case <- function(total, latent) {
  code <- sprintf('
    suppressMessages(library(nembral))
    hwm <- function() {
      s <- grep("^VmHWM", readLines("/proc/self/status"), value = TRUE)
      if (length(s)) as.numeric(gsub("[^0-9]", "", s)) / 1024 else NA
    }
    set.seed(1)
    d <- data.frame(x = rnorm(40))
    m <- rep(%.0f / 40, 40)
    d$s <- rbinom(40, m, plogis(0.3 + 0.5 * d$x)); d$f <- m - d$s
    ml <- coef(glm(cbind(s, f) ~ x, data = d, family = binomial))[2]
    # a small fit first, so that the packages the fit loads are in memory
    invisible(suppressWarnings(logisticVS(cbind(s, f) ~ x, data = data.frame(x = d$x[1:10], s = 1, f = 1), latent = "%s",
      niter = 20, chains = 1, seed = 1, progress = FALSE)))
    before <- hwm()
    t <- system.time(r <- tryCatch(suppressWarnings(logisticVS(cbind(s, f) ~ x, data = d,
      latent = "%s", niter = 1000, chains = 1, seed = 1, progress = FALSE)),
      error = function(e) conditionMessage(e)))[["elapsed"]]
    if (is.character(r)) cat(sprintf("refused: %%s\\n", substr(r, 1, 90))) else
    cat(sprintf("%%.2f %%.1f %%.5f %%.5f %%d\\n", t, hwm() - before,
                mean(r$beta[r$keep, "x"]), ml, nrow(r$x)))', total, latent, latent)
  out <- system2(file.path(R.home("bin"), "Rscript"), c("-e", shQuote(code)), stdout = TRUE)
  out[length(out)]
}
cases <- rbind(data.frame(total = 10^c(3, 5, 7, 9), latent = "polya-gamma"),
               data.frame(total = c(4e4, 4e7), latent = "logistic-mixture"))
for (k in seq_len(nrow(cases))) {
  res <- one_case(cases$total[k], cases$latent[k])
  if (startsWith(res, "refused")) {
    cat(sprintf("%-17s %.0e trials: %s\n", cases$latent[k], cases$total[k], res))
  } else {
    v <- scan(text = res, quiet = TRUE)
    cat(sprintf("%-17s %.0e trials: %6.2f s, peak +%6.1f MB, slope %.5f (glm %.5f), %d rows\n",
                cases$latent[k], cases$total[k], v[1], v[2], v[3], v[4], as.integer(v[5])))
  }
}
