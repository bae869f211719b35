#!/usr/bin/env bash
# The main job: builds the library and its tools and runs the demo.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh $(cat scripts/build-packages.txt)
cmake --preset dev >/dev/null
cmake --build --preset dev -j"$(nproc)" --target codesign_demo
./build/dev/examples/codesign_demo
