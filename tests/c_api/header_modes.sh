#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Compiles the public headers, warnings as errors, in every language standard they support: C99
# and C11 with each C compiler given, C++11, 14, 17 and 20 with each C++ compiler given; first
# each header alone (it includes what it needs), then all of them with the layout checks of
# header_layout.c.
#
# usage: header_modes.sh INCLUDE_DIR LAYOUT_SOURCE C_COMPILERS CXX_COMPILERS
#        (the compiler lists separated by spaces)
set -eu

include_dir=$1
layout=$2
c_compilers=$3
cxx_compilers=$4
flags="-Wall -Wextra -pedantic -Werror -fsyntax-only -I$include_dir"
failures=0
tu=$(mktemp --suffix=.h)
trap 'rm -f "$tu"' EXIT

compile() { # COMPILER LANGUAGE STANDARD FILE
    # shellcheck disable=SC2086
    if ! $1 $flags -x "$2" -std="$3" "$4" 2>&1; then
        echo "FAILED: $1 -x $2 -std=$3 $(basename "$4")" >&2
        failures=$((failures + 1))
    fi
}

for header in "$include_dir"/codesign/*.h; do
    printf '#include <codesign/%s>\ntypedef int header_alone;\n' "$(basename "$header")" > "$tu"
    for cc in $c_compilers; do compile "$cc" c c99 "$tu"; done
    for cxx in $cxx_compilers; do compile "$cxx" c++ c++11 "$tu"; done
done
for cc in $c_compilers; do
    for std in c99 c11; do compile "$cc" c "$std" "$layout"; done
done
for cxx in $cxx_compilers; do
    for std in c++11 c++14 c++17 c++20; do compile "$cxx" c++ "$std" "$layout"; done
done
if [ "$failures" -ne 0 ]; then
    echo "$failures compilations failed" >&2
    exit 1
fi
echo "public headers compile in C99, C11, C++11, C++14, C++17 and C++20 with: $c_compilers $cxx_compilers"
