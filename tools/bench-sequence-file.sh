#!/usr/bin/env bash
# Builds the test-sequence file benchmark with optimisation in its own build folder and runs
# it inside a private network namespace. Prints the median and slowest read beside the goal.
#
#   tools/bench-sequence-file.sh [ROUNDS] [GOAL_MS]
set -euo pipefail
cd "$(dirname "$0")/.."

build=build-bench-sequence
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build "$build" -j"${JOBS:-3}" --target quarvel_bench_sequence_file

exec bash tools/netns-run.sh "$build/tests/quarvel_bench_sequence_file" "$@"
