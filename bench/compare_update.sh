#!/usr/bin/env bash
# The launcher's signed update step against a loopback qdserver --release:
# - a first update of 500 MiB in 20 files (program-like bytes, so the server
#   offers them zipped) into an empty program folder, against curl fetching
#   the same archives plus unzip plus sha256sum of what they unpack to: SHA-256
#   on both sides (goal: at most 1.0x);
# - an update with 2,000 files of 64 KiB all current (each checked by its
#   signed SHA-256), against sha256sum of the same files (goal: at most 1.0x);
# - qdserver hashing in the background: the first answer after a start with
#   the 500 MiB release, and update replies while a new 100 MiB file is hashed.
# Medians of alternating runs; the files are in the page cache for both sides.
# Usage: bench/compare_update.sh [BUILD_DIR] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
runs="${2:-3}"
work="$(mktemp -d)"
server=""
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT

. bench/common.sh

start_server() {  # DIR: qdserver on DIR/release, data DIR/server, key DIR/key; sets server and site
  "$build/server/qdserver" --make-key "$1/key" > "$1/public"
  "$build/server/qdserver" --listen 127.0.0.1:0 --data "$1/server" --release "$1/release" --sign-key "$1/key" \
    > "$1/port" 2> "$1/server.log" &
  server=$!
  for _ in $(seq 600); do [ -s "$1/port" ] && break; sleep 0.1; done
  site="http://127.0.0.1:$(sed -n 's/.*:\([0-9]*\)$/\1/p' "$1/port")"
}
stop_server() {
  [ -z "$server" ] || { kill "$server" 2> /dev/null; wait "$server" 2> /dev/null || true; }
  server=""
}
# Waits until the update reply lists PATH.
listed() { for _ in $(seq 3000); do curl -s "$site/qd/main.asp?flag=u&Ver=201" | grep -q " $1 " && return 0; sleep 0.1; done; return 1; }

files=20
size=$((500 * 1024 * 1024 / files))
mkdir -p "$work/first/release/bin" "$work/first/server"
printf '[MAIN_URL]\r\n{SITE}/qd/main_tips.asp\r\n' > "$work/first/release/main.htm"
seed="$build/src/app/qdmain/qdmain"
for i in $(seq "$files"); do
  # head ends the pipe early on purpose.
  (set +o pipefail; { printf 'release file %d\n' "$i"; while :; do cat "$seed"; done; } 2> /dev/null |
    head -c "$size" > "$work/first/release/bin/part$i.bin")
done
start_server "$work/first"
listed "bin/part$files.bin"
public="$(cat "$work/first/public")"

tool="$build/bench/update_files"
urls=()
for i in $(seq "$files"); do urls+=(-o "$work/curl/part$i.bin.zip" "$site/qd/files/bin/part$i.bin.zip"); done

first_ours() { DOMIVEX_UPDATE_KEY="$public" "$tool" "$work/home" "$site" > /dev/null; }
first_theirs() {
  mkdir -p "$work/curl"
  curl -s "${urls[@]}"
  (cd "$work/curl" && for z in *.zip; do unzip -qo "$z"; done)
  sha256sum "$work"/curl/*.bin > /dev/null
}

# Each step's cleaning is outside its timing.
time_it() {
  local t0
  case "$1" in
    first_ours) rm -rf "$work/home" ;;
    first_theirs) rm -rf "$work/curl" ;;
  esac
  sync
  t0=$(now)
  "$1"
  echo $(($(now) - t0))
}

first_ours; first_theirs  # warm up: archives built, files cached
: > "$work/f_ours"; : > "$work/f_theirs"
for _ in $(seq "$runs"); do
  time_it first_ours >> "$work/f_ours"
  time_it first_theirs >> "$work/f_theirs"
done
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
spread() { sort -n "$1" | awk '{a[NR]=$1} END {printf "%.0f-%.0f", a[1] / 1e6, a[NR] / 1e6}'; }
a=$(median < "$work/f_ours"); b=$(median < "$work/f_theirs")
echo "first signed update, $files files, $((files * size / 1024 / 1024)) MiB zipped: ours $(ms "$a") ms ($(spread "$work/f_ours")), curl + unzip + sha256sum $(ms "$b") ms ($(spread "$work/f_theirs")), ratio $(ratio "$a" "$b") (median of $runs; goal at most 1.0)"
zipped=$(du -sb "$work/first/server/release-cache" | cut -f1)
echo "archives offered: $zipped bytes for $((files * size)) bytes of files"
# Both sides got every file whole.
cmp -s "$work/home/bin/part$files.bin" "$work/first/release/bin/part$files.bin" || { echo "launcher copy differs"; exit 1; }
cmp -s "$work/curl/part$files.bin" "$work/first/release/bin/part$files.bin" || { echo "curl copy differs"; exit 1; }
stop_server

# 2,000 current files, each checked by its signed SHA-256, against sha256sum.
mkdir -p "$work/check/release/data" "$work/check/server"
printf '[MAIN_URL]\r\n{SITE}/qd/main_tips.asp\r\n' > "$work/check/release/main.htm"
head -c $((2000 * 65536)) /dev/urandom > "$work/check/all"
split -b 65536 -d -a 4 "$work/check/all" "$work/check/release/data/file"
rm "$work/check/all"
start_server "$work/check"
listed "data/file1999"
public="$(cat "$work/check/public")"
rm -rf "$work/home"
DOMIVEX_UPDATE_KEY="$public" "$tool" "$work/home" "$site" > /dev/null
again_ours() { DOMIVEX_UPDATE_KEY="$public" "$tool" "$work/home" "$site" > /dev/null; }
again_theirs() { sha256sum "$work"/home/data/file* > /dev/null; }
again_ours; again_theirs
: > "$work/a_ours"; : > "$work/a_theirs"
for _ in $(seq $((runs * 3))); do
  time_it again_ours >> "$work/a_ours"
  time_it again_theirs >> "$work/a_theirs"
done
a=$(median < "$work/a_ours"); b=$(median < "$work/a_theirs")
echo "nothing to do, 2,000 files of 64 KiB checked by SHA-256: ours $(ms "$a") ms ($(spread "$work/a_ours")), sha256sum $(ms "$b") ms ($(spread "$work/a_theirs")), ratio $(ratio "$a" "$b") (median of $((runs * 3)); goal at most 1.0)"
stop_server

# Hashing in the background: qdserver answers at once after a start with 500
# MiB to hash, and update replies stay quick while a new 100 MiB file is hashed.
rm -rf "$work/first/server" "$work/home" "$work/curl"
mkdir -p "$work/first/server"
t0=$(now)
"$build/server/qdserver" --listen 127.0.0.1:0 --data "$work/first/server" --release "$work/first/release" \
  --sign-key "$work/first/key" > "$work/first/port" 2> "$work/first/server.log" &
server=$!
for _ in $(seq 600); do [ -s "$work/first/port" ] && break; sleep 0.01; done
site="http://127.0.0.1:$(sed -n 's/.*:\([0-9]*\)$/\1/p' "$work/first/port")"
until curl -s -o /dev/null "$site/news/"; do :; done
answered=$(($(now) - t0))
listed "bin/part$files.bin"
listed_after=$(($(now) - t0))
echo "start with 500 MiB to hash and zip (a fresh data folder): first page after $(ms "$answered") ms, release listed after $(ms "$listed_after") ms"
head -c $((100 * 1024 * 1024)) /dev/urandom > "$work/first/new.bin"
mv "$work/first/new.bin" "$work/first/release/bin/new.bin"
t0=$(now)
: > "$work/reply_times"
until curl -s "$site/qd/main.asp?flag=u&Ver=201" | grep -q " bin/new.bin "; do
  t1=$(now)
  curl -s -o /dev/null "$site/qd/main.asp?flag=u&Ver=201"
  echo $(($(now) - t1)) >> "$work/reply_times"
done
took=$(($(now) - t0))
echo "a new 100 MiB file: listed after $(ms "$took") ms; meanwhile $(wc -l < "$work/reply_times") update replies, median $(ms "$(median < "$work/reply_times")") ms"
stop_server

# qdserver's memory while four slow clients download one 500 MiB file at once
# (streamed from disk: the goal is flat, under 64 MiB above idle).
rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status" 2> /dev/null || echo 0; }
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
