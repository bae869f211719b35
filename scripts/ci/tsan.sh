#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The verification and crypto test programs (the sixteen-thread stress test among them) under
# ThreadSanitizer: any data race fails the stage.
set -euo pipefail
# Kept apart from tool-threads.sh, whose set-up lines are the same: each stage script runs on its own
# (from .ci/run or by hand), so each installs, configures and builds what it runs.
cd "$(dirname "$0")/../.."
echo "== verification and crypto tests (tsan preset)"
scripts/deps.sh $(cat scripts/build-packages.txt)
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j"${JOBS:-$(nproc)}" --target test_verify test_crypto cs-sign
ctest --preset tsan -j"${JOBS:-$(nproc)}" -L '^(verify|crypto)$'
