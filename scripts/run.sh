#!/usr/bin/env bash
# Bootstraps, builds the release tree into build/ and starts the headless emulator on the
# built-in msr1a profile (until it exists, only builds). Extra arguments go to kv_headless.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/bootstrap.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DKV_BUILD_TESTS=OFF -DKV_BUILD_BENCH=ON
cmake --build build --parallel "$(nproc)"
if [ -x build/bin/kv_headless ]; then
  exec build/bin/kv_headless --device-name msr1a "$@"
fi
echo "built into build/bin (kv_headless is not part of this tree yet)"
