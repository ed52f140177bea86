#!/usr/bin/env bash
# Builds every fuzz target into build-fuzz with clang 14 (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer). Used by tools/fuzz.sh and tools/fuzz-ci.sh; extra cmake
# arguments (a compiler launcher, say) come from FUZZ_CMAKE_ARGS.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${FUZZ_BUILD:-build-fuzz}
# shellcheck disable=SC2086
CC=clang-14 CXX=clang++-14 cmake -S fuzz -B "$build" ${FUZZ_CMAKE_ARGS:-} >/dev/null
cmake --build "$build" -j"${FUZZ_BUILD_JOBS:-$(nproc)}"
