#!/usr/bin/env bash
# The budget features on a plan of ITEMS items (2,000 by default): the live
# total per keystroke (goal under 2 ms), budget sheet generation, its PDF export
# and the Excel export; every figure is a median of the tool's runs.
# Usage: bench/compare_budget.sh [BUILD_DIR] [ITEMS] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
items="${2:-2000}"
runs="${3:-7}"
log="$(mktemp)"
trap 'rm -f "$log"' EXIT

export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}" QTWEBENGINE_DISABLE_SANDBOX=1
# WebEngine's own start-up notes go to the log, shown only when the run fails.
if ! "$build/bench/budget_bench" "$items" "$runs" 2> "$log"; then
  cat "$log" >&2
  exit 1
fi
