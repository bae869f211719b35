#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Fails unless the functions libcodesign.so leaves to the program (undefined and not from a
# versioned system library) are exactly the platform layer interface of codesign/platform.h:
# its required functions as strong references, its optional ones as weak references. The
# package build relies on this when it tells dpkg-shlibdeps that these names come from no
# dependency of the library.
#
# usage: check_platform_imports.sh NM LIBRARY PLATFORM_HEADER
set -eu

nm_tool=$1
library=$2
header=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# "CS_API type name(...)": the name before the parenthesis.
sed -n 's/^CS_API[^(]*[ *]\([A-Za-z_][A-Za-z0-9_]*\)(.*/\1/p' "$header" | sort -u > "$work/interface"
# Optional functions are those its comments call optional: referenced weakly.
awk '/Optional:/ { optional = 1 } /^CS_API/ { if (optional) { sub(/\(.*/, ""); n = split($0, w, /[ *]+/); print w[n] } optional = 0 }' \
    "$header" | sort -u > "$work/optional"
comm -23 "$work/interface" "$work/optional" > "$work/required"

# Undefined dynamic symbols without a version (the system libraries' carry one); names in the
# implementation's reserved space (_X..., __...: the C runtime's and the sanitizers') apart.
"$nm_tool" -D --undefined-only "$library" | awk '{ print $1, $2 }' |
    awk '$2 !~ /@/ && $2 !~ /^_[A-Z_]/' > "$work/imports"
awk '$1 == "U" { print $2 }' "$work/imports" | sort -u > "$work/strong"
awk '$1 == "w" || $1 == "v" { print $2 }' "$work/imports" | sort -u > "$work/weak"

status=0
if ! diff -u "$work/required" "$work/strong" > "$work/diff"; then
    echo "$library: the functions it needs from the program differ from platform.h's required ones:" >&2
    cat "$work/diff" >&2
    status=1
fi
if ! diff -u "$work/optional" "$work/weak" > "$work/diff"; then
    echo "$library: its weak references differ from platform.h's optional functions:" >&2
    cat "$work/diff" >&2
    status=1
fi
[ "$status" -eq 0 ] && echo "$library leaves to the program the platform layer only: $(wc -l < "$work/required") required, $(wc -l < "$work/optional") optional functions"
exit "$status"
