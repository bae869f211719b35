#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The Debian packages as a packager builds them: `dpkg-buildpackage -us -uc -b` in a copy of the
# tree (which stays clean), lintian with errors failing the stage, then the packages unpacked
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

echo "== lintian"
lintian --fail-on error "$work"/codesign_*.changes || {
  echo "lintian reports errors" >&2
  exit 1
}

echo "== the packages unpacked into $work/root"
for deb in "$work"/libcodesign1_*.deb "$work"/libcodesign-dev_*.deb "$work"/codesign-tools_*.deb; do
  dpkg -x "$deb" "$work/root"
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
