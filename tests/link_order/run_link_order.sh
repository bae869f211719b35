#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# The platform library's hardware key source is used whatever the order in which a program
# names the libraries. The package example is linked against the shared libraries in both
# orders (once as the toolchain links by default, once with every library kept) and against the
# static ones, then run on two copies of the demo device: as it is (the package verifies,
# status 0) and with the hardware key source present (platform/sorrel/ with no keys: status 29).
# A static link that names the platform library first cannot find the platform's functions
# (an archive is searched once, in order) and must fail to link, never link without it.
#
# usage: run_link_order.sh CC CXX INCLUDE_DIR LIBRARY_DIR EXAMPLE_SOURCE DEMO_DEVICE WORK_DIR [LINK_FLAGS...]
#   LINK_FLAGS: compiler flags the programs also need (a sanitizer build's).
# RUNNER in the environment: the emulator (with its arguments) that runs a cross build's programs.
set -eu

cc=$1
cxx=$2
include_dir=$3
lib=$4
example=$5
device=$6
work=$7
shift 7
extra="$*"
rm -rf "$work"
mkdir -p "$work"
. "$(dirname "$0")/../support/failures.sh"

cp -R "$device" "$work/plain"
cp -R "$device" "$work/sorrel"
mkdir "$work/sorrel/platform/sorrel"
: > "$work/sorrel/platform/sorrel/rootkey"
: > "$work/sorrel/platform/sorrel/whitelist"

# shellcheck disable=SC2086
$cc $extra -std=c99 -D_POSIX_C_SOURCE=200809L -I"$include_dir" -c "$example" -o "$work/example.o"

# NAME LINK-ARGUMENTS: links the example with the C++ driver (which brings the C++ runtime).
link() {
    name=$1
    shift
    # shellcheck disable=SC2086
    $cxx $extra -o "$work/$name" "$work/example.o" "$@" -Wl,-rpath,"$lib" > "$work/$name.link" 2>&1
}

check() { # NAME DEVICE EXPECTED_STATUS
    line=$(CODESIGN_DEVICE_ROOT="$work/$2" ${RUNNER:-} "$work/$1" "$work/$2/bootflash/images/demo.pkg" | tail -n 1) || true
    case $line in
    *": status $3 "*) ;;
    *) fail "$1 on the $2 device: '$line', expected status $3" ;;
    esac
}

for variant in \
    "shared-library-first -L$lib -lcodesign -lcodesign_host" \
    "shared-library-first-kept -Wl,--no-as-needed -L$lib -lcodesign -lcodesign_host" \
    "shared-platform-first-kept -Wl,--no-as-needed -L$lib -lcodesign_host -lcodesign" \
    "static-library-first $lib/libcodesign.a $lib/libcodesign_host.a"; do
    name=${variant%% *}
    # shellcheck disable=SC2086
    if link $variant; then
        check "$name" plain 0
        check "$name" sorrel 29
    else
        fail "$name did not link: $(cat "$work/$name.link")"
    fi
done

if link static-platform-first "$lib/libcodesign_host.a" "$lib/libcodesign.a"; then
    fail "static-platform-first linked without the platform's functions"
elif ! grep -q "undefined reference to .platform_" "$work/static-platform-first.link"; then
    fail "static-platform-first failed to link otherwise: $(cat "$work/static-platform-first.link")"
fi

finish "every link order uses the hardware key source"
