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

# qdserver's memory while four slow clients download one 500 MiB file at once
# (streamed from disk: the goal is flat, under 64 MiB above idle).
rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status" 2> /dev/null || echo 0; }
stop_server() {
  [ -z "$server" ] || { kill "$server" 2> /dev/null; wait "$server" 2> /dev/null || true; }
  server=""
}
stop_server
mkdir -p "$work/big/release" "$work/big/server"
printf '[MAIN_URL]\r\n{SITE}/qd/main_tips.asp\r\n' > "$work/big/release/main.htm"
head -c $((500 * 1024 * 1024)) /dev/urandom > "$work/big/release/big.bin"
"$build/server/qdserver" --make-key "$work/big/key" > /dev/null
"$build/server/qdserver" --listen 127.0.0.1:0 --data "$work/big/server" --release "$work/big/release" \
  --sign-key "$work/big/key" > "$work/big/port" 2> "$work/big/server.log" &
server=$!
for _ in $(seq 1200); do [ -s "$work/big/port" ] && break; sleep 0.1; done
site="http://127.0.0.1:$(sed -n 's/.*:\([0-9]*\)$/\1/p' "$work/big/port")"
curl -s -o /dev/null "$site/qd/main.asp?flag=u&Ver=201"
idle=$(rss_kib "$server")
pids=()
for i in 1 2 3 4; do
  curl -s --limit-rate 40M -o /dev/null "$site/qd/files/big.bin.zip" &
  pids+=($!)
done
peak=$idle
while kill -0 "${pids[0]}" 2> /dev/null || kill -0 "${pids[3]}" 2> /dev/null; do
  r=$(rss_kib "$server")
  [ "$r" -gt "$peak" ] && peak=$r
  sleep 0.2
done
wait "${pids[@]}"
echo "qdserver memory, four clients downloading 500 MiB at 40 MB/s each: idle $((idle / 1024)) MiB, peak $((peak / 1024)) MiB, $(((peak - idle) / 1024)) MiB above idle (goal: under 64)"
stop_server
rm -rf "$work/big"

# Signed update replies per second for a release of 2,000 files (goal: 500/s).
mkdir -p "$work/many/release/data" "$work/many/server"
printf '[MAIN_URL]\r\n{SITE}/qd/main_tips.asp\r\n' > "$work/many/release/main.htm"
for i in $(seq 2000); do printf 'file %d\n' "$i" > "$work/many/release/data/file$i.txt"; done
"$build/server/qdserver" --make-key "$work/many/key" > /dev/null
"$build/server/qdserver" --listen 127.0.0.1:0 --data "$work/many/server" --release "$work/many/release" \
  --sign-key "$work/many/key" > "$work/many/port" 2> "$work/many/server.log" &
server=$!
for _ in $(seq 600); do [ -s "$work/many/port" ] && break; sleep 0.1; done
site="http://127.0.0.1:$(sed -n 's/.*:\([0-9]*\)$/\1/p' "$work/many/port")"
bytes=$(curl -s "$site/qd/main.asp?flag=u&Ver=201" | wc -c)
wrk -t 2 -c 8 -d 10s --latency "$site/qd/main.asp?flag=u&Ver=201" > "$work/many/wrk"
echo "update replies of 2,000 files ($bytes bytes, signed): $(wrk_rate "$work/many/wrk") per second, p99 $(wrk_p99 "$work/many/wrk") ms (goal: 500 per second)"
stop_server

# qd from start to end when the site does not answer: its start-up, splash and
# the start of a stub main program (qd links no WebEngine).
mkdir -p "$work/qdrun"
printf '#!/bin/sh\nexit 0\n' > "$work/qdrun/qdmain"
chmod 755 "$work/qdrun/qdmain"
: > "$work/qd_times"
for _ in $(seq 9); do
  t0=$(now)
  DOMIVEX_HOME="$work/qdrun" DOMIVEX_SITE=http://127.0.0.1:1 QT_QPA_PLATFORM=offscreen \
    "$build/src/app/qd/qd" > /dev/null 2>&1
  echo $(($(now) - t0)) >> "$work/qd_times"
done
echo "qd run with nothing to update: $(ms "$(median < "$work/qd_times")") ms (median of 9), $(ldd "$build/src/app/qd/qd" | wc -l) shared libraries"
