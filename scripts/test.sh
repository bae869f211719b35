#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the project with the dev preset and runs the whole test suite through ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh $(cat scripts/build-packages.txt)
cmake --preset dev -DCODESIGN_BUILD_TESTS=ON >/dev/null
cmake --build --preset dev -j"$(nproc)"
ctest --preset dev -j"$(nproc)" "$@"
