#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Fails unless the functions of a shared library that its own code reaches through the dynamic
# linker (a dynamic relocation against a function the library defines) are exactly its weak
# definitions: the hooks a program may replace. Any other function is bound inside the library.
#
# usage: check_binding.sh NM READELF LIBRARY
set -eu

nm_tool=$1
readelf_tool=$2
library=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$nm_tool" -D --defined-only "$library" | awk '$2 == "T" { print $3 }' | sed 's/@.*//' | sort -u > "$work/strong"
"$nm_tool" -D --defined-only "$library" | awk '$2 == "W" { print $3 }' | sed 's/@.*//' | sort -u > "$work/weak"
"$readelf_tool" -rW "$library" | awk 'NF >= 5 && $1 ~ /^[0-9a-f]+$/ { print $5 }' | sed 's/@.*//' | sort -u > "$work/relocated"

if [ ! -s "$work/strong" ] || [ ! -s "$work/weak" ]; then
    echo "$library: no exported functions, or no weak ones, found" >&2
    exit 1
fi
status=0
bound_outside=$(comm -12 "$work/strong" "$work/relocated")
if [ -n "$bound_outside" ]; then
    echo "$library reaches its own functions through the dynamic linker:" >&2
    echo "$bound_outside" | sed 's/^/  /' >&2
    status=1
fi
hooks_bound=$(comm -23 "$work/weak" "$work/relocated")
if [ -n "$hooks_bound" ]; then
    echo "$library binds these hooks inside itself, so a program cannot replace them:" >&2
    echo "$hooks_bound" | sed 's/^/  /' >&2
    status=1
fi
[ "$status" -eq 0 ] && echo "$(wc -l < "$work/strong") functions bound inside the library; hooks: $(tr '\n' ' ' < "$work/weak")"
exit "$status"
