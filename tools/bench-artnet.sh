#!/usr/bin/env bash
# Builds the Art-Net receive benchmark with optimisation and runs it once inside a private
# network namespace (it makes its own peer namespace there). Prints a table; asserts nothing.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build-bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build "$build" -j"$(nproc)" --target quarvel_bench_artnet

exec bash tools/netns-run.sh "$build/tests/quarvel_bench_artnet"
