#!/usr/bin/env bash
# Gallery measurements (run after a `default` build):
#  1. search: "搜索" clicked with two terms over 100,000 albums in 100 source
#     files until the album list is painted, against `grep -F` of the first
#     term over the same files (whole process, page cache warm);
#  2. start-up of the main program with those 100,000 albums against start-up
#     with none (process start → main page loaded, alternating runs);
#  3. a cached album of 200 pictures opened until its first picture is painted.
# Usage: bench/compare_gallery.sh [BUILD_DIR] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
runs="${2:-7}"
tool="$build/bench/gallery_bench"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}" QTWEBENGINE_DISABLE_SANDBOX=1
. bench/common.sh
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/full" "$work/empty"
DOMIVEX_HOME="$work/full" "$tool" make-catalogue 100 1000
DOMIVEX_HOME="$work/empty" "$tool" make-catalogue 0 0

t1="客厅" t2="现代"
gbk1=$(printf '%s' "$t1" | iconv -f utf-8 -t gbk)
files=("$work"/full/data/xgt/bench_*.txt)
plain=("$work"/full/data/xgt/bench_*[0-9].txt)
echo "== Search: \"$t1 $t2\" over 100,000 albums (100 files; half of them scrambled)"
DOMIVEX_HOME="$work/full" "$tool" search "$t1" "$t2" 30 2>/dev/null | grep -E '^(catalogue_load_ms|albums)=' 
# grep scans the same bytes: all 100 files (it finds matches in the 50 plain
# ones only, since it cannot unscramble the others).
LC_ALL=C grep -F -c "$gbk1" "${files[@]}" > /dev/null
for _ in $(seq 30); do
  s=$(now); LC_ALL=C grep -F "$gbk1" "${files[@]}" > /dev/null; e=$(now); echo $((e - s))
done > "$work/grep"
echo "grep -F first term over the 100 source files: median $(ms "$(median < "$work/grep")") ms" \
     "(matching lines in the plain half: $(LC_ALL=C cat "${plain[@]}" | grep -F -c "$gbk1"))"

echo "== Start-up: 100,000 albums against none, median of $runs alternating runs"
for _ in $(seq "$runs"); do
  DOMIVEX_HOME="$work/full" "$tool" startup 2>/dev/null | tail -1 | sed -n 's/.*main_page_loaded_ms=\([0-9.]*\).*/\1/p' >> "$work/full.ms"
  DOMIVEX_HOME="$work/empty" "$tool" startup 2>/dev/null | tail -1 | sed -n 's/.*main_page_loaded_ms=\([0-9.]*\).*/\1/p' >> "$work/empty.ms"
done
DOMIVEX_HOME="$work/full" "$tool" startup 2>/dev/null | tail -1
a=$(median < "$work/full.ms") b=$(median < "$work/empty.ms")
echo "main page loaded: with albums $a ms, without $b ms, ratio $(awk -v a="$a" -v b="$b" 'BEGIN {printf "%.3f", a / b}')"

echo "== Cached album of 200 pictures: open → first picture painted"
mkdir -p "$work/viewer/data"
DOMIVEX_HOME="$work/viewer" "$tool" make-catalogue 0 0
GALLERY_BENCH_PICTURE="$PWD/server/site/demo_pictures/living_1.jpg" DOMIVEX_HOME="$work/viewer" "$tool" viewer "$runs" 2>/dev/null | tail -1
