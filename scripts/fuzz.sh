#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the fuzz preset (clang, libFuzzer, ASan + UBSan), makes the seed corpora and device
# roots (scripts/make-fuzz-corpus.sh), and runs every fuzz target for SECONDS on its corpus,
# as many at once as the processors allow (FUZZ_PARALLEL, default the usable processors, at most
# 8; each target is one process on one processor). Any crash, sanitizer report, failed check or timeout fails the run; the
# input that caused it is kept as build/fuzz/fuzz/artifacts/TARGET-*.
#
#   [FUZZ_PARALLEL=N] scripts/fuzz.sh [SECONDS] [TARGET...]
#                                (SECONDS per target, default 60; TARGET: e.g. envelope)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
shift $(($# > 0 ? 1 : 0))
case "$seconds" in ''|*[!0-9]*) echo "fuzz.sh: SECONDS must be a number, not '$seconds'" >&2; exit 2 ;; esac

scripts/deps.sh $(cat scripts/build-packages.txt) clang libclang-rt-14-dev
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"${JOBS:-$(nproc)}"
scripts/make-fuzz-corpus.sh --build build/fuzz

dir=build/fuzz/fuzz
mkdir -p "$dir/artifacts" "$dir/logs"
if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for program in "$dir"/fuzz_*; do
    [ -f "$program" ] && [ -x "$program" ] && targets+=("${program##*/fuzz_}")
  done
fi

parallel="${FUZZ_PARALLEL:-$(nproc)}"
case "$parallel" in ''|*[!0-9]*|0) echo "fuzz.sh: FUZZ_PARALLEL must be a positive number" >&2; exit 2 ;; esac
[ -n "${FUZZ_PARALLEL:-}" ] || [ "$parallel" -le 8 ] || parallel=8

# Runs one target; its report goes to its log's .report beside the log, printed when it ends.
run_target() {
  local target="$1" program="$dir/fuzz_$1" corpus="$dir/corpus/$1" log="$dir/logs/$1.log"
  mkdir -p "$corpus"
  {
    echo "== fuzz_$target: ${seconds}s on $(ls "$corpus" | wc -l) inputs"
    if "$program" "$corpus" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 \
         -artifact_prefix="$dir/artifacts/$target-" >"$log" 2>&1; then
      grep -E '^(#[0-9]+.*DONE|stat::number_of_executed_units)' "$log" | sed 's/^/   /'
    else
      echo "   FAILED (log: $log)"
      grep -E 'ERROR|SUMMARY|fuzz check failed|Test unit written' "$log" | head -20 | sed 's/^/   /'
      return 1
    fi
  } >"$log.report"
}

failed=()
declare -A running=()
finish_one() {
  local pid target
  wait -n -p pid "${!running[@]}" && status=0 || status=$?
  target="${running[$pid]}"
  unset "running[$pid]"
  cat "$dir/logs/$target.log.report"
  [ "$status" -eq 0 ] || failed+=("$target")
}
echo "fuzz.sh: ${#targets[@]} targets, $parallel at a time"
for target in "${targets[@]}"; do
  [ "${#running[@]}" -lt "$parallel" ] || finish_one
  run_target "$target" &
  running[$!]="$target"
done
while [ "${#running[@]}" -gt 0 ]; do finish_one; done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz.sh: failing targets: ${failed[*]}" >&2
  exit 1
fi
echo "fuzz.sh: ${#targets[@]} targets ran ${seconds}s each without a finding"
