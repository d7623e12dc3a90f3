# The boundary of the exported routines: sizes below one are answered there,
# before any BLAS or LAPACK routine sees them (whose own argument check would
# end the call through R's error routine, past the library's frames and its
# scratch).  A refusal names the routine and the argument; a BLAS refusal
# would read "BLAS/LAPACK routine ... gave error code".

test_that("every exported routine answers a size below one itself", {
  refused <- function(routine, arg, lowest, got)
    sprintf("%s: '%s' must be at least %d, got %d", routine, arg, lowest, got)
  # routine, first and second size (see shim_sizes.c for their meaning), and
  # either the message or, for a defined no-op, the value returned
  cases <- list(
    list("Vgam_Bgam_update", 2L, 0L, refused("Vgam_Bgam_update", "n", 1, 0)),
    list("Vgam_Bgam_update", 3L, -2L, refused("Vgam_Bgam_update", "n", 1, -2)),
    list("Vgam_Bgam_update", 0L, 0L, value = 0),    # the empty model: nothing to write
    list("Vgam_Bgam_update", -1L, 4L, value = 0),
    list("Pgam_update", 2L, 0L, refused("Pgam_update", "n", 1, 0)),
    list("Pgam_update", 0L, 0L, refused("Pgam_update", "n", 1, 0)),
    list("Pgam_update", -1L, -3L, refused("Pgam_update", "n", 1, -3)),
    list("betaGAM_update", 0L, 3L, refused("betaGAM_update", "n", 1, 0)),
    list("betaGAM_update", 4L, 0L, refused("betaGAM_update", "p", 1, 0)),
    list("betaGAM_update", 4L, -1L, refused("betaGAM_update", "p", 1, -1)),
    list("LAMz_update", 0L, 3L, value = 0),         # nothing drawn, logLZ = 0
    list("LAMz_update", -5L, 0L, value = 0),
    list("LAMz_update", 3L, 0L, refused("LAMz_update", "p", 1, 0)),
    list("Pi_update", 0L, 0L, value = 0),           # nothing written
    list("Pi_update", -3L, 0L, value = 0),
    list("mu_phi_update", 0L, 0L, value = 0),
    list("mu_phi_update", -1L, 0L, value = 0),
    list("g_update_IG", -1L, 0L, refused("g_update_IG", "D", 0, -1)),
    list("g_update_hyperg", -2L, 0L, refused("g_update_hyperg", "D", 0, -2)),
    list("dmvnorm", 0L, 0L, refused("dmvnorm", "k", 1, 0)),
    list("matrixInverse", 0L, 0L, refused("matrixInverse", "k", 1, 0)),
    list("matrixInverse", -3L, 0L, refused("matrixInverse", "k", 1, -3)),
    list("diagonalize", -1L, 0L, value = 0),
    list("makeSymmetric", -1L, 0L, value = 0),
    list("LowerTri_fillZeros", 0L, 0L, value = 0),
    list("UpperTri_fillZeros", -2L, 0L, value = 0),
    list("matrixRow", 0L, 2L, value = 0),
    list("matrixRow", -3L, 2L, value = 0),
    list("matrixSubset", -1L, 3L, value = 0),
    list("matrixSubsetRows", 0L, 2L, value = 0),
    list("matrixSubsetRows", 2L, -1L, value = 0),
    list("vectorSubset", -1L, 0L, value = 0))
  for (cs in cases) {
    info <- sprintf("%s(%d, %d)", cs[[1]], cs[[2]], cs[[3]])
    set.seed(5); before <- .Random.seed
    if (is.null(cs$value)) {
      expect_error(nb("t_size_case", cs[[1]], cs[[2]], cs[[3]]), cs[[4]], fixed = TRUE, info = info)
    } else {
      expect_identical(nb("t_size_case", cs[[1]], cs[[2]], cs[[3]]), cs$value, info = info)
      expect_identical(.Random.seed, before, info = info)  # a no-op draws nothing
    }
  }
})

test_that("the empty model is still an ordinary input where it is one", {
  # g updates at D = 0 draw from the prior's conditional
  for (routine in c("g_update_IG", "g_update_hyperg")) {
    set.seed(6); before <- .Random.seed
    g <- nb("t_size_case", routine, 0L, 0L)
    expect_true(is.finite(g) && g > 0, info = routine)
    expect_false(identical(.Random.seed, before), info = routine)
  }
  # Pgam_update with no included covariate scores z under N(0, Lambda)
  z <- c(0.3, -1.2); lambda <- c(2, 0.5)
  expect_equal(nb("t_Pgam", 0L, numeric(0), numeric(0), z, 1 / lambda, numeric(0), "L"),
               sum(dnorm(z, 0, sqrt(lambda), log = TRUE)))
  # a leading dimension below one copies no row
  expect_identical(nb("t_matrixRow", as.double(1:6), 0L, 2L, 1L, c(9, 9)), c(9, 9))
})
