#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Runs the binding programs, each on its own copy of the demo device. The reference (the first)
# must verify the package (status 0), reject the altered copy (19), pass both self-tests and
# print the library's own status text; every other program must print the same lines, and the
# programs with libmd libmd's correct digests as well. Shared programs also run with the dynamic
# linker's binding trace: libcodesign must not bind any of its own functions to another object,
# the platform hooks apart.
#
# usage: run_binding.sh DEMO_DEVICE WORK_DIR LIBCODESIGN NM REFERENCE PROGRAM...
# RUNNER in the environment: the emulator (with its arguments) that runs a cross build's programs.
set -eu

device=$1
work=$2
library=$3
nm_tool=$4
shift 4
reference=$1
rm -rf "$work"
mkdir -p "$work"
. "$(dirname "$0")/../support/failures.sh"

run() { # PROGRAM OUTPUT [ENVIRONMENT...]
    program=$1
    output=$2
    shift 2
    rm -rf "$work/device"
    cp -R "$device" "$work/device"
    env "$@" ${RUNNER:-} "$program" "$work/device" > "$output" 2> "$output.trace" || fail "$(basename "$program") exited $?"
}

run "$reference" "$work/reference.out"
for line in "demo.pkg: status 0 digest " "altered.pkg: status 19 digest " "%Error verifying image.bin: Invalid image" \
            "self-test SHA-512: status 0" "self-test RSA-2048: status 0" \
            "calls of the program's own definitions by the library: 0"; do
    grep -q "^$line" "$work/reference.out" || fail "the reference does not print '$line'"
done

# The library's own functions, the hooks (its weak definitions) left out.
"$nm_tool" -D --defined-only "$library" | awk '$2 == "T" { sub(/@.*/, "", $3); print $3 }' | sort -u > "$work/functions"
soname=libcodesign.so  # as loaded: libcodesign.so.1, never libcodesign_host.so

shift
for program in "$@"; do
    name=$(basename "$program")
    out="$work/$name.out"
    run "$program" "$out" LD_DEBUG=bindings
    grep -v '^libmd: ' "$out" | diff -u "$work/reference.out" - || fail "$name answers otherwise than the reference"
    case $name in
    *libmd*)
        grep -qx 'libmd: SHA-512(abc) ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f' "$out" ||
            fail "$name: libmd's SHA-512 is wrong"
        grep -qx 'libmd: MD5(abc) 900150983cd24fb0d6963f7d28e17f72' "$out" || fail "$name: libmd's MD5 is wrong"
        ;;
    esac
    # "binding file LIB [0] to OTHER [0]: normal symbol `NAME' ..."
    sed -n "s/^.*binding file [^ ]*$soname[^ ]* \[[0-9]*\] to \([^ ]*\) \[[0-9]*\]: normal symbol \`\([^']*\)'.*$/\1 \2/p" \
        "$out.trace" | grep -v "$soname" | awk '{ print $2 }' | sort -u > "$work/$name.foreign"
    case $name in
    *shared*)
        grep -q "binding file [^ ]*$soname" "$out.trace" || fail "$name: no binding trace of libcodesign (LD_DEBUG)"
        ;;
    esac
    elsewhere=$(comm -12 "$work/functions" "$work/$name.foreign")
    [ -z "$elsewhere" ] || fail "$name: libcodesign binds its own functions elsewhere: $elsewhere"
done

finish "$# programs answer like the reference"
