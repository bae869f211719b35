#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Runs one command of the operator tool under valgrind memcheck on a fresh copy of the demo
# device (with module 2/0 a copy of the system's entities), beside which a virtualization manager
# package and its detached envelope are made.
#
#   memcheck.sh VALGRIND TOOL CS_SIGN SOURCE_DIR WORK_DIR EXPECTED_EXIT ARGS...
#
# ARGS are the tool's arguments, in which @DEVICE@ stands for the device folder (examples/device
# copied to WORK_DIR/device) and @WORK@ for WORK_DIR. WORK_DIR/vman holds app.pkg and its
# detached envelope app.env (@PKGSIZE@ and @ENVSIZE@ bytes), the two joined as signed.bin (the
# envelope at offset @PKGSIZE@), and app.sig, the base64 signature of app.pkg's SHA-512 hash. Fails on any memcheck error (invalid access, uninitialised value, a
# definite or indirect leak: exit 99) and on an exit status other than EXPECTED_EXIT.
set -eu

valgrind=$1 tool=$2 cs_sign=$3 source_dir=$4 work=$5 expected=$6
shift 6

rm -rf "$work"
mkdir -p "$work/device" "$work/vman"
cp -R "$source_dir/examples/device/." "$work/device"
# Module 2/0 runs the same software as the system, so the report's module branch has entities.
mkdir -p "$work/device/platform/module/2-0"
cp -R "$work/device/platform/entity" "$work/device/platform/module/2-0/entity"

# The package is any payload; its envelope is what sign-file appends to it, cut off into a file
# of its own.
head -c 1500 "$source_dir/keys/dev/README.md" > "$work/vman/app.pkg"
"$cs_sign" sign-file --in "$work/vman/app.pkg" --out "$work/vman/signed" \
  --key "$source_dir/keys/dev/dev-production-1.pem" > /dev/null
payload=$(($(wc -c < "$work/vman/app.pkg")))
tail -c +"$((payload + 1))" "$work/vman/signed" > "$work/vman/app.env"
mv "$work/vman/signed" "$work/vman/signed.bin"
envelope=$(($(wc -c < "$work/vman/app.env")))
"$cs_sign" sign-hash --key "$source_dir/keys/dev/dev-production-1.pem" --data "$work/vman/app.pkg" \
  --out "$work/vman/app.sig"

device="$work/device"
for arg in "$@"; do
  set -- "$@" "$(printf '%s' "$arg" | sed "s|@DEVICE@|$device|g; s|@WORK@|$work|g; s|@PKGSIZE@|$payload|g; s|@ENVSIZE@|$envelope|g")"
  shift
done

status=0
"$valgrind" --quiet --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite,indirect \
  "$tool" --device "$device" "$@" > "$work/stdout" 2> "$work/stderr" || status=$?
if [ "$status" -eq 99 ]; then
  echo "memcheck found errors in: codesign $*" >&2
  cat "$work/stderr" >&2
  exit 1
fi
if [ "$status" -ne "$expected" ]; then
  echo "codesign $* exited with $status, expected $expected" >&2
  cat "$work/stdout" "$work/stderr" >&2
  exit 1
fi
