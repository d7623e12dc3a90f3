# read_traces() reads what the sampler writes and refuses anything else,
# naming the file and the line.

# A small run as the sampler writes it: n = 2 observations, p = 3 design
# columns, M = 2 records of K = 2.
trace_fixture <- function() list(
  beta.txt = c("3 2 0.0000000000e+00", "1 1 1.5000000000e+00", "3 1 -2.0000000000e-01",
               "1 2 3.0000000000e+00"),
  GAM.txt = c("3 2 0", "1 1 1", "3 1 1", "1 2 1"),
  logprobs.txt = "-1.2345 -inf ",
  loglik.txt = c("-0.1000 -0.2000 ", "-0.3000 -nan "),
  numneighs.txt = "1 3 ",
  selects.txt = "0 2 ",
  g.txt = "1.0000 10.5000 ")

# Write the files of `tr` (a list of lines; a single string is written
# without a final newline, as the sampler writes its one-line files).
write_traces <- function(tr, dir = tempfile("nembral-traces-")) {
  dir.create(dir, showWarnings = FALSE)
  for (f in names(tr)) {
    con <- file(file.path(dir, f), "wb")
    lines <- tr[[f]]
    if (f %in% c("beta.txt", "GAM.txt", "loglik.txt")) {
      if (length(lines)) writeLines(lines, con, sep = "\n")
    } else {
      cat(lines, file = con, sep = "")
    }
    close(con)
  }
  dir
}

test_that("the files of a run read back as the sampler wrote them", {
  d <- write_traces(trace_fixture())
  on.exit(unlink(d, recursive = TRUE), add = TRUE)
  tr <- read_traces(d, n = 2, p = 3)
  expect_identical(tr$logprob, c(-1.2345, -Inf))
  expect_identical(tr$g, c(1, 10.5))
  expect_identical(tr$numneighs, c(1L, 3L))
  expect_identical(tr$visited, c(1L, 3L))
  expect_identical(tr$loglik, matrix(c(-0.1, -0.3, -0.2, NaN), 2))
  expect_identical(as.matrix(tr$beta), matrix(c(1.5, 3, 0, 0, -0.2, 0), 2))
  expect_identical(as.matrix(tr$GAM), matrix(c(1, 1, 0, 0, 1, 0), 2))

  # a run cut before its first record, and the files of the sampler itself
  empty <- write_traces(list(beta.txt = "3 2 0.0000000000e+00", GAM.txt = "3 2 0",
                             logprobs.txt = "", loglik.txt = character(0), numneighs.txt = "",
                             selects.txt = "", g.txt = ""))
  on.exit(unlink(empty, recursive = TRUE), add = TRUE)
  tr <- read_traces(empty, n = 2, p = 3)
  expect_identical(dim(tr$beta), c(0L, 3L))
  expect_identical(dim(tr$loglik), c(0L, 2L))
  run <- tempfile("nembral-run-")
  on.exit(unlink(run, recursive = TRUE), add = TRUE)
  fit <- r_fit(niter = 200, thin = 3, chains = 1, dir = run, seed = 2, loglik = TRUE)
  tr <- read_traces(run, n = 40, p = 6)
  expect_true(all(abs(tr$logprob - fit$logprob) <= 5.1e-5))
  expect_true(all(abs(tr$loglik - fit$loglik) <= 5.1e-5))
  expect_true(all(abs(as.matrix(tr$beta - fit$beta)) <= 5e-11 * pmax(1, abs(as.matrix(fit$beta)))))
  expect_identical(unname(as.matrix(tr$GAM)), unname(as.matrix(fit$GAM)))
  expect_identical(tr$visited, fit$visited)
})

test_that("anything the sampler cannot have written is refused with its file and line", {
  big <- paste0("1", strrep("0", 400), ".0000")  # a "%.4f" number beyond double range
  # file, lines that replace its own, expected message after "trace file '.../file', "
  cases <- list(
    list("logprobs.txt", "-1.2345 abc ", "line 1: value 2, 'abc', is not a number as the sampler writes it \\(%.4f\\)"),
    list("logprobs.txt", "-1.2345 -2.50 ", "line 1: value 2, '-2.50', is not a number"),
    list("logprobs.txt", "-1.2345 0x1A ", "line 1: value 2, '0x1A', is not a number"),
    list("logprobs.txt", "-1.2345 -2.5000", "line 1: ends without the space that follows every value"),
    list("logprobs.txt", "-1.2345  -2.5000 ", "line 1: value 2 is empty"),
    list("logprobs.txt", "-1.2345 \n-2.5000 ", "line 2: the sampler writes this file as a single line"),
    list("g.txt", "1.0000 ", "line 1: holds 1 values where 'logprobs.txt' holds 2"),
    list("g.txt", paste0("1.0000 ", big, " "), "line 1: value 2, '1000.*', overflows a double"),
    list("numneighs.txt", "1 1.5 ", "line 1: value 2, '1.5', is not a number as the sampler writes it \\(%d\\)"),
    list("numneighs.txt", "1 NA ", "line 1: value 2, 'NA', is not a number"),
    list("selects.txt", "0 3 ", "line 1: value 2, 3, lies outside 0 to 2"),
    list("loglik.txt", c("-0.1000 -0.2000 ", "-0.3000 "), "line 2: has 1 values, not 2"),
    list("loglik.txt", c("-0.1000 -0.2000 ", "-0.3000 -0.4000 -0.5000 "), "line 2: has 3 values, not 2"),
    list("loglik.txt", c("-0.1000 x ", "-0.3000 -0.4000 "), "line 1: value 2, 'x', is not a number"),
    list("loglik.txt", c("-0.1000 -0.2000 ", "", "-0.3000 -0.4000 "), "line 2: is empty"),
    list("loglik.txt", c("-0.1000 -0.2000 ", "-0.3000 -0.4000 ", "-0.5000 -0.6000 "),
         "line 3: holds 3 lines where 'logprobs.txt' holds 2 values"),
    list("loglik.txt", c("-0.1000 -0.2000 ", paste0(big, " -0.4000 ")), "line 2: value 1, '1000.*', overflows a double"),
    list("beta.txt", character(0), "line 1: the header \"p K 0.0000000000e\\+00\" is missing"),
    list("beta.txt", c("4 2 0.0000000000e+00", "1 1 1.5000000000e+00"), "line 1: the header is for 4 design columns, not 3"),
    list("beta.txt", c("3 2 0", "1 1 1.5000000000e+00"), "line 1: the header '3 2 0' is not"),
    list("beta.txt", c("3 0 0.0000000000e+00", "1 1 1.5000000000e+00"), "line 1: the header allows at most 1 records"),
    list("beta.txt", c("3 2 0.0000000000e+00", "1 1 1.5000000000e+00", "3 1 -2.0000000000e-01", "3 1 -2.0000000000e-01"),
         "line 4: repeats the entry of covariate 3 and sample 1 of line 3"),
    list("beta.txt", c("3 2 0.0000000000e+00", "1 1.5 1.5000000000e+00"), "line 2: the sample number '1.5' is not a whole number"),
    list("beta.txt", c("3 2 0.0000000000e+00", "2.0 1 1.5000000000e+00"), "line 2: the covariate number '2.0' is not a whole number"),
    list("beta.txt", c("3 2 0.0000000000e+00", "1 1 1e400"), "line 2: the value '1e400' is not a number as the sampler writes it \\(%.10e\\)"),
    list("beta.txt", c("3 2 0.0000000000e+00", "1 1 1.0000000000e+400"), "line 2: the value '1.0000000000e\\+400' overflows a double"),
    list("beta.txt", c("3 2 0.0000000000e+00", "1 1"), "line 2: has 2 fields, not 3"),
    list("beta.txt", c("3 2 0.0000000000e+00", "1 1 1.5000000000e+00 7"), "line 2: has 4 fields, not 3"),
    list("beta.txt", c("3 2 0.0000000000e+00", "4 1 1.5000000000e+00"), "line 2: the covariate number 4 lies outside 1 to 3"),
    list("beta.txt", c("3 2 0.0000000000e+00", "1 3 1.5000000000e+00"), "line 2: the sample number 3 lies outside 1 to 2"),
    list("beta.txt", c("3 2 0.0000000000e+00", "1 0 1.5000000000e+00"), "line 2: the sample number 0"),
    list("beta.txt", c("3 2 0.0000000000e+00", "3 1 -2.0000000000e-01", "1 1 1.5000000000e+00"),
         "line 3: covariate 1 of sample 1 comes after covariate 3 of sample 1"),
    list("GAM.txt", c("3 2 0", "1 1 1", "3 1 2", "1 2 1"), "line 3: the inclusion value 2 is not 1"),
    list("GAM.txt", c("3 2 0", "1 1 1", "1 2 1"), "line 3: its entries differ from those of 'beta.txt'"),
    list("GAM.txt", c("3 1 0", "1 1 1", "3 1 1", "1 2 1"), "line 1: the header says 1 records where that of 'beta.txt' says 2"))
  base <- trace_fixture()
  for (cs in cases) {
    tr <- base
    tr[[cs[[1]]]] <- cs[[2]]
    d <- write_traces(tr)
    expect_error(read_traces(d, n = 2, p = 3),
                 paste0("^trace file '", gsub("([.\\\\])", "\\\\\\1", file.path(d, cs[[1]])), "', ", cs[[3]]),
                 info = paste(cs[[1]], cs[[3]]))
    unlink(d, recursive = TRUE)
  }
  # a record cut off in the middle of a line-terminated file
  d <- write_traces(base)
  on.exit(unlink(d, recursive = TRUE), add = TRUE)
  cat("-0.5000 ", file = file.path(d, "loglik.txt"), append = TRUE)
  expect_error(read_traces(d, n = 2, p = 3), "loglik\\.txt', line 3: has no newline at its end")
})
