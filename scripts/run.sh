#!/usr/bin/env bash
# Bootstraps, builds the programs and benchmarks of the release tree in build/, then serves the
# built-in msr1a profile: kv_headless runs in the foreground (port 10940 unless an argument says
# otherwise) until Ctrl-C or SIGTERM. Extra arguments go to kv_headless (`--help` lists them).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/bootstrap.sh
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}" CCACHE_NOHASHDIR=1
# The same tree and options as scripts/test.sh's optimiser-warning check, so neither rebuilds
# what the other built; the simulation's tests in it are built by the test script alone.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DKV_WERROR=ON -DKV_BUILD_TESTS=ON \
      -DKV_BUILD_BENCH=ON
cmake --build build --parallel "$(nproc)" --target kv_programs
exec build/bin/kv_headless --device-name msr1a "$@"
