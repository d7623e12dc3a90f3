library(testthat)
library(nembral)

test_check("nembral")
