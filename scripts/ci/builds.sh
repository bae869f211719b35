#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Plain builds as packagers make them: no preset, each CMAKE_BUILD_TYPE with GCC and clang, with
# and without the tests, warnings as errors. The optimised builds with tests (where compilers
# warn most) are built with both compilers and their suites run; the other combinations are
# built only, the test-free ones being cheap (the library and the tools). On a machine with
# fewer than 4 usable processors the CI set builds those other combinations without their tests,
# which keeps CI's time in bounds there; the two suites still run.
#
#   scripts/ci/builds.sh            the CI set
#   scripts/ci/builds.sh --all      every build type x compiler x tests on/off, the suite of each
#                                   configuration with tests run
#
# Build trees go to build/ci-* (removed first).
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/deps.sh $(cat scripts/build-packages.txt) clang ninja-build

jobs="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
all=false
[ "${1:-}" = "--all" ] && all=true

# name compiler build-type tests(ON|OFF) run(yes|no)
configs=(
  "gcc-release-tests     gcc   Release        ON  yes"
  "clang-release-tests   clang Release        ON  yes"
  "gcc-relwithdebinfo-tests gcc RelWithDebInfo ON  no"
  "clang-minsizerel-tests clang MinSizeRel    ON  no"
  "gcc-debug             gcc   Debug          OFF no"
  "gcc-minsizerel        gcc   MinSizeRel     OFF no"
  "clang-debug           clang Debug          OFF no"
  "clang-relwithdebinfo  clang RelWithDebInfo OFF no"
)
if $all; then
  configs=()
  for cc in gcc clang; do
    for type in Debug Release RelWithDebInfo MinSizeRel; do
      for tests in ON OFF; do
        run=no
        [ "$tests" = ON ] && run=yes
        configs+=("$cc-${type,,}-tests-${tests,,} $cc $type $tests $run")
      done
    done
  done
fi

if ! $all && [ "$(nproc)" -lt 4 ]; then
  for i in "${!configs[@]}"; do
    read -r name cc type tests run <<<"${configs[$i]}"
    [ "$tests" = ON ] && [ "$run" = no ] && configs[$i]="$name $cc $type OFF no"
  done
fi

cxx_of() { [ "$1" = gcc ] && echo g++ || echo clang++; }

for config in "${configs[@]}"; do
  read -r name cc type tests run <<<"$config"
  dir="build/ci-$name"
  echo "== $name: $cc, CMAKE_BUILD_TYPE=$type, tests $tests"
  rm -rf "$dir"
  start=$SECONDS
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" -DCMAKE_C_COMPILER="$cc" \
        -DCMAKE_CXX_COMPILER="$(cxx_of "$cc")" -DCODESIGN_BUILD_TESTS="$tests" -DCODESIGN_WERROR=ON >/dev/null
  cmake --build "$dir" -j"$jobs"
  if [ "$run" = yes ]; then
    ctest --test-dir "$dir" -j"$jobs" --output-on-failure >"$dir/ctest.log" 2>&1 ||
      { tail -n 60 "$dir/ctest.log"; exit 1; }
    grep -E "tests passed" "$dir/ctest.log"
  fi
  echo "== $name: $((SECONDS - start)) s"
done
