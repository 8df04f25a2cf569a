#!/usr/bin/env bash
# Spreadsheet import measured side by side with xlsx2csv on the same files:
# CPU time (user + system) and peak memory of reading a 100,000-row price list
# (goals: under 1 s, at most half the CPU of xlsx2csv, memory at most its own),
# then the hostile files, each of which must end in its message or be read
# within 512 MB. Medians of RUNS runs.
# Usage: bench/compare_import.sh [BUILD_DIR] [ROWS] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
rows="${2:-100000}"
runs="${3:-5}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
source bench/common.sh

"$build/bench/import_samples" "$work" "$rows"

# Prints "CPU_MS PEAK_KB" of one run of the command.
measure() {
  /usr/bin/time -f '%U %S %M' -o "$work/time" "$@" > "$work/out" 2>&1 || true
  awk '{printf "%.0f %d\n", ($1 + $2) * 1000, $3}' "$work/time"
}
# Median CPU ms and peak MB over the runs.
runs_of() {
  local cpu=() peak=()
  for _ in $(seq 1 "$runs"); do
    read -r c p < <(measure "$@")
    cpu+=("$c") peak+=("$p")
  done
  printf '%s %s\n' "$(printf '%s\n' "${cpu[@]}" | median)" "$(printf '%s\n' "${peak[@]}" | median | awk '{printf "%.1f", $1 / 1024}')"
}

printf 'price list of %s rows (%s KB)\n' "$rows" "$(( $(stat -c %s "$work/list.xlsx") / 1024 ))"
read -r theirs_cpu theirs_mb < <(runs_of xlsx2csv "$work/list.xlsx" "$work/list.csv")
read -r ours_cpu ours_mb < <(runs_of "$build/bench/import_file" "$work/list.xlsx")
read -r items_cpu items_mb < <(runs_of "$build/bench/import_file" "$work/list.xlsx" --items)
printf '  xlsx2csv:                        %6s ms CPU, %7s MB peak\n' "$theirs_cpu" "$theirs_mb"
printf '  import (read, columns, preview): %6s ms CPU, %7s MB peak\n' "$ours_cpu" "$ours_mb"
printf '  import with the plan items made: %6s ms CPU, %7s MB peak\n' "$items_cpu" "$items_mb"
awk -v a="$ours_cpu" -v b="$theirs_cpu" 'BEGIN {printf "  CPU against xlsx2csv %.2f (goal at most 0.50)\n", a / b}'
# In the program: the dialog on the list against the dialog on one row (what Qt takes).
printf '序号,名称\n1,水电\n' > "$work/one.csv"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}" QTWEBENGINE_DISABLE_SANDBOX=1
read -r _ qt_mb < <(runs_of "$build/bench/import_dialog_file" "$work/one.csv")
read -r dialog_cpu dialog_mb < <(runs_of "$build/bench/import_dialog_file" "$work/list.xlsx")
printf '  import dialog on one row:        %6s MB peak (what Qt takes)\n' "$qt_mb"
printf '  import dialog on the list:       %6s ms CPU, %7s MB peak\n' "$dialog_cpu" "$dialog_mb"
awk -v d="$dialog_mb" -v q="$qt_mb" -v x="$theirs_mb" 'BEGIN {printf "  dialog memory beyond Qt %.1f MB against xlsx2csv %.1f MB (goal at most)\n", d - q, x}'

printf '\nhostile files (one run each)\n'
for f in entities.xlsx nested.xlsx strings.xlsx million.xlsx spaces.xlsx bad_rows.csv huge_cell.csv; do
  read -r cpu kb < <(measure "$build/bench/import_file" "$work/$f")
  printf '  %-14s %7s KB file  %6s ms CPU  %7.1f MB peak  %s\n' "$f" "$(( $(stat -c %s "$work/$f") / 1024 ))" "$cpu" \
    "$(awk -v k="$kb" 'BEGIN {print k / 1024}')" "$(head -c 200 "$work/out")"
done
