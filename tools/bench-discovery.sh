#!/usr/bin/env bash
# Builds the discovery benchmark and runs it in a private network namespace.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Debug}" >/dev/null
cmake --build "$build" --target quarvel_bench_discovery -j"${JOBS:-3}"
exec bash "$root/tools/netns-run.sh" xvfb-run -a "$build/tests/quarvel_bench_discovery"
