#!/bin/sh
# Run test files of the suite under valgrind's memcheck against the installed
# package, e.g.  tools/memcheck.sh test-linalg.R test-driver.R
# Prints the tests' summary and valgrind's error and leak summary.
set -e
cd "$(dirname "$0")/../tests/testthat"
for f in "$@"; do
  script=$(mktemp)
  cat > "$script" <<EOR
library(testthat); library(nembral)
test_file("$f", reporter = "summary", package = "nembral", load_package = "installed")
EOR
  R -d "valgrind --leak-check=full --show-leak-kinds=definite,possible" --vanilla -f "$script" 2>&1 |
    grep -E "^[a-z-]+: |ERROR SUMMARY|definitely lost|possibly lost|Invalid (read|write)|uninitialised"
  rm -f "$script"
done
