#!/usr/bin/env bash
# Builds every fuzz target with clang into build-fuzz and runs each one briefly (5 s by default;
# FUZZ_SECONDS=N for longer runs by hand). Exits non-zero when a target finds a crash; the input
# that caused it is left in build-fuzz/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${FUZZ_SECONDS:-5}"
build=build-fuzz

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" \
  -DCMAKE_CXX_COMPILER=clang++ -DKV_FUZZ=ON -DKV_WERROR=ON -DKV_BUILD_TESTS=OFF -DKV_BUILD_BENCH=OFF -DKV_LLD=OFF >/dev/null

mapfile -t targets < <(ninja -C "$build" -t targets all | sed -n 's/^\(kv_fuzz_[A-Za-z0-9_]*\):.*/\1/p' | sort -u)
if ((${#targets[@]} == 0)); then
  echo "run_short: no fuzz targets" >&2
  exit 1
fi
ninja -C "$build" "${targets[@]}"
# FUZZ_BUILD_ONLY=1: the targets are built and nothing runs (the test script builds them beside
# its sanitizer suite and runs them later).
if [ "${FUZZ_BUILD_ONLY:-0}" = 1 ]; then exit 0; fi

mkdir -p "$build/artifacts"
for target in "${targets[@]}"; do
  name="${target#kv_fuzz_}"
  # New inputs go to a scratch folder; the seeds in the tree are only read.
  scratch="$(mktemp -d)"
  seeds=()
  if [ -d "fuzz/corpus/$name" ]; then seeds=("fuzz/corpus/$name"); fi
  echo "run_short: $target for ${seconds}s"
  # One input running past 10 s is a hang, and a finding like a crash.
  "$build/bin/$target" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/${name}-" "$scratch" "${seeds[@]}"
  rm -rf "$scratch"
done
echo "run_short: ${#targets[@]} fuzz target(s) ran clean"
