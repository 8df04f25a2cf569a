#!/usr/bin/env bash
# Runs each fuzz target for the given seconds (default 30) from its committed
# corpus; new inputs go to a scratch folder, a crash fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-30}"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
# A target that needs files makes them below TMPDIR: inside the scratch folder.
mkdir -p "$scratch/tmp" build-fuzz/artifacts
export TMPDIR="$scratch/tmp"
for source in tests/fuzz/fuzz_*.cpp; do
  name="$(basename "$source" .cpp)"
  name="${name#fuzz_}"
  mkdir -p "$scratch/$name"
  corpus=()
  [ -d "tests/fuzz/corpus/$name" ] && corpus=("tests/fuzz/corpus/$name")
  echo "fuzz: fuzz_$name for ${seconds}s"
  status=0
  ./build-fuzz/tests/fuzz/fuzz_$name -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 \
    -max_len=65536 -print_final_stats=1 -artifact_prefix=build-fuzz/artifacts/fuzz_$name- \
    "$scratch/$name" "${corpus[@]}" > "$scratch/$name.log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    tail -n 60 "$scratch/$name.log"
    echo "fuzz: fuzz_$name failed (exit $status)"
    exit 1
  fi
  grep -E '^(#[0-9]+ +DONE|stat::number_of_executed_units)' "$scratch/$name.log" || true
done
echo "fuzz: every target ran clean"
