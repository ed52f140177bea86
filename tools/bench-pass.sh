#!/usr/bin/env bash
# Builds the pass benchmark with optimisation in its own build folder and runs it inside a
# private network namespace, pinned to one core (CORE, the last one unless told). Prints the
# median and p99 of each case beside its goal; exits 1 when a goal is missed, 2 when a case
# could not measure (the rig did not come up, or a line of the DMX cases sent fewer frames than
# the passes must send: then that case gives no verdict).
# The headline cases are paced 5 ms apart, as the program's timer runs the pass; measure them
# with the other cores busy (a build, say), as the program runs beside other work.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build-bench-pass
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build "$build" -j"${JOBS:-3}" --target quarvel_bench_pass

core="${CORE:-$(( $(nproc) - 1 ))}"
exec bash tools/netns-run.sh taskset -c "$core" "$build/tests/quarvel_bench_pass" "$@"
