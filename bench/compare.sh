#!/usr/bin/env bash
# Whole-process comparisons against the system's own tools, alternating runs and
# reporting medians: DigestFile against md5sum on a 256 MiB file, and ListPlans
# over 5,000 plan files against a read-only reader of the same files (listing,
# opening and reading them, nothing written) and, as before, against cat.
# Usage: bench/compare.sh [BUILD_DIR] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
runs="${2:-7}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

. bench/common.sh

# Times two commands alternately; prints "name median_ms" for each and the ratio.
compare() {
  local label="$1" ours="$2" theirs="$3"
  : > "$work/ours" ; : > "$work/theirs"
  eval "$ours" > /dev/null; eval "$theirs" > /dev/null  # warm the page cache
  for _ in $(seq "$runs"); do
    local t0; t0=$(now); eval "$ours" > /dev/null; echo $(( $(now) - t0 )) >> "$work/ours"
    t0=$(now); eval "$theirs" > /dev/null; echo $(( $(now) - t0 )) >> "$work/theirs"
  done
  local a b
  a=$(median < "$work/ours"); b=$(median < "$work/theirs")
  echo "$label: ours $(ms "$a") ms, theirs $(ms "$b") ms, ratio $(awk -v a="$a" -v b="$b" 'BEGIN {printf "%.2f", a / b}') (median of $runs)"
}

head -c $((256 * 1024 * 1024)) /dev/urandom > "$work/big.bin"
compare "DigestFile 256 MiB vs md5sum" "$build/bench/digest_file $work/big.bin" "md5sum $work/big.bin"
rm -f "$work/big.bin"

mkdir -p "$work/app/data/task"
plan=$(printf '[TASK_NAME]\r\nplan\r\n\r\n[TASK_ROOM]\r\n3\r\n\r\n[TASK_HALL]\r\n2\r\n\r\n[TASK_KITCHEN]\r\n1\r\n\r\n[TASK_WC]\r\n2\r\n\r\n[CLASS_BEGIN]\r\n')
for i in $(seq -w 1 5000); do
  {
    printf '%s' "$plan"
    for j in $(seq 1 12); do printf 'work%s\tmaterial\t25.000000\t10.000000\t250.000000\t\r\n' "$j"; done
    printf '[CLASS_END]\r\n'
  } > "$work/app/data/task/task_20260101000000$(printf '%06d' "$((10#$i))").ini"
done
compare "ListPlans 5000 plans vs read-only reader" "$build/bench/list_plans $work/app/" \
  "$build/bench/read_plans $work/app/data/task"
compare "ListPlans 5000 plans vs cat" "$build/bench/list_plans $work/app/" "cat $work/app/data/task/*.ini"
