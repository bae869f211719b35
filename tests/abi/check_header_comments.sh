#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Every exported declaration of the public headers has a comment of its own right above it that
# starts with the declaration's name ("/* name: ..."), so that the header reads as the contract.
#
# usage: check_header_comments.sh HEADER...
set -eu
status=0
for header in "$@"; do
    awk -v file="$header" '
        # the name a declaration exports: the identifier before "(" for a function, the last
        # identifier before "[", ";" or "=" for data
        function exported_name(text,   t) {
            t = text
            if (index(t, "(") > 0) {
                t = substr(t, 1, index(t, "(") - 1)
                sub(/[ \t]*CS_PRINTF.*/, "", t)
            } else {
                sub(/[[;=].*/, "", t)
            }
            sub(/[ \t]+$/, "", t)
            n = split(t, words, /[^A-Za-z0-9_]+/)
            return words[n]
        }
        /\/\*/ { in_comment = 1; first = $0; sub(/^[ \t]*\/\*[ \t]*/, "", first); comment_first = first }
        in_comment && /\*\// { in_comment = 0; last_comment_end = NR; next }
        in_comment { next }
        /^CS_API / {
            name = exported_name($0)
            named = index(comment_first, name ":") == 1 || index(comment_first, name " ") == 1
            if (last_comment_end != NR - 1 || !named) {
                printf "%s:%d: %s has no comment of its own starting with its name\n", file, NR, name
                bad = 1
            }
        }
        # the further lines of a declaration that goes on over several
        /^CS_API / && !/;/ { continued = 1; next }
        continued { if (/;/) continued = 0; next }
        END { exit bad }
    ' "$header" || status=1
done
exit $status
