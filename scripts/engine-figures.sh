#!/usr/bin/env bash
# Builds and runs the engine benchmark: CPU time of whole runs on the virtual clock.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target engine_benchmark >/dev/null
build/bin/engine_benchmark "${1:-20}"
