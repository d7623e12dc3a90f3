test_that("the shim reaches the exported symbols", {
  expect_equal(nb("t_dmvnorm", 0, 0, 1, "L"), -0.9189385332046728)
})
