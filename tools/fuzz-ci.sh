#!/usr/bin/env bash
# Builds every fuzz target (build-fuzz, clang 14) and runs each once over its corpus in
# fuzz/corpus/<target>/ (the seeds and the inputs that once crashed it), with no new inputs,
# inside a private network namespace. Fails when a target does not build or an input crashes,
# leaks or trips a sanitizer. tools/test.sh runs it; tools/fuzz.sh does the fuzzing itself.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=tools/fuzz-targets.sh
source tools/fuzz-targets.sh
build=${FUZZ_BUILD:-build-fuzz}

bash tools/fuzz-build.sh

export ASAN_OPTIONS="detect_leaks=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
mkdir -p "$build/logs"

status=0
for t in "${fuzz_targets[@]}"; do
  log=$build/logs/ci-$t.log
  inputs=(fuzz/corpus/"$t"/*)
  if bash tools/netns-run.sh "$build/fuzz_$t" -timeout=10 -close_fd_mask=2 "${inputs[@]}" >"$log" 2>&1; then
    echo "fuzz corpus $t: ${#inputs[@]} inputs ok"
  else
    echo "fuzz corpus $t: FAILED (log $log)"
    grep -E -A20 '^==[0-9]+==ERROR|runtime error|ERROR: libFuzzer' "$log" | head -40 || true
    status=1
  fi
done
exit "$status"
