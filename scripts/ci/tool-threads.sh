#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The codesign tool verifying several files on several threads (verify-file --jobs), built with
# ThreadSanitizer: a data race in the tool or in what it calls fails the stage.
set -euo pipefail
# Kept apart from tsan.sh, whose set-up lines are the same: each stage script runs on its own
# (from .ci/run or by hand), so each installs, configures and builds what it runs.
cd "$(dirname "$0")/../.."
echo "== codesign verify-file --jobs (tsan preset)"
scripts/deps.sh $(cat scripts/build-packages.txt)
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j"${JOBS:-$(nproc)}" --target test_codesign_tool codesign_tool cs-sign
TSAN_OPTIONS="halt_on_error=1 exitcode=66 ${TSAN_OPTIONS:-}" \
  build/tsan/tests/codesign_tool/test_codesign_tool --gtest_filter='ToolVerifyFileMany.*:ToolExamples.EveryHelpExampleRuns'
