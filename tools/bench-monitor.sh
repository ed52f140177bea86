#!/usr/bin/env bash
# Builds the DMX monitor benchmark with optimisation and runs it once under Xvfb inside a
# private network namespace (it makes its own peer namespace there). Prints a table with the
# goal and verdict beside the figure; exits 1 when the goal is missed, 2 when it could not
# measure: the network or the page did not come up, a phase ended before its time, not every
# universe was live or given 90 % of the frames sent to it, a send failed, or the grids did
# not repaint at their timer's rate while shown (it says which).
set -euo pipefail
cd "$(dirname "$0")/.."

build=build-bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build "$build" -j"${JOBS:-3}" --target quarvel_bench_monitor

exec bash tools/netns-run.sh xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" "$build/tests/quarvel_bench_monitor"
