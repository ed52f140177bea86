#!/usr/bin/env bash
# Installs the dependencies, builds the program and starts it on this machine's networks.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DQUARVEL_TESTS=OFF
cmake --build build-release -j"$(nproc)" --target Quarvel
exec build-release/Quarvel_artefacts/Release/Quarvel
