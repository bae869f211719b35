#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The Debian packages as a packager builds them: `dpkg-buildpackage -us -uc -b` in a copy of the
# tree (which stays clean) without dpkg-shlibdeps warnings, lintian with errors and warnings
# failing the stage, a check of what each package holds and depends on, then the packages unpacked
# into a temporary root with `dpkg -x` and used from there: the installed tools sign a file and
# verify it and the demo device's package, and the package verification example is built from
# the installed development files with pkg-config, shared and static, and run.
#
# The package build runs without the test suite (DEB_BUILD_OPTIONS=nocheck; the other stages
# run it); set CODESIGN_DEB_CHECK=1 to run it inside the package build as well.
set -euo pipefail
cd "$(dirname "$0")/../.."
src="$PWD"
scripts/deps.sh $(cat scripts/build-packages.txt) debhelper dpkg-dev fakeroot lintian

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

echo "== copying the tree to $work/codesign"
mkdir "$work/codesign"
tar -C "$src" --exclude=./build --exclude=./.git -cf - . | tar -C "$work/codesign" -xf -

echo "== dpkg-buildpackage -us -uc -b"
options="parallel=$(nproc)"
if [ "${CODESIGN_DEB_CHECK:-0}" != 1 ]; then
  options="$options nocheck"
  export DEB_BUILD_PROFILES=nocheck
fi
start=$SECONDS
(cd "$work/codesign" && DEB_BUILD_OPTIONS="$options" dpkg-buildpackage -us -uc -b >"$work/build.log" 2>&1) ||
  { tail -n 80 "$work/build.log"; exit 1; }
grep -E "^dpkg-gensymbols: warning|^[+-] " "$work/build.log" || true
echo "built in $((SECONDS - start)) s:"
ls "$work"/*.deb

if grep -E "^dpkg-shlibdeps: warning" "$work/build.log"; then
  echo "dpkg-shlibdeps warns" >&2
  exit 1
fi

echo "== lintian"
lintian --fail-on error,warning "$work"/codesign_*.changes || {
  echo "lintian reports errors or warnings" >&2
  exit 1
}

echo "== what each package holds and needs"
# A device takes the library and the operator tool; the host platform and the signer (with
# OpenSSL) stay on build machines.
deb() { ls "$work"/"$1"_*.deb; }
files() { dpkg-deb -c "$(deb "$1")" | awk '$6 !~ /\/$/ { print $6 }' | grep -v '^./usr/share/doc/'; }
depends() { dpkg-deb -f "$(deb "$1")" Depends; }
expect_files() { # PACKAGE PATTERN: every file of the package matches PATTERN, and some file does
  if [ -z "$(files "$1")" ] || files "$1" | grep -Ev "$2"; then
    echo "$1 holds files other than $2" >&2
    exit 1
  fi
}
expect_files libcodesign1 '^./usr/lib/[^/]+/libcodesign\.so\.1'
expect_files libcodesign-host1 '^./usr/lib/[^/]+/libcodesign_host\.so\.1'
expect_files codesign-tools '^./usr/(bin/codesign|share/man/man1/codesign\.1\.gz)$'
expect_files codesign-signer '^./usr/(bin/cs-sign|share/man/man1/cs-sign\.1\.gz)$'
for package in libcodesign1 codesign-tools; do
  if depends "$package" | grep -Eq 'libssl|libp11-kit|libcodesign-host1 \([^|]*(,|$)'; then
    echo "$package depends on what a device does not take: $(depends "$package")" >&2
    exit 1
  fi
done
depends codesign-tools | grep -q 'libcodesign-host1 (>= [^)]*) | codesign-platform1' ||
  { echo "codesign-tools does not take a device's platform layer: $(depends codesign-tools)" >&2; exit 1; }
depends codesign-signer | grep -q 'libssl3' ||
  { echo "codesign-signer does not depend on OpenSSL: $(depends codesign-signer)" >&2; exit 1; }
for package in libcodesign1 libcodesign-host1 libcodesign-dev codesign-tools codesign-signer; do
  echo "$package: $(depends "$package")"
done

echo "== the packages unpacked into $work/root"
for package in libcodesign1 libcodesign-host1 libcodesign-dev codesign-tools codesign-signer; do
  dpkg -x "$(deb "$package")" "$work/root"
done
multiarch="$(dpkg-architecture -qDEB_HOST_MULTIARCH)"
libdir="$work/root/usr/lib/$multiarch"
bin="$work/root/usr/bin"
for f in "$bin/codesign" "$bin/cs-sign" "$libdir/libcodesign.so.1" "$libdir/libcodesign_host.so.1" \
         "$libdir/libcodesign.a" "$libdir/pkgconfig/codesign.pc" "$libdir/cmake/codesign/codesignConfig.cmake" \
         "$work/root/usr/include/codesign/codesign.h" "$work/root/usr/share/man/man1/codesign.1.gz" \
         "$work/root/usr/share/man/man1/cs-sign.1.gz"; do
  [ -e "$f" ] || { echo "missing from the packages: ${f#"$work/root"}" >&2; exit 1; }
done
# The unpacked libraries are not where the system looks; installed, they are.
export LD_LIBRARY_PATH="$libdir"

device="$work/device"
cp -R examples/device "$device"
demo() {
  printf '\n$ codesign --device DEVICE %s\n' "$*"
  "$bin/codesign" --device "$device" "$@"
}
demo verify bootflash:images/demo.pkg
demo show file bootflash:images/demo.pkg
demo show keys >/dev/null
demo self-test
head -c 100000 /dev/urandom >"$work/payload"
"$bin/cs-sign" sign-file --in "$work/payload" --out "$work/signed.bin" --key keys/dev/dev-production-1.pem \
  >"$work/sign.txt"
offset="$(awk '/^Envelope offset:/ { print $3 }' "$work/sign.txt")"
size="$(awk '/^Envelope size:/ { print $3 }' "$work/sign.txt")"
demo verify-file "$work/signed.bin" --offset "$offset" --size "$size"

echo
echo "== the package verification example against the installed development files"
export PKG_CONFIG_LIBDIR="$libdir/pkgconfig" PKG_CONFIG_PATH=""
for link in shared static; do
  flags=(--cflags --libs codesign)
  extra=()
  if [ "$link" = static ]; then
    flags=(--static "${flags[@]}")
    extra=(-static)
  fi
  # shellcheck disable=SC2046
  cc -std=c99 -D_POSIX_C_SOURCE=200809L -Wall -Wextra -Werror examples/verify_package.c -o "$work/verify_package-$link" \
    "${extra[@]}" $(pkg-config "${flags[@]}")
  CODESIGN_DEVICE_ROOT="$device" "$work/verify_package-$link" "$device/bootflash/images/demo.pkg"
done
