#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Dependencies between the library's folders point down only: common, then crypto, then
# envelope and keys (beside each other), then verify, then commands; the host platform stands
# beside them all. A folder may include the internal headers, and call the functions, of the
# folders its row below names, and no others.
#
# usage: check_layers.sh NM SOURCE_DIR [OBJECT_FILE...]
#   the #include "folder/..." lines of SOURCE_DIR/src/*/ are checked against the table; the
#   object files (of the library's object library, one folder per directory) have the
#   functions and data they use checked against it too, which catches calls made through the
#   public headers.
# The codesign tool's includes are checked too (public headers and the tools' base only).
set -eu
nm_tool=$1
root=$2
src=$root/src
shift 2

allowed() {
    case $1 in
    common) echo "common" ;;
    crypto) echo "common crypto" ;;
    envelope) echo "common crypto envelope" ;;
    keys) echo "common crypto keys" ;;
    verify) echo "common crypto envelope keys verify" ;;
    commands) echo "common crypto envelope keys verify commands" ;;
    host) echo "host" ;;
    *) echo "" ;;
    esac
}

may_use() { # folder dependency
    case " $(allowed "$1") " in
    *" $2 "*) return 0 ;;
    *) return 1 ;;
    esac
}

status=0
for dir in "$src"/*/; do
    folder=$(basename "$dir")
    allow=" $(allowed "$folder") "
    if [ "$allow" = "  " ]; then
        echo "$folder: a folder without a row in the dependency table"
        status=1
        continue
    fi
    for file in "$dir"*.cpp "$dir"*.hpp "$dir"*.def; do
        [ -f "$file" ] || continue
        for used in $(sed -n 's|^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([a-z_]*\)/.*|\1|p' "$file"); do
            case $allow in *" $used "*) continue ;; esac
            echo "${file#"$root"/}: includes from $used/, which $folder/ may not use"
            status=1
        done
    done
done

# The codesign tool is built from the public headers: besides its own headers it includes
# only the tools' common base ("tools/common/..."), never a header of the library's inside.
if [ -d "$root/tools/codesign" ]; then
    for file in "$root"/tools/codesign/*.cpp "$root"/tools/codesign/*.hpp; do
        [ -f "$file" ] || continue
        for used in $(sed -n 's|^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*/[^"]*\)".*|\1|p' "$file"); do
            case $used in tools/common/*) continue ;; esac
            echo "${file#"$root"/}: includes \"$used\"; the codesign tool uses the public headers only"
            status=1
        done
    done
fi

# Object files: where each symbol is defined, and what each folder uses.
if [ $# -gt 0 ]; then
    table=$(mktemp)
    trap 'rm -f "$table"' EXIT
    for object in "$@"; do
        folder=$(basename "$(dirname "$object")")
        "$nm_tool" -P "$object" | awk -v f="$folder" '{ print f, $1, $2 }' >>"$table"
    done
    awk '
        $3 ~ /^[TDBRVW]$/ { if (!($2 in home)) home[$2] = $1; next }
        $3 == "U" { used[$1 " " $2] = 1 }
        END { for (k in used) { split(k, p, " "); if (p[2] in home) print p[1], home[p[2]], p[2] } }
    ' "$table" | sort -u | while read -r folder home symbol; do
        if [ "$folder" != "$home" ] && ! may_use "$folder" "$home"; then
            echo "$folder/ uses $symbol of $home/, which $folder/ may not use"
            echo x
        fi
    done | { found=0; while read -r line; do
        if [ "$line" = x ]; then found=1; else echo "$line"; fi
    done; exit $found; } || status=1
fi

exit $status
