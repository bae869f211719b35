#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the release preset (with the benchmarks) and runs every benchmark program it made.
# Arguments are passed to each program (for example --benchmark_filter=sha512).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh $(cat scripts/build-packages.txt) libbenchmark-dev
cmake --preset release >/dev/null
cmake --build --preset release -j"${JOBS:-8}"
status=0
for program in build/release/bench/*; do
  [ -f "$program" ] && [ -x "$program" ] || continue
  echo "==> ${program#build/release/}"
  "$program" "$@" || status=1
done
exit $status
