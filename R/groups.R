# Units of selection: sets of columns that enter and leave the model
# together (a factor's dummies, an interaction's columns), and the heredity
# that ties an interaction to its main effects.

# The term structure of a formula's design: per term (label) its columns,
# and its parents, the terms of the formula one order lower whose variables
# it holds.  `assign` is the model matrix's "assign" attribute over the
# columns `cols` (intercept removed).  With `groups = FALSE` every column
# is its own unit and its parents are the columns of its term's parents.
term_units <- function(tt, assign, cols, groups = TRUE) {
  labels <- attr(tt, "term.labels")
  fac <- attr(tt, "factors")
  order <- attr(tt, "order")
  vars <- lapply(seq_along(labels), function(t) rownames(fac)[fac[, t] > 0])
  parents <- lapply(seq_along(labels), function(t) {
    if (order[t] < 2L) return(character(0))
    lower <- which(order == order[t] - 1L)
    labels[lower[vapply(lower, function(s) all(vars[[s]] %in% vars[[t]]), logical(1))]]
  })
  names(parents) <- labels
  members <- lapply(seq_along(labels), function(t) cols[assign == t])
  names(members) <- labels
  keep <- lengths(members) > 0L
  members <- members[keep]
  parents <- lapply(parents[keep], intersect, names(members))
  interactions <- any(order[keep] > 1L)
  if (isFALSE(groups)) {
    col_parents <- stats::setNames(vector("list", length(cols)), cols)
    for (t in names(members))
      for (c in members[[t]]) col_parents[[c]] <- unlist(members[parents[[t]]], use.names = FALSE)
    return(list(groups = FALSE, parents = col_parents, interactions = interactions))
  }
  list(groups = members, parents = parents, interactions = interactions)
}

# The units of a design with columns `nm` (after check_columns(), whose
# merged columns `merged` are named by the column kept), the covariates of
# `include` (`always`) left out.  `groups`: NULL or FALSE (every column on
# its own), a list of column names (one element per group, its name the
# unit's label) or a vector over the columns (a factor, say: columns with
# the same value form a group, NA on their own).  `parents`: NULL or a
# named list, one element per unit with parents (named by its label or one
# of its columns) naming the units (labels or columns) it needs.  Returns
# NULL when every unit is one column and nothing constrains them (the
# design is then fitted column by column), else the units: `labels`, `of`
# (the unit of each column, NA for `always`), `columns` (per unit),
# `parents` (per unit, unit numbers), `heredity`.
resolve_units <- function(groups, parents, heredity, nm, always, merged = NULL) {
  q <- length(nm)
  kept_name <- function(v) {
    for (a in names(merged)) v[v %in% merged[[a]]$column] <- a
    v
  }
  if (is.null(groups) || isFALSE(groups)) {
    groups <- list()
  } else if (is.list(groups)) {
    if (!all(vapply(groups, function(g) is.character(g) && length(g) > 0L && !anyNA(g), logical(1))))
      fail_arg("groups", "must be a list of character vectors, each naming the columns of one group")
    gn <- names(groups) %||% rep("", length(groups))
    gn[gn == ""] <- vapply(groups[gn == ""], paste, character(1), collapse = "+")
    names(groups) <- gn
    if (anyDuplicated(gn)) fail_arg("groups", sprintf("names the group '%s' twice", gn[anyDuplicated(gn)]))
  } else if (is.atomic(groups) && length(groups) == q && !isTRUE(groups)) {
    f <- as.character(groups)
    groups <- split(nm[!is.na(f)], factor(f[!is.na(f)], levels = unique(f[!is.na(f)])))
  } else {
    fail_arg("groups", sprintf("must be FALSE, a list of column names per group, or a vector (a factor, say) over the %d columns", q))
  }
  # a column merged into an equal one (check_columns) has left the design:
  # its group keeps the others, and a group left empty goes with it (the
  # kept column is in its own unit)
  merged_away <- unlist(lapply(merged, `[[`, "column"), use.names = FALSE)
  groups <- lapply(groups, function(g) unique(setdiff(g, merged_away)))
  groups <- groups[lengths(groups) > 0L]
  unknown <- setdiff(unlist(groups, use.names = FALSE), nm)
  if (length(unknown))
    fail_arg("groups", sprintf("names %s, which %s no column of the design (%s)",
                               paste0("'", utils::head(unknown, 5L), "'", collapse = ", "),
                               if (length(unknown) > 1L) "are" else "is",
                               nearest_names(utils::head(unknown, 5L), nm)))
  all_cols <- unlist(groups, use.names = FALSE)
  if (anyDuplicated(all_cols)) {
    c1 <- all_cols[anyDuplicated(all_cols)]
    in_g <- names(groups)[vapply(groups, function(g) c1 %in% g, logical(1))]
    fail_arg("groups", sprintf("overlap: column '%s' is in the groups %s; a column belongs to one group",
                               c1, paste0("'", in_g, "'", collapse = " and ")))
  }
  for (g in names(groups)) {
    inc <- match(groups[[g]], nm) %in% always
    if (any(inc) && !all(inc))
      fail_arg("include", sprintf("holds %s but not %s of the group '%s': a group enters whole, so include all of its columns or none",
                                  paste0("'", groups[[g]][inc], "'", collapse = ", "),
                                  paste0("'", groups[[g]][!inc], "'", collapse = ", "), g))
  }
  forced <- names(groups)[vapply(groups, function(g) all(match(g, nm) %in% always), logical(1))]
  groups <- groups[setdiff(names(groups), forced)]
  single <- setdiff(nm[setdiff(seq_len(q), always)], unlist(groups, use.names = FALSE))
  units <- c(groups, stats::setNames(as.list(single), single))
  # the columns of each unit, matched to the design once (not per unit)
  at <- match(unlist(units, use.names = FALSE), nm)
  pos <- lapply(split(at, factor(rep.int(seq_along(units), lengths(units)), levels = seq_along(units))),
                sort)
  o <- order(vapply(pos, `[`, integer(1), 1L))
  pos <- pos[o]
  units <- stats::setNames(lapply(pos, function(k) nm[k]), names(units)[o])
  labels <- names(units)
  of <- rep(NA_integer_, q)
  of[unlist(pos, use.names = FALSE)] <- rep.int(seq_along(pos), lengths(pos))
  always_names <- c(nm[always], forced)
  # a name of a unit: its label or one of its columns (NA: in every model)
  unit_of_name <- function(v, arg) {
    v <- kept_name(v)
    u <- match(v, labels)
    col <- match(v, nm)
    u[is.na(u)] <- of[col[is.na(u)]]
    bad <- is.na(u) & !(v %in% always_names) & (is.na(col) | !(col %in% always))
    if (any(bad))
      fail_arg(arg, sprintf("names %s, which %s neither a column nor a group of the design (%s)",
                            paste0("'", utils::head(v[bad], 5L), "'", collapse = ", "),
                            if (sum(bad) > 1L) "are" else "is",
                            nearest_names(utils::head(v[bad], 5L), c(labels, nm))))
    u
  }
  par <- vector("list", length(units))
  if (!is.null(parents)) {
    if (!is.list(parents) || is.null(names(parents)) || any(!nzchar(names(parents))) ||
        !all(vapply(parents, function(p) is.null(p) || is.character(p), logical(1))))
      fail_arg("parents", "must be a named list: for each interaction (a column or group), the names of the columns or groups it needs")
    for (child in names(parents)) {
      cu <- unit_of_name(child, "parents")
      if (is.na(cu) || !length(parents[[child]])) next
      pu <- unit_of_name(parents[[child]], "parents")
      if (isTRUE(attr(parents, "from_terms"))) pu <- pu[!pu %in% cu]  # a group holding both
      if (any(pu %in% cu, na.rm = TRUE))
        fail_arg("parents", sprintf("makes '%s' its own parent", child))
      if (!length(pu)) next
      # a parent in every model is always there: under weak heredity the
      # unit is then free
      if (anyNA(pu) && identical(heredity, "weak")) { par[[cu]] <- integer(0); next }
      par[[cu]] <- sort(unique(c(par[[cu]], pu[!is.na(pu)])))
    }
  }
  par <- lapply(par, function(p) as.integer(p %||% integer(0)))
  constrained <- heredity != "none" && any(lengths(par) > 0L)
  if (all(lengths(units) == 1L) && !constrained) return(NULL)
  list(labels = labels, of = of, columns = units, parents = par, heredity = heredity)
}

# `heredity`: "strong", "weak" or "none".
check_heredity <- function(heredity) {
  if (!is.character(heredity) || length(heredity) != 1L || is.na(heredity) ||
      !heredity %in% c("strong", "weak", "none"))
    fail_arg("heredity", "must be \"strong\", \"weak\" or \"none\"")
  heredity
}

# A start over units: a unit with any column in the start is in whole, and
# the parents of every unit in are put in with it (under strong or weak
# heredity), so that the start is a model of positive prior.
unit_start <- function(start, units) {
  if (is.null(units) || is.null(start)) return(start)
  on <- rep(FALSE, length(units$labels))
  hit <- units$of[start == 1L]
  on[hit[!is.na(hit)]] <- TRUE
  if (units$heredity != "none")
    repeat {
      add <- unique(unlist(units$parents[on], use.names = FALSE))
      add <- add[!on[add]]
      if (!length(add)) break
      on[add] <- TRUE
    }
  cols <- !is.na(units$of) & on[units$of]
  start[!is.na(units$of)] <- 0L
  start[cols] <- 1L
  start
}

# The units as the sampler reads them, over the native columns: `order`
# the design column of each native candidate column, k the leading
# intercept column (0 or 1), `pi` the units' prior probabilities (or NULL).
native_units <- function(units, order, k, pi = NULL) {
  if (is.null(units)) return(NULL)
  of <- units$of[order]
  ptr <- c(0L, cumsum(lengths(units$parents)))
  list(unit_of = as.integer(c(rep(-1L, k), ifelse(is.na(of), -1L, of - 1L))),
       unit_parent_ptr = as.integer(ptr),
       unit_parents = as.integer(unlist(units$parents, use.names = FALSE) - 1L),
       heredity = match(units$heredity, c("none", "weak", "strong")) - 1L,
       unit_pi = if (!is.null(pi)) as.double(pi))
}

# Per-unit summaries of a fit over units: the inclusion probability of each
# unit (that of any of its columns: they are in or out together) and the
# units of the columns.
unit_inclusion <- function(units, column_inclusion) {
  stats::setNames(vapply(units$columns, function(cols) unname(column_inclusion[cols[1L]]),
                         numeric(1)), units$labels)
}

# The inclusion probability of every column of a fit (over units, each
# column carries its unit's).
column_inclusion <- function(fit) fit$inclusion_columns %||% fit$inclusion

# A per-unit summary `v` of a fit over units (named by the units' labels)
# as one value per column of the fit, each column its unit's, `fixed` for
# the intercept and the covariates of `include`; anything else as it is.
unit_to_columns <- function(fit, v, fixed) {
  if (is.null(fit$units) || is.null(v) || !identical(names(v), fit$units$labels)) return(v)
  of <- c(if (isTRUE(fit$intercept)) NA_integer_, fit$units$of)
  stats::setNames(ifelse(is.na(of), fixed, unname(v)[of]), fit$names)
}

# The units of models given by their design columns (the fit's columns, the
# intercept's first when it has one), as unit numbers.
unit_members <- function(fit, members) {
  of <- c(if (isTRUE(fit$intercept)) NA_integer_, fit$units$of)
  lapply(members, function(m) sort(unique(stats::na.omit(of[m]))))
}

# The number of units in every draw (rows of fit$GAM).
unit_sizes <- function(fit) {
  first <- vapply(fit$units$columns, `[`, character(1), 1L)
  as.numeric(Matrix::rowSums(fit$GAM[, first, drop = FALSE]))
}

# Log prior probability of models given as unit numbers: the beta-binomial
# over the Q units, or the units' Bernoulli probabilities.
unit_log_prior <- function(fit, units_in) {
  s <- fit$settings
  Q <- length(fit$units$labels)
  if (identical(s$model_prior, "beta-binomial")) {
    D <- lengths(units_in)
    return(lbeta(s$a_pi + D, s$b_pi + Q - D) - lbeta(s$a_pi, s$b_pi))
  }
  pi <- s$unit_pi
  vapply(units_in, function(m) {
    inc <- seq_len(Q) %in% m
    sum(log(pi[inc])) + sum(log1p(-pi[!inc]))
  }, numeric(1))
}

# Prior probabilities of 0..Q units in the model.
unit_size_prior <- function(fit) {
  s <- fit$settings
  Q <- length(fit$units$labels)
  if (identical(s$model_prior, "beta-binomial")) {
    d <- 0:Q
    return(exp(lchoose(Q, d) + lbeta(s$a_pi + d, s$b_pi + Q - d) - lbeta(s$a_pi, s$b_pi)))
  }
  p <- 1
  for (m in s$unit_pi) p <- c(p * (1 - m), 0) + c(0, p * m)
  p
}

# The table of inclusion_table() over units: each column's row with its
# unit's label and inclusion probability, the units by inclusion
# probability and each unit's columns together.
unit_rows <- function(fit, tab, names) {
  of <- c(if (isTRUE(fit$intercept)) NA_integer_, fit$units$of)
  label <- ifelse(is.na(of), names, fit$units$labels[of])
  out <- data.frame(unit = label, tab, check.names = FALSE, stringsAsFactors = FALSE)
  rownames(out) <- rownames(tab)
  first <- !duplicated(label)
  key <- match(label, label[first])
  ord <- order(-out$inclusion[first][key], key, seq_len(nrow(out)))
  out[ord, , drop = FALSE]
}
