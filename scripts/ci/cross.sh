#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The processors devices use: cross-builds the project with the toolchain files of
# cmake/toolchains/ and runs the whole test suite under qemu-user for aarch64, armhf (32-bit,
# little-endian) and s390x (64-bit, big-endian); builds the library and the codesign tool for
# powerpc (32-bit, big-endian; Debian 12 has no OpenSSL or GoogleTest for it). On every target
# the demo's commands must answer byte for byte as the native build does.
#
# Installs what it needs when run as root: qemu-user-static, the cross compilers, and the
# targets' C and C++ runtimes, OpenSSL and GoogleTest as foreign-architecture packages. Packages
# of one name must have the same version on every architecture (Multi-Arch: same), so each is
# installed at a version that all of them offer, in one apt-get call.
#
# Usage: [JOBS=N] scripts/ci/cross.sh [TARGET...]   (default: aarch64 armhf s390x powerpc; N
# compile and test jobs, default one per core)
set -euo pipefail
cd "$(dirname "$0")/../.."

declare -A debian_arch=([aarch64]=arm64 [armhf]=armhf [s390x]=s390x)
declare -A cross_compiler=([aarch64]=g++-aarch64-linux-gnu [armhf]=g++-arm-linux-gnueabihf
                           [s390x]=g++-s390x-linux-gnu [powerpc]=g++-powerpc-linux-gnu)
# How the demo transcript starts each target's tool (the toolchain files' emulator).
declare -A runner=([aarch64]="/usr/bin/qemu-aarch64-static" [armhf]="/usr/bin/qemu-arm-static"
                   [s390x]="/usr/bin/qemu-s390x-static"
                   [powerpc]="/usr/bin/qemu-ppc-static -L /usr/powerpc-linux-gnu")
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(aarch64 armhf s390x powerpc)
jobs="${JOBS:-$(nproc)}" # JOBS=N keeps a shared machine usable

# The highest version of every named package that the archive offers for every architecture
# given after --.
common_version() {
  local packages=() archs=() seen=0 v p a
  for p in "$@"; do
    if [ "$p" = -- ]; then seen=1; elif [ $seen -eq 0 ]; then packages+=("$p"); else archs+=("$p"); fi
  done
  for v in $(apt-cache madison "${packages[0]}:${archs[0]}" | awk '{print $3}' | sort -u -r -V); do
    local everywhere=1
    for p in "${packages[@]}"; do
      for a in "${archs[@]}"; do
        apt-cache madison "$p:$a" | awk '{print $3}' | grep -qxF "$v" || { everywhere=0; break 2; }
      done
    done
    if [ $everywhere -eq 1 ]; then echo "$v"; return 0; fi
  done
  echo "no version of ${packages[*]} is offered for all of: ${archs[*]}" >&2
  return 1
}

install_packages() {
  scripts/deps.sh $(cat scripts/build-packages.txt)
  local foreign=() t
  for t in "${targets[@]}"; do
    [ -n "${debian_arch[$t]:-}" ] && foreign+=("${debian_arch[$t]}")
  done
  if [ "$(id -u)" -ne 0 ]; then
    echo "cross.sh installs its packages as root; run it as root (or install them by hand)" >&2
    return 1
  fi
  local a
  for a in "${foreign[@]}"; do
    dpkg --print-foreign-architectures | grep -qxF "$a" || dpkg --add-architecture "$a"
  done
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  local wanted=(qemu-user-static)
  for t in "${targets[@]}"; do wanted+=("${cross_compiler[$t]}"); done
  if [ ${#foreign[@]} -gt 0 ]; then
    # The foreign C and C++ runtimes at the build machine's own versions; OpenSSL at one version
    # for the build machine and every target.
    local libc stdcxx ssl
    libc="$(dpkg-query -W -f='${Version}' libc6:amd64)"
    stdcxx="$(dpkg-query -W -f='${Version}' libstdc++6:amd64)"
    ssl="$(common_version libssl-dev libssl3 -- amd64 "${foreign[@]}")"
    wanted+=("libssl-dev:amd64=$ssl" "libssl3:amd64=$ssl")
    for a in "${foreign[@]}"; do
      wanted+=("libc6:$a=$libc" "libstdc++6:$a=$stdcxx" "libssl-dev:$a=$ssl" "libssl3:$a=$ssl"
               "libgtest-dev:$a" "libgmock-dev:$a")
    done
  fi
  apt-get install -y -qq --no-install-recommends --allow-downgrades "${wanted[@]}" >/dev/null
}

declare -A built tests demo took
failed=0
note_failure() { failed=1; echo "!! $*" >&2; }

# The demo's commands on both demo devices with the codesign tool of the build in $1, started
# by the runner given after it.
transcript() {
  local dir="$1"
  shift
  scripts/ci/demo-transcript.sh "$dir/tools/codesign/codesign" "$@"
}

# The build machine's cs-sign signs the fixtures of every emulated suite; its tools give the
# reference transcript.
native() {
  cmake --preset dev >/dev/null
  cmake --build --preset dev -j"$jobs" --target cs-sign codesign_tool >/dev/null
  transcript "$PWD/build/dev" >build/cross-native-demo.txt
}

compare_demo() {
  local t="$1"
  # shellcheck disable=SC2086 # the runner is a command with its arguments
  if transcript "$PWD/build/cross-$t" ${runner[$t]} >"build/cross-$t-demo.txt" 2>&1 &&
     cmp -s build/cross-native-demo.txt "build/cross-$t-demo.txt"; then
    demo[$t]=identical
  else
    demo[$t]=DIFFERENT
    diff build/cross-native-demo.txt "build/cross-$t-demo.txt" | head -40 >&2 || true
    note_failure "$t: the demo's output differs from the native run"
  fi
}

cross_build() {
  local t="$1" dir="build/cross-$1"
  shift
  echo "== $t: configure and build"
  if cmake -S . -B "$dir" --toolchain "cmake/toolchains/$t.cmake" -DCMAKE_BUILD_TYPE=Debug "$@" >"$dir.configure.log" 2>&1 &&
     cmake --build "$dir" -j"$jobs" >"$dir.build.log" 2>&1; then
    built[$t]=yes
    return 0
  fi
  built[$t]=FAILED
  tail -30 "$dir.configure.log" "$dir.build.log" >&2 || true
  note_failure "$t: build failed"
  return 1
}

emulated_suite() {
  local t="$1" dir="build/cross-$1" start status=0
  echo "== $t: the whole suite under qemu-user"
  start=$(date +%s)
  ctest --test-dir "$dir" -j"$jobs" --output-on-failure --timeout 900 >"$dir.ctest.log" 2>&1 || status=$?
  took[$t]="$(($(date +%s) - start)) s"
  tests[$t]="$(grep -E '^[0-9]+% tests passed' "$dir.ctest.log" || echo 'no summary')"
  if [ $status -ne 0 ]; then
    grep -E '\*\*\*|Failed|Timeout' "$dir.ctest.log" | head -40 >&2 || true
    note_failure "$t: tests failed"
  fi
  echo "   ${tests[$t]} (${took[$t]})"
}

install_packages
native
for t in "${targets[@]}"; do
  mkdir -p build
  if [ "$t" = powerpc ]; then
    # No OpenSSL or GoogleTest for this target: the library, the host platform, the tool and
    # the examples, and the demo's commands run under the emulator.
    cross_build "$t" -DCODESIGN_BUILD_TESTS=OFF || continue
    tests[$t]="not built (no GoogleTest for the target)"
    took[$t]="-"
  else
    cross_build "$t" -DCODESIGN_HOST_CS_SIGN="$PWD/build/dev/tools/cs-sign/cs-sign" || continue
    emulated_suite "$t"
  fi
  compare_demo "$t"
done

echo
echo "| target | build | tests | demo output vs native | emulated suite |"
echo "| --- | --- | --- | --- | --- |"
for t in "${targets[@]}"; do
  echo "| $t | ${built[$t]:-} | ${tests[$t]:-} | ${demo[$t]:-} | ${took[$t]:-} |"
done
exit $failed
