#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Fails when a source file of the tree lacks "SPDX-License-Identifier: Apache-2.0" in its first
# five lines. Source files: C and C++ sources and headers, the key storage and message tables
# (.inc, .def), shell, CMake and CMake-configured files, linker lists (.map, .list), manual
# pages, debian/rules and every file that starts with "#!". The files are git's tracked ones,
# or, outside a git checkout (a source package), every file under the root but the build trees.
#
# usage: check_spdx.sh SOURCE_ROOT
set -eu

root=$1
cd "$root"
list() {
    if git rev-parse --show-toplevel > /dev/null 2>&1 && [ "$(git rev-parse --show-toplevel)" = "$(pwd -P)" ]; then
        git ls-files
    else
        # Build trees (a CMakeCache.txt in them) and the package build's folders under debian/
        # hold generated files, not sources.
        find . \( -path ./.git -o -path './debian/*' -type d -o -type d -exec test -e '{}/CMakeCache.txt' \; \) -prune \
            -o -type f -print | sed 's|^\./||'
    fi
}

sources=$(mktemp)
trap 'rm -f "$sources"' EXIT
for file in $(list); do
    [ -f "$file" ] || continue
    case $file in
    *.c | *.h | *.cpp | *.hpp | *.inc | *.def | *.sh | *.cmake | *.in | CMakeLists.txt | */CMakeLists.txt | \
        *.map | *.list | *.1 | debian/rules) ;;
    *) [ "$(head -c 2 "$file")" = "#!" ] || continue ;;
    esac
    echo "$file" >> "$sources"
done
if [ ! -s "$sources" ]; then
    echo "no source files found under $root" >&2
    exit 1
fi
# One pass over all of them: the files whose first five lines lack the identifier.
missing=$(tr '\n' '\0' < "$sources" | xargs -0 awk '
    FNR == 1 { if (NR > 1 && !ok) print previous; ok = 0; previous = FILENAME }
    FNR <= 5 && /SPDX-License-Identifier: Apache-2.0/ { ok = 1 }
    END { if (NR > 0 && !ok) print previous }')
if [ -n "$missing" ]; then
    echo "$missing" | sed 's/^/no SPDX identifier in the first lines of /' >&2
    exit 1
fi
echo "$(wc -l < "$sources") source files carry the SPDX identifier"
