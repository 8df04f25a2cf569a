#!/usr/bin/env bash
# The plan pages on a large program folder: RefreshPlanList over 5,000 plans,
# OpenPlanEditor on a plan of 2,000 items (median of RUNS each), and the worst
# single page step when scrolling the whole list. The goal is 300 ms for each
# of the first two; the tool prints every run.
# Usage: bench/compare_plan_pages.sh [BUILD_DIR] [RUNS] [PLANS] [ITEMS]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
runs="${2:-7}"
plans="${3:-5000}"
items="${4:-2000}"
log="$(mktemp)"
trap 'rm -f "$log"' EXIT

export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}" QTWEBENGINE_DISABLE_SANDBOX=1
# WebEngine's own start-up notes go to the log, shown only when the run fails.
if ! "$build/bench/plan_pages_bench" "$plans" "$items" "$runs" 2> "$log"; then
  cat "$log" >&2
  exit 1
fi
grep -i 'unexpected\|did not' "$log" >&2 || true
