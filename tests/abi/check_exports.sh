#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Fails when libcodesign.so defines a dynamic symbol that no public header declares with CS_API.
# The allowed names are read from the headers each run, so new declarations need no edit here.
# The platform layer interface (platform.h) and the host controls (host.h) are not libcodesign's
# to define, so their names are not allowed.
#
# usage: check_exports.sh NM LIBRARY HEADER_DIR
set -eu

nm_tool=$1
library=$2
header_dir=$3

allowed=$(mktemp)
exported=$(mktemp)
trap 'rm -f "$allowed" "$exported"' EXIT

headers=$(ls "$header_dir"/*.h | grep -v -e '/platform\.h$' -e '/host\.h$')

# Drop preprocessor lines, strip comments, join everything into one line, cut it into declarations at ';' and take the
# declared name of every declaration that carries CS_API: the identifier before the first '('
# for a function, before '[' or '=' (or at the end) for a data object.
# shellcheck disable=SC2086
cat $headers | awk '
    continued { continued = /\\$/; next }
    /^[ \t]*#/ { continued = /\\$/; next }
    { text = text " " $0 }
    END {
        while ((s = index(text, "/*")) > 0) {
            rest = substr(text, s + 2)
            e = index(rest, "*/")
            text = substr(text, 1, s - 1) " " (e > 0 ? substr(rest, e + 2) : "")
        }
        gsub(/\/\/[^\n]*/, "", text)
        n = split(text, decls, ";")
        for (i = 1; i <= n; i++) {
            d = decls[i]
            p = index(d, "CS_API")
            if (p == 0) continue
            d = substr(d, p + 6)
            if ((q = index(d, "(")) > 0) d = substr(d, 1, q - 1)
            if ((q = index(d, "[")) > 0) d = substr(d, 1, q - 1)
            if ((q = index(d, "=")) > 0) d = substr(d, 1, q - 1)
            if (match(d, /[A-Za-z_][A-Za-z0-9_]*[ \t]*$/)) {
                name = substr(d, RSTART, RLENGTH)
                gsub(/[ \t]/, "", name)
                print name
            }
        }
    }' | sort -u > "$allowed"

if [ ! -s "$allowed" ]; then
    echo "no CS_API declarations found under $header_dir" >&2
    exit 1
fi

# Every defined dynamic symbol except absolute ones (symbol version nodes), names without versions.
# AddressSanitizer builds add an ODR indicator "__odr_asan.NAME" beside each exported global
# NAME; it is checked as NAME.
"$nm_tool" -D --defined-only "$library" |
    awk 'NF >= 3 && $2 != "A" { sub(/@.*/, "", $3); sub(/^__odr_asan[.]/, "", $3); print $3 }' |
    sort -u > "$exported"

if [ ! -s "$exported" ]; then
    echo "$library defines no dynamic symbols" >&2
    exit 1
fi

unexpected=$(comm -23 "$exported" "$allowed")
if [ -n "$unexpected" ]; then
    echo "$library exports names that no public header declares with CS_API:" >&2
    echo "$unexpected" | sed 's/^/  /' >&2
    exit 1
fi
echo "$(wc -l < "$exported") exported names, all declared with CS_API"
