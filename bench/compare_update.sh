#!/usr/bin/env bash
# The launcher's update step against a loopback qdserver --release of 40 files
# totalling 300 MB (program-like bytes, so the server offers them zipped):
# - a first update into an empty program folder, against curl fetching the
#   same files (as they are) plus md5sum of them;
# - a second update with everything current, against md5sum of the files.
# Medians of alternating runs; the files are in the page cache for both sides.
# Usage: bench/compare_update.sh [BUILD_DIR] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
runs="${2:-5}"
work="$(mktemp -d)"
server=""
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT

. bench/common.sh

files=40
size=$((300 * 1000 * 1000 / files))
mkdir -p "$work/release/bin" "$work/server"
printf '[MAIN_URL]\r\n{SITE}/qd/main_tips.asp\r\n' > "$work/release/main.htm"
seed="$build/src/app/qdmain/qdmain"
for i in $(seq "$files"); do
  # head ends the pipe early on purpose.
  (set +o pipefail; { printf 'release file %d\n' "$i"; cat "$seed" "$seed" "$seed"; } 2> /dev/null |
    head -c "$size" > "$work/release/bin/part$i.bin")
done
"$build/server/qdserver" --listen 127.0.0.1:0 --data "$work/server" --release "$work/release" \
  > "$work/port" 2> "$work/server.log" &
server=$!
for _ in $(seq 600); do [ -s "$work/port" ] && break; sleep 0.1; done
site="http://127.0.0.1:$(sed -n 's/.*:\([0-9]*\)$/\1/p' "$work/port")"

tool="$build/bench/update_files"
urls=()
for i in $(seq "$files"); do urls+=(-o "$work/curl/part$i.bin" "$site/qd/files/bin/part$i.bin"); done

first_ours() { rm -rf "$work/home"; mkdir -p "$work/home"; "$tool" "$work/home" "$site" > /dev/null; }
first_theirs() { rm -rf "$work/curl"; mkdir -p "$work/curl"; curl -s "${urls[@]}"; md5sum "$work"/curl/*.bin > /dev/null; }
again_ours() { "$tool" "$work/home" "$site" > /dev/null; }
again_theirs() { md5sum "$work"/home/bin/*.bin > /dev/null; }

# Each step's cleaning is outside its timing.
time_it() {
  local t0
  case "$1" in
    first_ours) rm -rf "$work/home" ;;
    first_theirs) rm -rf "$work/curl" ;;
  esac
  t0=$(now)
  "$1"
  echo $(($(now) - t0))
}

first_ours; first_theirs  # warm up: archives built, files cached
: > "$work/f_ours"; : > "$work/f_theirs"; : > "$work/a_ours"; : > "$work/a_theirs"
for _ in $(seq "$runs"); do
  time_it first_ours >> "$work/f_ours"
  time_it first_theirs >> "$work/f_theirs"
done
for _ in $(seq "$runs"); do
  time_it again_ours >> "$work/a_ours"
  time_it again_theirs >> "$work/a_theirs"
done

ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
a=$(median < "$work/f_ours"); b=$(median < "$work/f_theirs")
echo "first update, $files files of $size bytes: ours $(ms "$a") ms, curl + md5sum $(ms "$b") ms, ratio $(ratio "$a" "$b") (median of $runs)"
a=$(median < "$work/a_ours"); b=$(median < "$work/a_theirs")
echo "nothing to do: ours $(ms "$a") ms, md5sum $(ms "$b") ms, ratio $(ratio "$a" "$b") (median of $runs)"
zipped=$(du -sb "$work/server/release-cache" | cut -f1)
echo "archives offered: $zipped bytes for $((files * size)) bytes of files"

# Both sides got every file whole.
cmp -s "$work/home/bin/part$files.bin" "$work/release/bin/part$files.bin" || { echo "launcher copy differs"; exit 1; }
cmp -s "$work/curl/part$files.bin" "$work/release/bin/part$files.bin" || { echo "curl copy differs"; exit 1; }
