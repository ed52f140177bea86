#!/usr/bin/env bash
# Installs the dependencies, builds with AddressSanitizer and UndefinedBehaviorSanitizer,
# and runs every test inside a private network namespace under Xvfb; then builds the test
# program with ThreadSanitizer and runs the threaded network tests again under it, and last
# builds the fuzz targets and runs each over its corpus.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh

build=build-test
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DQUARVEL_SANITIZE=ON
cmake --build "$build" -j"$(nproc)"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export LSAN_OPTIONS="suppressions=$PWD/tools/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

status=0
bash tools/netns-run.sh xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" \
  ctest --test-dir "$build" --output-on-failure -j"$(nproc)" || status=$?

# ThreadSanitizer: the tests where receive threads meet the message thread (the board page
# reads the board's status, which the board endpoint's receive thread writes).
tsan=build-tsan
cmake -S . -B "$tsan" -DCMAKE_BUILD_TYPE=Debug -DQUARVEL_TSAN=ON
cmake --build "$tsan" -j"$(nproc)" --target quarvel_tests

TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tools/tsan.supp" \
  bash tools/netns-run.sh xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" \
  ctest --test-dir "$tsan" --output-on-failure -j"$(nproc)" \
    -R '^(UDPEndpoint|ArtNetTest|BoardNetwork|ArtNetWire|NetworkFlood|DMXMonitorFlood|ZDaxPageTest|ZDaxPageOnTheWire)\.' || status=$?

# Every fuzz target builds (clang) and runs clean over its corpus.
bash tools/fuzz-ci.sh || status=$?

exit "$status"
