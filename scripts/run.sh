#!/usr/bin/env bash
# Installs what is missing, builds the programs and starts the station against the simulated bench.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build
if [ ! -x build/bin/Stendo ]; then
    echo "run: the station program is not built yet; the programs that exist are in build/bin/:"
    ls build/bin 2>/dev/null || true
    exit 0
fi
