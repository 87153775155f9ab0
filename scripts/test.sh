#!/usr/bin/env bash
# Installs what is missing, builds into build/ and runs every test with CTest.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
configure build
cmake --build build
ctest --test-dir build --output-on-failure -j "$(nproc)" "$@"
