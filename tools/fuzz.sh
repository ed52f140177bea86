#!/usr/bin/env bash
# Builds the fuzz targets (build-fuzz, clang 14) and fuzzes each for SECONDS (default 60),
# at most FUZZ_JOBS (default 3) at a time, inside a private network namespace. Each target
# starts from its seed corpus in fuzz/corpus/<target>/ (left as it is) and keeps what it finds
# in build-fuzz/work/<target>/; a crash, leak, time-out or sanitizer report leaves its input in
# fuzz/crashes/. FUZZ_RUNS stops a target after that many executions, whichever comes first.
# Prints per target the executions, the time, the coverage and the outcome; fails on a crash.
#
#   tools/fuzz.sh [SECONDS] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
# shellcheck source=tools/fuzz-targets.sh
source tools/fuzz-targets.sh
build=${FUZZ_BUILD:-build-fuzz}

# One target, run by the loop below inside the namespace; its log goes to
# build-fuzz/logs/<target>.log. stderr of the code under test is closed (its log lines would
# flood the output); the fuzzer and the sanitizers still report.
if [ "${1:-}" = --run-one ]; then
  t=$2
  runs=()
  [ -n "${FUZZ_RUNS:-}" ] && runs=(-runs="$FUZZ_RUNS")
  start=$(date +%s)
  rc=0
  "$build/fuzz_$t" "$build/work/$t" "fuzz/corpus/$t" \
    -max_total_time="$FUZZ_SECONDS" "${runs[@]}" -max_len="${fuzz_max_len[$t]}" -timeout=10 \
    -close_fd_mask=2 -print_final_stats=1 -artifact_prefix="$root/fuzz/crashes/$t-" \
    >"$build/logs/$t.log" 2>&1 || rc=$?
  echo "$rc $(( $(date +%s) - start ))" >"$build/logs/$t.rc"
  exit 0
fi

seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${fuzz_targets[@]}")

bash tools/fuzz-build.sh

mkdir -p fuzz/crashes "$build/work" "$build/logs"
for t in "${targets[@]}"; do
  mkdir -p "$build/work/$t"
  rm -f "$build/logs/$t.log" "$build/logs/$t.rc"
done

# A smaller quarantine than the default 256 MB: the fuzzers allocate fast, and fresh pages
# for the quarantine cost them more than half their speed.
export ASAN_OPTIONS="detect_leaks=1:strict_string_checks=1:quarantine_size_mb=32"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export FUZZ_SECONDS=$seconds FUZZ_BUILD=$build

printf '%s\n' "${targets[@]}" |
  bash tools/netns-run.sh xargs -P "${FUZZ_JOBS:-3}" -I{} bash tools/fuzz.sh --run-one {}

status=0
printf '%-14s %14s %8s %8s %8s  %s\n' target executions seconds exec/s coverage result
for t in "${targets[@]}"; do
  log=$build/logs/$t.log
  read -r rc took <"$build/logs/$t.rc" || { rc=1; took=0; }
  # libFuzzer pads its final figures with spaces after the colon.
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | awk '{print $2}' | tail -1)
  speed=$(grep -o 'stat::average_exec_per_sec: *[0-9]*' "$log" | awk '{print $2}' | tail -1)
  cov=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$log" | tail -1 | awk '{print $2 "/" $4}')
  result=ok
  if [ "$rc" != 0 ]; then
    result="CRASH: $(grep -m1 -E '^==[0-9]+==ERROR|runtime error|SUMMARY|ERROR: libFuzzer' "$log" | cut -c1-120)"
    artifact=$(grep -o "Test unit written to .*" "$log" | tail -1 | sed 's/Test unit written to //')
    [ -n "$artifact" ] && result="$result; input: ${artifact#"$root/"}"
    status=1
  fi
  printf '%-14s %14s %8s %8s %8s  %s\n' "$t" "${execs:-?}" "$took" "${speed:-?}" "${cov:-?}" "$result"
done
echo "(coverage: edges/features; logs in $build/logs/)"
exit "$status"
