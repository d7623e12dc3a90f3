#!/bin/bash
# Run the reliability cases of tools/reliability.R, each in its own R process
# under valgrind's memcheck, and print one line per case: how it ended and
# valgrind's totals.  A case passes when it ended (normally or with an R
# error and its message: not a crash, not a hang) with 0 errors and 0 bytes
# definitely or possibly lost.  Exits 1 if any case does not pass.
#
#   R_LIBS=/path/to/lib tools/reliability.sh [OUTDIR]
#
# The package is the one installed first on R_LIBS (install it before).
# JOBS (default: the number of cores) cases run at a time; TIMEOUT (default
# 1200) seconds of wall time, under valgrind, make a hang.  ONLY=regex runs
# the matching cases only.
set -u
here=$(cd "$(dirname "$0")" && pwd)
out=${1:-$(mktemp -d /tmp/nembral-reliability-XXXXXX)}
mkdir -p "$out"
out=$(cd "$out" && pwd)
jobs=${JOBS:-$(nproc)}
timeout=${TIMEOUT:-1200}
command -v valgrind >/dev/null || { echo "reliability.sh: valgrind is not installed" >&2; exit 2; }

Rscript "$here/reliability.R" build-shim "$out" >"$out/build-shim.log" 2>&1 ||
  { echo "reliability.sh: could not build the test shim (see $out/build-shim.log)" >&2; exit 2; }
Rscript "$here/reliability.R" list | grep -E "${ONLY:-.}" >"$out/cases"

run_case() {  # case entry
  local id="$1.$2"
  rm -f "$out/$id.status" "$out/$id.vg"
  timeout --kill-after=30 "$timeout" \
    R -d "valgrind --tool=memcheck --leak-check=full --log-file=$out/$id.vg" \
      --vanilla --slave -f "$here/reliability.R" --args run "$1" "$2" "$out" \
      >"$out/$id.log" 2>&1
  echo $? >"$out/$id.rc"
}
export -f run_case
export out here timeout
xargs -P "$jobs" -n 2 bash -c 'run_case "$0" "$1"' <"$out/cases"

total=0 bad=0
printf '%-22s %-10s %-7s %6s %10s %10s  %s\n' case entry verdict errors definite possible ending
while read -r name entry; do
  id="$name.$entry"
  rc=$(cat "$out/$id.rc" 2>/dev/null || echo "?")
  vg="$out/$id.vg"
  errors=$(sed -n 's/.*ERROR SUMMARY: \([0-9,]*\) errors.*/\1/p' "$vg" 2>/dev/null | tail -1 | tr -d ,)
  definite=$(sed -n 's/.*definitely lost: \([0-9,]*\) bytes.*/\1/p' "$vg" 2>/dev/null | tail -1 | tr -d ,)
  possible=$(sed -n 's/.*possibly lost: \([0-9,]*\) bytes.*/\1/p' "$vg" 2>/dev/null | tail -1 | tr -d ,)
  # no leak summary at all means no leaked block was ever allocated
  grep -q "All heap blocks were freed" "$vg" 2>/dev/null && { definite=${definite:-0}; possible=${possible:-0}; }
  if [ "$rc" = 124 ] || [ "$rc" = 137 ]; then
    ending="HANG (no end within ${timeout}s)"
  elif [ -f "$out/$id.status" ]; then
    ending=$(head -c 100 "$out/$id.status" | head -1)
  else
    ending="CRASH (exit $rc, no status; see $id.log)"
  fi
  verdict=pass
  case "$ending" in ok*|error:*) ;; *) verdict=FAIL ;; esac
  [ "${errors:-x}" = 0 ] && [ "${definite:-x}" = 0 ] && [ "${possible:-x}" = 0 ] || verdict=FAIL
  total=$((total + 1))
  [ "$verdict" = pass ] || bad=$((bad + 1))
  printf '%-22s %-10s %-7s %6s %10s %10s  %s\n' "$name" "$entry" "$verdict" \
    "${errors:-?}" "${definite:-?}" "${possible:-?}" "$ending"
done <"$out/cases"
echo "$((total - bad)) of $total cases ended cleanly under memcheck (logs in $out)"
[ "$bad" = 0 ]
