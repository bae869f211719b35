#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Prints the demo's commands and what they answer on both demo device roots: verify (as text and
# as JSON), show file, show running and show keys on a fresh copy of examples/device and of
# examples/device-ldwm, each with its standard output and error and its exit status, the copy's
# path shown as DEVICE. Two builds whose transcripts are equal byte for byte answer the operator
# the same way.
#
# Usage: demo-transcript.sh CODESIGN_TOOL [RUNNER ARG...]
#   RUNNER (for example qemu-s390x-static -L /usr/s390x-linux-gnu) starts a tool built for
#   another processor.
set -euo pipefail
cd "$(dirname "$0")/../.."
[ $# -ge 1 ] || { echo "usage: $0 CODESIGN_TOOL [RUNNER ARG...]" >&2; exit 2; }
tool="$1"
shift
runner=("$@")

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

run() {
  local device="$1"
  shift
  printf '\n$ codesign --device DEVICE %s\n' "$*"
  local status=0
  "${runner[@]}" "$tool" --device "$device" "$@" >"$work/out" 2>&1 </dev/null || status=$?
  sed "s|$device|DEVICE|g" "$work/out"
  printf '\n[exit status %d]\n' "$status"
}

for example in device device-ldwm; do
  device="$work/$example"
  cp -R "examples/$example" "$device"
  echo "== examples/$example"
  run "$device" verify bootflash:images/demo.pkg
  echo "bootflash/cs_verify_rc.txt holds: $(cat "$device/bootflash/cs_verify_rc.txt" 2>&1)"
  run "$device" --json verify bootflash:images/demo.pkg
  run "$device" show file bootflash:images/demo.pkg
  run "$device" show running
  run "$device" show keys
done
