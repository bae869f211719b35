#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The main job: builds the codesign operator tool and runs it on a copy of the demo device
# (examples/device): the device's verification of a signed package (as report text and as
# JSON), its signer, then the running-software and key storage reports. Nothing is written into
# the repository or the machine's own /tmp device paths: the device is a fresh temporary folder,
# removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh $(cat scripts/build-packages.txt)
cmake --preset dev >/dev/null
cmake --build --preset dev -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target codesign_tool >/dev/null
tool="$PWD/build/dev/tools/codesign/codesign"

device="$(mktemp -d)"
trap 'rm -rf "$device"' EXIT
cp -R examples/device/. "$device/"

# Prints the command line as an operator would type it, then its output and exit status.
run() {
  printf '\n$ codesign --device DEVICE %s\n' "$*"
  local status=0
  "$tool" --device "$device" "$@" || status=$?
  printf '\n[exit status %d]\n' "$status"
}

echo "Demo device: a copy of examples/device in $device"
run verify bootflash:images/demo.pkg
echo "bootflash/cs_verify_rc.txt holds: $(cat "$device/bootflash/cs_verify_rc.txt")"
run --json verify bootflash:images/demo.pkg
run show file bootflash:images/demo.pkg
run show running
run show keys
