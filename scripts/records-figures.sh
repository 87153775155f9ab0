#!/usr/bin/env bash
# Builds and runs the records benchmark: rebuilding the day's workbooks from a
# day record file, beside cp of the same bytes.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
configure build
cmake --build build --target records_benchmark >/dev/null
build/bin/records_benchmark "${1:-10000}" "${2:-11}"
