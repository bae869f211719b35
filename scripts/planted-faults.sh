#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Planted faults: each fault of a list is one text edit (a plausible slip: a bound off by one, a
# check skipped, a field compared too few, a byte order or a text swapped). Each is applied on its
# own to a clean copy of the tree, the test suite is built and run, and the faults no test notices
# (the survivors) are listed. A developer tool, slow by nature: it is not part of CI.
#
# usage: scripts/planted-faults.sh [-l LIST] [-p PARALLEL] [-j JOBS] [-w WORKDIR] [-k] [PATTERN...]
#   -l LIST      the fault list (default scripts/planted-faults.txt)
#   -p PARALLEL  faults tried at once, each in its own copy and build folder (default nproc/4, 1 to 4)
#   -j JOBS      build and test jobs per copy (default nproc / PARALLEL / 2, 1 to 4)
#   -w WORKDIR   where the copies and their builds live; kept, so that a second run only rebuilds
#                what the faults touch (default: a temporary folder, removed at the end)
#   -c           only check that every fault still applies (its old text occurs exactly once)
#   PATTERN      try only the faults whose line contains one of these texts
#
# The list: one fault a line, four fields split by '|':
#   file | exact old text | new text | what it models
# around each field blanks are dropped; inside one, '\|' is a '|', '\n' a line break and '\\' a
# backslash. Blank lines and lines starting with '#' are skipped. The copies are taken from the
# working tree as it is (uncommitted changes included), so new tests can be tried before a commit.
#
# Exit status: 0 every fault that applies was caught, 1 some survived or do not apply/build,
# 2 the tool could not run (bad list, the clean tree does not build or pass).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
list=$root/scripts/planted-faults.txt
cpus=$(nproc)
parallel=$((cpus / 4))
jobs=
workdir=
check_only=0
while getopts "l:p:j:w:ch" opt; do
    case $opt in
    l) list=$OPTARG ;;
    p) parallel=$OPTARG ;;
    j) jobs=$OPTARG ;;
    w) workdir=$OPTARG ;;
    c) check_only=1 ;;
    *) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 2 ;;
    esac
done
shift $((OPTIND - 1))
((parallel < 1)) && parallel=1
((parallel > 4)) && parallel=4
[[ -n $jobs ]] || jobs=$((cpus / parallel / 2))
((jobs < 1)) && jobs=1
((jobs > 4)) && jobs=4
[[ -f $list ]] || { echo "no fault list $list" >&2; exit 2; }

keep=1
if [[ -z $workdir ]]; then
    workdir=$(mktemp -d "${TMPDIR:-/tmp}/planted-faults.XXXXXX")
    keep=0
fi
mkdir -p "$workdir"
workdir=$(cd "$workdir" && pwd)
cleanup() { ((keep)) || rm -rf "$workdir"; }
trap cleanup EXIT

# The fault list, parsed and checked against the working tree: one folder per fault with its
# fields, and a line "index<TAB>state" per fault on standard output.
rm -rf "$workdir/faults" "$workdir/results"
mkdir -p "$workdir/faults" "$workdir/results"
python3 - "$list" "$root" "$workdir/faults" "$@" >"$workdir/index" <<'PY' || exit 2
import os, sys
list_path, root, out = sys.argv[1], sys.argv[2], sys.argv[3]
patterns = sys.argv[4:]

def split(line):
    fields, cur, i = [], [], 0
    while i < len(line):
        c = line[i]
        if c == '\\' and i + 1 < len(line):
            n = line[i + 1]
            cur.append({'|': '|', 'n': '\n', '\\': '\\'}.get(n, '\\' + n))
            i += 2
            continue
        if c == '|':
            fields.append(''.join(cur).strip())
            cur = []
        else:
            cur.append(c)
        i += 1
    fields.append(''.join(cur).strip())
    return fields

index = 0
with open(list_path, encoding='utf-8') as f:
    for number, raw in enumerate(f, 1):
        line = raw.rstrip('\n')
        if not line.strip() or line.lstrip().startswith('#'):
            continue
        fields = split(line)
        if len(fields) != 4 or not all(fields[:2]) or not fields[3]:
            sys.exit(f"{list_path}:{number}: want 'file | old text | new text | what it models'")
        if patterns and not any(p in line for p in patterns):
            continue
        index += 1
        path, old, new, what = fields
        d = os.path.join(out, str(index))
        os.makedirs(d)
        for name, value in (('file', path), ('old', old), ('new', new), ('what', what), ('line', str(number))):
            with open(os.path.join(d, name), 'w', encoding='utf-8') as g:
                g.write(value)
        try:
            text = open(os.path.join(root, path), encoding='utf-8').read()
            count = text.count(old)
        except OSError:
            count = 0
        state = 'applies' if count == 1 else ('does not apply' if count == 0 else f'ambiguous ({count} matches)')
        print(f"{index}\t{state}")
PY

total=$(wc -l <"$workdir/index")
bad=$(awk -F'\t' '$2 != "applies"' "$workdir/index" | wc -l)
if ((check_only)) || ((bad)); then
    while IFS=$'\t' read -r i state; do
        [[ $state == applies ]] && continue
        echo "fault $i (list line $(cat "$workdir/faults/$i/line")): $(cat "$workdir/faults/$i/file"): $state"
    done <"$workdir/index"
fi
if ((check_only)); then
    echo "$((total - bad)) of $total faults apply"
    ((bad == 0))
    exit
fi

# One clean copy of the working tree per slot, each with its own build folder, built once; a
# fault is applied, built (only what it touches is rebuilt), tested and taken back out.
launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    export CCACHE_BASEDIR=$workdir CCACHE_NOHASHDIR=1
fi
copy_tree() { # destination
    mkdir -p "$1"
    (cd "$root" && git ls-files -z --cached --others --exclude-standard -- . ':!:build' |
        tar --null --ignore-failed-read -T - -cf -) 2>/dev/null | tar -xf - -C "$1"
}
# Makes the slot's copy equal to the clean copy. Only files whose content differs are written
# (and so get a new time): a build folder kept from an earlier run rebuilds just what changed,
# never trusting a time carried over from the working tree.
sync_tree() { # clean copy, slot copy
    python3 - "$1" "$2" <<'PY'
import filecmp, os, shutil, sys
clean, slot = sys.argv[1], sys.argv[2]
wanted = set()
for folder, _, files in os.walk(clean):
    for name in files:
        rel = os.path.relpath(os.path.join(folder, name), clean)
        wanted.add(rel)
        src, dst = os.path.join(clean, rel), os.path.join(slot, rel)
        if os.path.islink(src) or not os.path.isfile(dst) or not filecmp.cmp(src, dst, shallow=False):
            os.makedirs(os.path.dirname(dst), exist_ok=True)
            if os.path.lexists(dst):
                os.remove(dst)
            shutil.copy(src, dst, follow_symlinks=False)
for folder, _, files in os.walk(slot):
    for name in files:
        path = os.path.join(folder, name)
        if os.path.relpath(path, slot) not in wanted:
            os.remove(path)
PY
}
prepare_slot() { # slot
    local dir=$workdir/slot$1
    sync_tree "$workdir/clean" "$dir/src"
    cmake -S "$dir/src" -B "$dir/build" -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=Debug -DCODESIGN_BUILD_TESTS=ON \
        -DCODESIGN_WERROR=OFF "${launcher[@]}" >"$dir/configure.log" 2>&1 &&
        cmake --build "$dir/build" -j"$jobs" >"$dir/build.log" 2>&1
}
run_suite() { # build folder, log
    ctest --test-dir "$1" -j"$jobs" --timeout 120 --stop-on-failure --output-on-failure >"$2" 2>&1
}

echo "planted faults: $total in $list, $parallel at once, $jobs jobs each, in $workdir"
rm -rf "$workdir/clean"
copy_tree "$workdir/clean"
for ((s = 1; s <= parallel; s++)); do prepare_slot "$s" & done
for ((s = 1; s <= parallel; s++)); do
    wait -n || { echo "a clean copy does not build; see $workdir/slot*/build.log" >&2; keep=1; exit 2; }
done
if ! run_suite "$workdir/slot1/build" "$workdir/clean-suite.log"; then
    echo "the clean tree fails its own suite; see $workdir/clean-suite.log" >&2
    keep=1
    exit 2
fi

try_fault() { # slot, fault index
    local dir=$workdir/slot$1 f=$workdir/faults/$2 result=$workdir/results/$2
    local file
    file=$(cat "$f/file")
    cp -p "$dir/src/$file" "$f/original"
    if ! python3 - "$dir/src/$file" "$f/old" "$f/new" <<'PY'; then
import sys
path, old, new = sys.argv[1], open(sys.argv[2]).read(), open(sys.argv[3]).read()
text = open(path, encoding='utf-8').read()
if text.count(old) != 1:
    sys.exit(1)
open(path, 'w', encoding='utf-8').write(text.replace(old, new))
PY
        echo "does not apply" >"$result"
        return
    fi
    if ! cmake --build "$dir/build" -j"$jobs" >"$f/build.log" 2>&1; then
        echo "does not build" >"$result"
    elif run_suite "$dir/build" "$f/suite.log"; then
        echo "SURVIVED" >"$result"
    else
        local failed
        failed=$(sed -n 's/^ *[0-9]*\/[0-9]* Test *#[0-9]*: \([^ ]*\) .*\*\*\*\(Failed\|Timeout\|Exception\).*/\1/p' \
            "$f/suite.log" | head -3 | paste -sd, -)
        echo "killed by ${failed:-the suite}" >"$result"
    fi
    # Back to the clean text; the next build recompiles the file.
    cp "$f/original" "$dir/src/$file"
    touch "$dir/src/$file"
}

run_slot() { # slot
    local n=0
    while IFS=$'\t' read -r i state; do
        [[ $state == applies ]] || { echo "$state" >"$workdir/results/$i"; continue; }
        if ((n++ % parallel == $1 - 1)); then
            try_fault "$1" "$i"
            printf '  fault %-3s %s\n' "$i" "$(cat "$workdir/results/$i")"
        fi
    done <"$workdir/index"
}

for ((s = 1; s <= parallel; s++)); do run_slot "$s" & done
wait

survivors=0
echo
echo "results:"
while IFS=$'\t' read -r i state; do
    result=$(cat "$workdir/results/$i")
    [[ $result == killed* ]] || survivors=$((survivors + 1))
    printf '%-3s %-16.16s %-44s %s\n' "$i" "${result%% by *}" "$(cat "$workdir/faults/$i/file")" \
        "$(cat "$workdir/faults/$i/what")"
done <"$workdir/index"
echo
if ((survivors)); then
    echo "$survivors of $total faults were not caught:"
    while IFS=$'\t' read -r i state; do
        result=$(cat "$workdir/results/$i")
        [[ $result == killed* ]] && continue
        echo "  [$result] list line $(cat "$workdir/faults/$i/line"): $(cat "$workdir/faults/$i/file"): $(cat "$workdir/faults/$i/what")"
    done <"$workdir/index"
    exit 1
fi
echo "all $total faults were caught"
