#!/usr/bin/env bash
# Builds and runs the engine benchmark: CPU time of whole runs on the virtual clock.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
configure build
cmake --build build --target engine_benchmark >/dev/null
build/bin/engine_benchmark "${1:-20}"
