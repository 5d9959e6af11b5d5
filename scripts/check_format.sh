#!/usr/bin/env bash
# Fails when a tracked C++ file differs from what .clang-format makes of it, and shows where.
set -euo pipefail
cd "$(dirname "$0")/.."
count=$(git ls-files '*.cpp' '*.h' | wc -l)
if ! git ls-files -z '*.cpp' '*.h' |
    xargs -0 -P "$(nproc)" -n 16 clang-format --dry-run -Werror --ferror-limit=1; then
  echo "format: files above are not formatted (run clang-format -i on them)"
  exit 1
fi
echo "format: ${count} files clean"
