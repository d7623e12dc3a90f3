# Running chains of the native sampler and reading their trace files.

trace_names <- c("beta.txt", "GAM.txt", "logprobs.txt", "loglik.txt", "numneighs.txt",
                 "selects.txt", "g.txt")

## --- generator streams ----------------------------------------------------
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

## --- run directories ------------------------------------------------------
# The run directory is the user's: the front end never replaces a file it
# did not write in this call.  Each chain writes its seven trace files into
# `dir` (one chain) or dir/chain1, dir/chain2, ... (several chains).  A
# chain directory that already holds a trace name (a file, a directory or
# a symbolic link, dangling or not) is refused before anything runs, unless
# `overwrite = TRUE`: then exactly those names are removed (a link, never
# its target) right before the chain creates its files afresh.

chain_dirs <- function(dir, chains) {
  if (chains == 1L) dir else file.path(dir, paste0("chain", seq_len(chains)))
}

# Whether each path exists, a symbolic link counting as existing even when
# it dangles (it is never followed).
path_present <- function(f) {
  link <- Sys.readlink(f)
  file.exists(f) | (!is.na(link) & nzchar(link))
}

is_link <- function(f) {
  link <- Sys.readlink(f)
  !is.na(link) & nzchar(link)
}

# The trace names present in one directory, as full paths.
present_traces <- function(d) {
  f <- file.path(d, trace_names)
  f[path_present(f)]
}

# The checks of `dir` that come before anything runs; nothing is created.
# `dir` must be a directory, or a path whose nearest existing ancestor is a
# directory one may write to; so must every chain directory; and no chain
# directory may hold a trace name, unless `overwrite` (and then none of them
# may be a directory).
check_run_dir <- function(dir, chains, overwrite) {
  if (is.null(dir)) return(invisible())
  d <- path.expand(dir)
  check_creatable(d, d)
  dirs <- chain_dirs(d, chains)
  if (chains > 1L) {
    blocked <- dirs[path_present(dirs) & !dir.exists(dirs)]
    if (length(blocked))
      fail_arg("dir", sprintf("holds %s that is not a directory, where the chain's directory would go: %s; remove it or give another `dir`",
                              if (length(blocked) > 1L) "entries" else "an entry",
                              quote_list(blocked)))
    locked <- dirs[dir.exists(dirs) & file.access(dirs, 2L) != 0L]
    if (length(locked))
      fail_arg("dir", sprintf("holds chain directories you may not write to: %s; give another `dir`",
                              quote_list(locked)))
  }
  present <- lapply(dirs, present_traces)
  has <- lengths(present) > 0L
  if (!any(has)) return(invisible())
  where <- quote_list(vapply(which(has), function(k)
    sprintf("'%s' (%s)", dirs[k], paste(basename(present[[k]]), collapse = ", ")), ""), quote = FALSE)
  if (!overwrite)
    fail_arg("dir", sprintf("already holds trace files, which this run would replace: %s; give another `dir`, remove them, or use `overwrite = TRUE`",
                            where))
  f <- unlist(present[has])
  folders <- f[dir.exists(f) & !is_link(f)]
  if (length(folders))
    fail_arg("dir", sprintf("holds %s named like %s, which `overwrite = TRUE` does not remove: %s",
                            if (length(folders) > 1L) "directories" else "a directory",
                            if (length(folders) > 1L) "trace files" else "a trace file",
                            quote_list(folders)))
  invisible()
}

# `d` exists as a directory one may write to, or can be created: its
# nearest existing ancestor is a directory one may write to.
check_creatable <- function(d, label) {
  if (dir.exists(d)) {
    if (file.access(d, 2L) != 0L)
      fail_arg("dir", sprintf("names the directory '%s', which you may not write to; give another `dir`", label))
    return(invisible())
  }
  if (path_present(d))
    fail_arg("dir", sprintf("names '%s', which exists and is not a directory; give another `dir`", label))
  up <- d
  repeat {
    parent <- dirname(up)
    if (identical(parent, up)) break
    up <- parent
    if (path_present(up)) break
  }
  if (!dir.exists(up))
    fail_arg("dir", sprintf("names a directory that cannot be created: '%s' ('%s' is not a directory); give a path under an existing directory",
                            label, up))
  if (file.access(up, 2L) != 0L)
    fail_arg("dir", sprintf("names a directory that cannot be created: '%s' (you may not write to '%s'); give a directory you may write to",
                            label, up))
  invisible()
}

quote_list <- function(x, quote = TRUE, most = 5L) {
  if (quote) x <- sprintf("'%s'", x)
  more <- length(x) - most
  paste0(paste(head(x, most), collapse = ", "),
         if (more > 0L) sprintf(" and %d more", more) else "")
}

# Create the chain directories (after check_run_dir()); their normalised
# paths, or NULL without `dir`.
make_run_dirs <- function(dir, chains) {
  if (is.null(dir)) return(NULL)
  dirs <- chain_dirs(path.expand(dir), chains)
  for (d in dirs) {
    why <- NULL
    if (!dir.exists(d))
      withCallingHandlers(dir.create(d, recursive = TRUE),
                          warning = function(w) {
                            why <<- conditionMessage(w)
                            invokeRestart("muffleWarning")
                          })
    if (!dir.exists(d))
      fail_arg("dir", sprintf("names a directory that cannot be created: '%s'%s", d,
                              if (is.null(why)) "" else sprintf(" (%s)", why)))
  }
  normalizePath(dirs, mustWork = TRUE)
}

## --- the prior on the scale of the linear predictor -----------------------
# Checked before the run, so that the sampler never meets numbers that
# overflow: the prior mean of each coefficient times the largest |x| of its
# covariate (its share of the prior linear predictor) is at most
# `max_prior_eta` = 700, below the log of the largest double (709.8), where
# exp() overflows; and the prior precisions over g -- P0_intercept / g and
# the diagonal of P0 / g in the ordinary form, (max |x_j|)^2 / g, a bound
# on the diagonal of X'X / (n g), in the g-prior form -- lie between the
# smallest normal double and 1e300 (the ordinary form; in the g-prior form
# only the upper end matters).  `xmax` is the largest |x| of each
# candidate column.
max_prior_eta <- 700
check_prior_scale <- function(b0, g, xmax, prior, P0, P0_intercept, intercept, names) {
  eta <- abs(b0) * xmax
  if (any(eta > max_prior_eta)) {
    j <- which.max(eta)
    fail_arg("b0", sprintf("puts the prior linear predictor out of range: |b0| times the largest |x| of covariate '%s' is %.3g, above %g (exp() overflows near 709); give prior means on the scale of the coefficients, at most %.3g for this covariate",
                           names[j], eta[j], max_prior_eta, max_prior_eta / xmax[j]))
  }
  d <- if (prior == "ordinary")
    c(if (intercept) P0_intercept, if (is.null(P0)) 1 else if (length(P0) == 1L) P0 else diag(P0)) else
    xmax^2
  d <- d[is.finite(d) & d > 0]
  if (!length(d)) return(invisible())
  hi <- if (prior == "ordinary") min(d) / .Machine$double.xmin else Inf
  lo <- max(d) / 1e300
  if (g < lo || g > hi)
    fail_arg("g", if (prior == "ordinary")
      sprintf("is %.3g, where the prior precisions P0 / g and P0_intercept / g must lie between the smallest normal double and 1e300; give a g between %.3g and %.3g",
              g, lo, hi) else
      sprintf("is %.3g, where the prior precisions, about (max |x|)^2 / g, must be at most 1e300; give a g of at least %.3g",
              g, lo))
  invisible()
}

## --- chains ----------------------------------------------------------------
# Run the chains: one after the other, in forked processes, or on a cluster.
# `native` is the configuration list of one chain (built by logisticVS.default()).
# Nothing that grows with the number of chains is built before they start
# but their directories; the streams are made as the chains start.
run_chains <- function(native, chains, seed, cores, cluster, dir, progress, overwrite = FALSE) {
  check_run_dir(dir, chains, overwrite)
  dirs <- make_run_dirs(dir, chains)
  dir_of <- function(k) if (is.null(dirs)) NULL else dirs[[k]]
  futures <- is.null(cluster) && chains > 1L && future_plan_active()
  parallel_run <- !is.null(cluster) || futures ||
    (chains > 1L && effective_cores(cores, chains) > 1L)
  # how many chains run at a time, for the time left of the whole queue
  slots <- if (!is.null(cluster)) length(cluster) else if (futures) future_workers() else
    effective_cores(cores, chains)
  one <- function(k, stream) run_one_chain(native, stream = stream, dir = dir_of(k), chain = k,
                                           chains = chains, progress = progress,
                                           lines = parallel_run, overwrite = overwrite,
                                           slots = slots)
  if (!is.null(cluster)) {
    res <- parallel::clusterApplyLB(cluster, seq_len(chains), run_chain_on_node,
                                    native = native, seed = seed, dirs = dirs,
                                    chains = chains, progress = progress, overwrite = overwrite,
                                    slots = slots)
  } else if (futures) {
    res <- run_chains_future(function(k, report)
      run_chain_on_node(k, native = native, seed = seed, dirs = dirs, chains = chains,
                        progress = progress, overwrite = overwrite, slots = slots,
                        report = report), chains, steps = if (progress) chains * native$niter else 0)
  } else if (parallel_run) {
    res <- run_forked(chains, effective_cores(cores, chains), seed, one)
  } else {
    res <- vector("list", chains)
    stream <- first_stream(seed)
    for (k in seq_len(chains)) {
      res[[k]] <- one(k, stream)
      if (k < chains) stream <- parallel::nextRNGStream(stream)
    }
  }
  for (k in seq_along(res)) check_chain_result(res[[k]], k)
  res
}

check_chain_result <- function(r, k) {
  if (inherits(r, "try-error")) {
    cond <- attr(r, "condition")
    stop(sprintf("chain %d failed: %s", k,
                 if (is.null(cond)) sub("\n$", "", as.character(r)) else conditionMessage(cond)),
         call. = FALSE)
  }
  if (inherits(r, "nembral_interrupted"))
    stop(sprintf("chain %d was interrupted (its process received an interrupt); its trace files, if kept, hold the records made until then",
                 k), call. = FALSE)
  if (!is.list(r))
    stop(sprintf("chain %d produced no result (its process ended early)", k), call. = FALSE)
  invisible()
}

# Forked processes for the chains: `cores`, or by default every core this
# process may use (parallelly::availableCores() reads mc.cores, the limits
# of R CMD check, cgroups and cluster schedulers), never more than the
# chains; one where R cannot fork.
effective_cores <- function(cores, chains) {
  if (.Platform$OS.type == "windows") return(1L)
  if (is.null(cores)) cores <- parallelly::availableCores()
  max(1L, min(as.integer(cores), chains))
}

# Entry point on a cluster node (a namespace function, so the node loads
# nembral to run it); the node derives the chain's stream from the seed.
run_chain_on_node <- function(k, native, seed, dirs, chains, progress, overwrite = FALSE,
                              slots = 1L, report = NULL) {
  run_one_chain(native, stream = chain_stream(seed, k), dir = if (!is.null(dirs)) dirs[[k]],
                chain = k, chains = chains, progress = progress, lines = TRUE,
                overwrite = overwrite, slots = slots, report = report)
}

# The chains in forked processes, at most `cores` at a time, each started
# when a slot frees up (so that the streams are made one by one).  Whatever
# ends this function -- the end of the chains, a failed chain, an error or
# an interrupt of this process -- the children still running are asked to
# stop with an interrupt (each closes its chain, so that its trace files
# hold whole records), then killed if they do not end within `grace`
# seconds, and collected, so that none is left running or unreaped.
run_forked <- function(chains, cores, seed, one, grace = 10) {
  active <- list()  # the running children, by chain number
  started <- integer(0)  # every child's pid, to reap them all at the end
  on.exit(stop_children(active, grace), add = TRUE)
  on.exit(reap_children(started), add = TRUE)
  # a child starts inside the parent's suspendInterrupts() below: it allows
  # them again, so that an interrupt stops its chain
  job <- function(k, stream) {
    tryCatch(allowInterrupts(one(k, stream)),
             interrupt = function(e) structure(list(chain = k), class = "nembral_interrupted"))
  }
  res <- vector("list", chains)
  stream <- first_stream(seed)
  k <- 0L
  repeat {
    while (k < chains && length(active) < cores) {
      # no interrupt between the fork and the bookkeeping: every child is
      # in `active` until its result is in `res`
      suspendInterrupts({
        k <- k + 1L
        active[[as.character(k)]] <- parallel::mcparallel(job(k, stream), name = as.character(k),
                                                          mc.set.seed = FALSE)
        started <- c(started, as.integer(active[[as.character(k)]]$pid))
        if (k < chains) stream <- parallel::nextRNGStream(stream)
      })
    }
    if (!length(active)) break
    failed <- suspendInterrupts({
      got <- parallel::mccollect(active, wait = FALSE, timeout = 0.2)
      for (nm in names(got)) {
        if (!is.null(got[[nm]])) res[[as.integer(nm)]] <- got[[nm]]
        active[[nm]] <- NULL
      }
      names(got)[vapply(got, function(r) !is.list(r) || inherits(r, "nembral_interrupted"),
                        logical(1))]
    })
    # a failed chain ends the run: the others are stopped and the first
    # failure is reported
    if (length(failed)) {
      first <- min(as.integer(failed))
      stop_children(active, grace)
      active <- list()
      check_chain_result(res[[first]], first)
    }
  }
  res
}

# Wait (briefly, without blocking) until the chains' processes have been
# reaped: parallel reaps its children on SIGCHLD, but another package's
# handler may take that signal first and leave them as zombies.
reap_children <- function(pids, within = 10) {
  deadline <- Sys.time() + within
  while (length(pids) && Sys.time() < deadline) {
    pids <- pids[!.Call(C_nembral_reap, pids)]
    if (length(pids)) Sys.sleep(0.02)
  }
  invisible()
}

# Stop forked children: an interrupt first, so that each closes its chain,
# then a kill after `grace` seconds; every child is collected.  Interrupts
# of this process are held back meanwhile (the wait is bounded).
stop_children <- function(active, grace = 10) {
  if (!length(active)) return(invisible())
  suspendInterrupts({
    pids <- function() vapply(active, function(j) as.integer(j$pid), integer(1))
    tools::pskill(pids(), tools::SIGINT)
    deadline <- Sys.time() + grace
    while (length(active) && Sys.time() < deadline) {
      got <- parallel::mccollect(active, wait = FALSE, timeout = 0.2)
      for (nm in names(got)) active[[nm]] <- NULL
    }
    if (length(active)) {
      tools::pskill(pids(), tools::SIGKILL)
      suppressWarnings(parallel::mccollect(active, wait = TRUE))
    }
  })
  invisible()
}

# One chain on its own generator stream, in slices of a fraction of a
# second: between slices R shows the progress and acts on interrupts.  The
# chain's native state is freed (and its trace files closed, so that they
# hold whole records) whatever happens; the caller's generator is restored.
run_one_chain <- function(native, stream, dir = NULL, chain = 1L, chains = 1L, progress = TRUE,
                          lines = FALSE, overwrite = FALSE, slots = 1L, report = NULL) {
  rng <- save_rng()
  on.exit(restore_rng(rng), add = TRUE)
  RNGkind("L'Ecuyer-CMRG", "Inversion", "Rejection")
  native$dir <- dir
  ptr <- NULL
  on.exit(if (!is.null(ptr)) .Call(C_nembral_chain_close, ptr), add = TRUE, after = FALSE)
  ptr <- suspendInterrupts(open_chain(native, stream, dir, overwrite))
  bar <- progress_bar(native$niter, chain, chains, lines = lines, show = progress && is.null(report),
                      slots = slots, report = report)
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

# Start a chain on `stream`.  With `overwrite`, the trace names already in
# its directory go first: symbolic links at once (no live run writes
# through a link), regular files only once the native side has found the
# directory free -- it takes the directory's lock before it creates a file,
# so a first attempt fails on a live run's lock rather than on its files,
# and the files of a live run are never removed.
open_chain <- function(native, stream, dir, overwrite) {
  start <- function() {
    assign(".Random.seed", stream, envir = globalenv())
    tryCatch(.Call(C_nembral_chain_new, native),
             error = function(e) stop(conditionMessage(e), call. = FALSE))
  }
  if (is.null(dir) || !overwrite) return(start())
  present <- present_traces(dir)
  links <- present[is_link(present)]
  if (length(links)) unlink(links)
  if (length(links) == length(present)) return(start())
  ptr <- tryCatch(start(), error = function(e) {
    if (grepl("in use by another nembral run", conditionMessage(e), fixed = TRUE)) stop(e)
    NULL
  })
  if (!is.null(ptr)) return(ptr)
  unlink(present_traces(dir))
  start()
}

## --- progress ---------------------------------------------------------------
# Progress on R's message stream (suppressMessages() silences it): a bar
# with the chain, the iteration, the share done and the time left, redrawn
# in place a few times a second; chains that run in parallel write a line
# each every few seconds instead, so that their lines do not overwrite one
# another.  The time left is that of the whole run: this chain's rest and,
# when more chains wait than there are `slots` (chains run at a time), the
# waves of chains still to start, each as long as this one.  `report`, a
# progressr progressor (chains in futures), receives the iterations done
# instead, so that they reach the user's session while the chains run.
progress_bar <- function(niter, chain, chains, lines = FALSE, show = TRUE, slots = 1L,
                         report = NULL) {
  t0 <- Sys.time()
  last <- t0
  reported <- 0
  width <- 30L
  label <- if (chains > 1L) sprintf("chain %d/%d ", chain, chains) else ""
  queued <- max(0L, chains - chain - (max(1L, slots) - 1L))
  waves <- ceiling(queued / max(1L, slots))
  text <- function(done, el = as.numeric(difftime(Sys.time(), t0, units = "secs"))) {
    share <- if (niter > 0) done / niter else 1
    left <- if (done > 0) el * (niter - done + waves * niter) / done else NA_real_
    filled <- round(width * share)
    sprintf("%s[%s%s] %3d%% iteration %d/%d, %s", label, strrep("=", filled),
            strrep(" ", width - filled), round(100 * share), done, niter,
            if (done >= niter) sprintf("%s", format_secs(el)) else
              sprintf("%s left%s", format_secs(left),
                      if (queued > 0L) sprintf(" for all %d chains", chains) else ""))
  }
  list(
    text = text,
    update = function(done) {
      if (!is.null(report) && done > reported) {
        report(amount = done - reported, message = sprintf("chain %d/%d", chain, chains))
        reported <<- done
      }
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


## --- reading trace files --------------------------------------------------
# read_traces() takes only what the sampler can have written, and names the
# file and the line of anything else.  The sampler writes:
#   beta.txt, GAM.txt   a header "p K 0" ("%d %d %.10e" / "%d %d %d", K =
#                       niter %/% thin), then a line "covariate sample
#                       value" ("%d %d %.10e" / "%d %d 1") per included
#                       covariate and record, samples in increasing order
#                       and covariates increasing within a sample
#   logprobs.txt, g.txt one line of values "%.4f ", one per record
#   numneighs.txt,      one line of values "%d ", one per record
#   selects.txt           (the visited covariate from 0)
#   loglik.txt          a line of n values "%.4f " per record
# The floating formats may also print infinities and NaNs as the C library
# spells them ("inf", "-inf", "nan", "-nan", "nan(...)", in any case).  An
# interrupted run keeps whole records only, so all files agree on the
# number of records M, which is at most K + 1.

nonfinite_rx <- "[-+]?(?i:inf(?:inity)?|nan(?:\\([0-9A-Za-z_]*\\))?)"
value_rx <- c(
  "%d" = "-?[0-9]+",
  "%.4f" = paste0("(?:-?[0-9]+\\.[0-9]{4}|", nonfinite_rx, ")"),
  "%.10e" = paste0("(?:-?[0-9]\\.[0-9]{10}e[-+][0-9]{2,3}|", nonfinite_rx, ")"))

trace_error <- function(file, line, what) {
  stop(sprintf("trace file '%s', line %.0f: %s", file, line, what), call. = FALSE)
}

show_token <- function(tok) {
  if (nchar(tok, "bytes") > 40L) tok <- paste0(substr(tok, 1L, 37L), "...")
  sprintf("'%s'", tok)
}

is_token <- function(tok, fmt) grepl(sprintf("^%s$", value_rx[[fmt]]), tok, perl = TRUE, useBytes = TRUE)

# Tokens known to match their format, as numbers.
to_numbers <- function(tok) {
  v <- suppressWarnings(as.numeric(tok))
  odd <- which(is.na(v))
  if (length(odd))
    v[odd] <- ifelse(grepl("nan", tok[odd], ignore.case = TRUE), NaN,
                     ifelse(startsWith(tok[odd], "-"), -Inf, Inf))
  v
}

# A value printed by a finite format that reads as infinite cannot come
# from the sampler (its doubles are at most .Machine$double.xmax).
overflows <- function(v, tok) is.infinite(v) & !grepl("^[-+]?(?i:inf)", tok, perl = TRUE)

ends_with_newline <- function(file) {
  size <- file.size(file)
  if (is.na(size) || size == 0) return(TRUE)
  con <- file(file, "rb")
  on.exit(close(con), add = TRUE)
  seek(con, size - 1)
  identical(readBin(con, "raw", 1L), as.raw(10L))
}

# Why one line of space-terminated values is not what the sampler writes.
bad_value_line <- function(file, line, text, fmt, n = NULL, unit = "value") {
  if (!nzchar(text))
    trace_error(file, line, sprintf("is empty, where a record has %s", if (is.null(n)) "values" else sprintf("%d values", n)))
  if (!endsWith(text, " "))
    trace_error(file, line, sprintf("ends without the space that follows every %s: its last record is incomplete", unit))
  tok <- strsplit(text, " ", fixed = TRUE, useBytes = TRUE)[[1]]
  empty <- which(!nzchar(tok))
  if (length(empty))
    trace_error(file, line, sprintf("%s %d is empty (a space too many)", unit, empty[1]))
  bad <- which(!is_token(tok, fmt))
  if (length(bad))
    trace_error(file, line, sprintf("%s %d, %s, is not a number as the sampler writes it (%s)",
                                    unit, bad[1], show_token(tok[bad[1]]), fmt))
  if (!is.null(n) && length(tok) != n)
    trace_error(file, line, sprintf("has %d values, not %d (one per observation)", length(tok), n))
  trace_error(file, line, "is malformed")
}

# A one-line file of values "fmt ".
read_value_line <- function(file, fmt) {
  lines <- readLines(file, warn = FALSE)
  if (length(lines) > 1L) trace_error(file, 2, "the sampler writes this file as a single line")
  if (!length(lines) || !nzchar(lines[[1]])) return(numeric(0))
  text <- lines[[1]]
  if (!endsWith(text, " ")) bad_value_line(file, 1, text, fmt)
  tok <- strsplit(text, " ", fixed = TRUE, useBytes = TRUE)[[1]]
  if (!all(nzchar(tok)) || !all(is_token(tok, fmt))) bad_value_line(file, 1, text, fmt)
  v <- to_numbers(tok)
  over <- which(overflows(v, tok))
  if (length(over))
    trace_error(file, 1, sprintf("value %d, %s, overflows a double: the sampler cannot have written it",
                                 over[1], show_token(tok[over[1]])))
  v
}

# A file of lines of n values "fmt " each ("loglik.txt").  Each line is
# checked with one regular expression and a count of its spaces; the
# numbers are then read by scan(), so that big files are read fast.
read_value_lines <- function(file, fmt, n) {
  lines <- readLines(file, warn = FALSE)
  M <- length(lines)
  if (M == 0L) return(list(M = 0L, values = numeric(0)))
  if (!ends_with_newline(file))
    trace_error(file, M, "has no newline at its end: its record is incomplete")
  ok <- grepl(sprintf("^(?:%s )*$", value_rx[[fmt]]), lines, perl = TRUE, useBytes = TRUE)
  count <- nchar(lines, "bytes") - nchar(gsub(" ", "", lines, fixed = TRUE, useBytes = TRUE), "bytes")
  bad <- which(!ok | count != n)
  if (length(bad)) bad_value_line(file, bad[1], lines[[bad[1]]], fmt, n)
  v <- tryCatch(scan(file, what = double(), quiet = TRUE), error = function(e) NULL)
  if (length(v) != M * n) v <- to_numbers(unlist(strsplit(lines, " ", fixed = TRUE, useBytes = TRUE)))
  for (i in which(is.infinite(v))) {
    line <- (i - 1) %/% n + 1
    field <- (i - 1) %% n + 1
    tok <- strsplit(lines[[line]], " ", fixed = TRUE, useBytes = TRUE)[[1]][field]
    if (overflows(v[i], tok))
      trace_error(file, line, sprintf("value %d, %s, overflows a double: the sampler cannot have written it",
                                      field, show_token(tok)))
  }
  list(M = M, values = v)
}

# A triplet file: header "p K zero", then lines "covariate sample value",
# for M records.  Returns the columns and the header's K.
read_triplet_file <- function(file, p, M, fmt, zero) {
  lines <- readLines(file, warn = FALSE)
  if (!length(lines))
    trace_error(file, 1, sprintf("the header \"p K %s\" is missing", zero))
  if (!ends_with_newline(file))
    trace_error(file, length(lines), "has no newline at its end: its record is incomplete")
  hdr <- strsplit(lines[[1]], " ", fixed = TRUE, useBytes = TRUE)[[1]]
  if (length(hdr) != 3L || !all(grepl("^[0-9]+$", hdr[1:2])) || !identical(hdr[3], zero))
    trace_error(file, 1, sprintf("the header %s is not \"p K %s\" (the numbers of design columns and of records)",
                                 show_token(lines[[1]]), zero))
  hp <- as.numeric(hdr[1])
  K <- as.numeric(hdr[2])
  if (hp != p)
    trace_error(file, 1, sprintf("the header is for %s design columns, not %d", hdr[1], p))
  if (M > K + 1)
    trace_error(file, 1, sprintf("the header allows at most %.0f records (niter %%/%% thin, one more when thin does not divide niter), but 'logprobs.txt' holds %d",
                                 K + 1, M))
  body <- lines[-1L]
  ok <- grepl(sprintf("^[0-9]+ [0-9]+ %s$", value_rx[[fmt]]), body, perl = TRUE, useBytes = TRUE)
  if (!all(ok)) {
    i <- which(!ok)[1]
    f <- strsplit(body[[i]], " ", fixed = TRUE, useBytes = TRUE)[[1]]
    if (length(f) != 3L || !all(nzchar(f)))
      trace_error(file, i + 1, sprintf("has %d fields, not 3 (covariate, sample, value) separated by single spaces",
                                       length(f)))
    what <- c("the covariate number", "the sample number", "the value")
    fmts <- c("%d", "%d", fmt)
    for (j in 1:3) {
      good <- if (j < 3L) grepl("^[0-9]+$", f[j]) else is_token(f[j], fmt)
      if (!good)
        trace_error(file, i + 1, sprintf("%s %s is not %s as the sampler writes it (%s)", what[j],
                                         show_token(f[j]),
                                         if (j < 3L) "a whole number" else "a number", fmts[j]))
    }
    trace_error(file, i + 1, "is malformed")
  }
  if (!length(body)) return(list(col = numeric(0), sample = numeric(0), value = numeric(0), K = K))
  m <- tryCatch(scan(file, what = list(0, 0, 0), skip = 1L, quiet = TRUE), error = function(e) NULL)
  if (is.null(m) || length(m[[1]]) != length(body)) {
    f <- strsplit(body, " ", fixed = TRUE, useBytes = TRUE)
    m <- lapply(1:3, function(j) to_numbers(vapply(f, `[`, "", j)))
  }
  col <- m[[1]]; smp <- m[[2]]; val <- m[[3]]
  out <- which(col < 1 | col > p)
  if (length(out))
    trace_error(file, out[1] + 1, sprintf("the covariate number %.0f lies outside 1 to %d", col[out[1]], p))
  out <- which(smp < 1 | smp > M)
  if (length(out))
    trace_error(file, out[1] + 1, sprintf("the sample number %.0f lies outside 1 to %d, the records in 'logprobs.txt'",
                                          smp[out[1]], M))
  key <- (smp - 1) * p + col
  dup <- which(duplicated(key))
  if (length(dup)) {
    i <- dup[1]
    trace_error(file, i + 1, sprintf("repeats the entry of covariate %.0f and sample %.0f of line %d",
                                     col[i], smp[i], match(key[i], key) + 1L))
  }
  back <- which(diff(key) < 0)
  if (length(back))
    trace_error(file, back[1] + 2, sprintf("covariate %.0f of sample %.0f comes after covariate %.0f of sample %.0f: the sampler writes the samples, and the covariates of each sample, in increasing order",
                                           col[back[1] + 1], smp[back[1] + 1], col[back[1]], smp[back[1]]))
  for (i in which(is.infinite(val))) {
    tok <- strsplit(body[[i]], " ", fixed = TRUE, useBytes = TRUE)[[1]][3]
    if (overflows(val[i], tok))
      trace_error(file, i + 1, sprintf("the value %s overflows a double: the sampler cannot have written it",
                                       show_token(tok)))
  }
  list(col = col, sample = smp, value = val, K = K)
}

#' Read the trace files of a sampler run
#'
#' Reads the seven trace files that the native sampler writes ("beta.txt",
#' "GAM.txt", "logprobs.txt", "loglik.txt", "numneighs.txt", "selects.txt",
#' "g.txt") from a directory, as kept by [logisticVS()] with `dir =`.  The
#' files of an interrupted run hold the records made until the interrupt,
#' and are read like those of a complete run.
#'
#' Only what the sampler can have written is read: each value in the
#' sampler's format (`%d`, `%.4f` or `%.10e`, or an infinity or NaN as the
#' C library prints it), each line with its number of fields (and its end),
#' every file with the same number of records M, at most the K + 1 that the
#' headers "p K 0" of "beta.txt" and "GAM.txt" allow (K = `niter %/% thin`),
#' the headers for `p` design columns, each covariate and sample number of
#' a triplet a whole number in range, no (covariate, sample) pair twice and
#' in the sampler's order, the same pairs in "beta.txt" and "GAM.txt", every
#' value of "GAM.txt" 1, and no number too large for a double.  Anything
#' else stops with an error naming the file and the line.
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
#' y <- rep(0:1, 10)
#' d <- file.path(tempdir(), "nembral-example")
#' fit <- logisticVS(X, y, niter = 20, chains = 1, dir = d, seed = 1, progress = FALSE)
#' tr <- read_traces(d, n = 20, p = 4)
#' # the files carry four decimals of the fit's values
#' all.equal(tr$logprob, fit$logprob, tolerance = 1e-4)
#' unlink(d, recursive = TRUE)
#' @export
read_traces <- function(dir, n, p) {
  if (!is.character(dir) || length(dir) != 1L || is.na(dir) || !dir.exists(dir))
    fail_arg("dir", "must name an existing directory")
  n <- check_count(n, "n")
  p <- check_count(p, "p")
  f <- file.path(dir, trace_names)
  names(f) <- trace_names
  missing <- !file.exists(f)
  if (any(missing)) stop(sprintf("trace file(s) missing in '%s': %s", dir,
                                 paste(trace_names[missing], collapse = ", ")), call. = FALSE)
  logprob <- read_value_line(f[["logprobs.txt"]], "%.4f")
  M <- length(logprob)
  per_record <- function(name, fmt, lower = -Inf, upper = Inf) {
    v <- read_value_line(f[[name]], fmt)
    if (length(v) != M)
      trace_error(f[[name]], 1, sprintf("holds %d values where 'logprobs.txt' holds %d (one per record)",
                                        length(v), M))
    out <- which(v < lower | v > upper)
    if (length(out))
      trace_error(f[[name]], 1, sprintf("value %d, %.0f, lies outside %.0f to %.0f", out[1], v[out[1]],
                                        lower, upper))
    v
  }
  g <- per_record("g.txt", "%.4f")
  numneighs <- per_record("numneighs.txt", "%d", 0, p)
  selects <- per_record("selects.txt", "%d", 0, p - 1)
  ll <- read_value_lines(f[["loglik.txt"]], "%.4f", n)
  if (ll$M != M)
    trace_error(f[["loglik.txt"]], if (ll$M > M) M + 1 else max(ll$M, 1),
                sprintf("holds %d lines where 'logprobs.txt' holds %d values (one line per record)",
                        ll$M, M))
  b <- read_triplet_file(f[["beta.txt"]], p, M, "%.10e", "0.0000000000e+00")
  G <- read_triplet_file(f[["GAM.txt"]], p, M, "%d", "0")
  if (G$K != b$K)
    trace_error(f[["GAM.txt"]], 1, sprintf("the header says %.0f records where that of 'beta.txt' says %.0f",
                                           G$K, b$K))
  not1 <- which(G$value != 1)
  if (length(not1))
    trace_error(f[["GAM.txt"]], not1[1] + 1, sprintf("the inclusion value %.0f is not 1 (the file lists the included covariates only)",
                                                     G$value[not1[1]]))
  if (length(G$col) != length(b$col) || any(G$col != b$col) || any(G$sample != b$sample)) {
    same <- seq_len(min(length(G$col), length(b$col)))
    i <- which(G$col[same] != b$col[same] | G$sample[same] != b$sample[same])[1]
    if (is.na(i)) i <- length(same) + 1L
    trace_error(f[["GAM.txt"]], i + 1, sprintf("its entries differ from those of 'beta.txt' from this line on (%d entries there, %d here): the sampler writes the same covariates and samples to both",
                                               length(b$col), length(G$col)))
  }
  sparse <- function(t) Matrix::sparseMatrix(i = as.integer(t$sample), j = as.integer(t$col),
                                             x = t$value, dims = c(M, p), repr = "C")
  list(beta = sparse(b), GAM = sparse(G),
       logprob = logprob, g = g, numneighs = as.integer(numneighs),
       visited = as.integer(selects) + 1L,
       loglik = matrix(ll$values, nrow = M, ncol = n, byrow = TRUE))
}
