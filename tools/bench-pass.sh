#!/usr/bin/env bash
# Builds the pass benchmark with optimisation in its own build folder and runs it inside a
# private network namespace. Prints the median and p99 of each case beside its goal.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build-bench-pass
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build "$build" -j"${JOBS:-4}" --target quarvel_bench_pass

exec bash tools/netns-run.sh "$build/tests/quarvel_bench_pass" "$@"
