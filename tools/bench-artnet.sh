#!/usr/bin/env bash
# Builds the Art-Net receive benchmark with optimisation and runs it inside a private
# network namespace (it makes its own peer namespace there), three times in a row unless
# told otherwise: tools/bench-artnet.sh [runs]. Prints each run's table with the goals
# beside the figures, then one line per run; exits non-zero when a run missed a goal.
# JOBS sets the build's parallelism (default: the number of cores).
set -euo pipefail
cd "$(dirname "$0")/.."

runs="${1:-3}"
build=build-bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build "$build" -j"${JOBS:-$(nproc)}" --target quarvel_bench_artnet

status=0
summary=()
for ((i = 1; i <= runs; ++i)); do
  echo "== run $i of $runs"
  rc=0
  out="$(bash tools/netns-run.sh "$build/tests/quarvel_bench_artnet")" || rc=$?
  echo "$out"
  lost="$(sed -n 's/^ArtDmx lost by the endpoint *\([0-9-]*\).*/\1/p' <<< "$out")"
  ratio="$(sed -n 's/^CPU ratio endpoint \/ bare loop *\([0-9.]*\).*/\1/p' <<< "$out")"
  wake="$(sed -n 's/^endpoint wake-ups a second without traffic *\([0-9.]*\).*/\1/p' <<< "$out")"
  summary+=("run $i: lost ${lost:-?} (goal 0), CPU ratio ${ratio:-?} (goal <= 1.20), idle wake-ups/s ${wake:-?} (goal <= 2): $([ "$rc" -eq 0 ] && echo 'all goals met' || echo 'goal missed')")
  [ "$rc" -eq 0 ] || status=1
done

echo "== summary"
printf '%s\n' "${summary[@]}"
exit "$status"
