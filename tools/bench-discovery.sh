#!/usr/bin/env bash
# Builds the discovery benchmark and runs it in a private network namespace.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Debug}" >/dev/null
cmake --build "$build" --target quarvel_bench_discovery -j"${JOBS:-3}"
# The table goes to stdout; the port's log lines (stderr) to a file beside the build.
log="$build/bench-discovery.log"
echo "log: $log" >&2
exec bash "$root/tools/netns-run.sh" xvfb-run -a "$build/tests/quarvel_bench_discovery" 2>"$log"
