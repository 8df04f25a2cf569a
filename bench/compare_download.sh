#!/usr/bin/env bash
# Whole-process comparison of DownloadToPath against curl: both fetch the same
# 1 GiB body from a loopback server into a file, in alternating runs, and the
# medians are reported, with the peak resident memory of each.
# Usage: bench/compare_download.sh [BUILD_DIR] [RUNS] [BYTES]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
runs="${2:-7}"
bytes="${3:-$((1024 * 1024 * 1024))}"
work="$(mktemp -d)"
server=""
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$work"' EXIT

. bench/common.sh

"$build/bench/serve_bytes" "$bytes" > "$work/port" &
server=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
url="http://127.0.0.1:$(cat "$work/port")/big.bin"

ours="$build/bench/download_url $url $work/ours.bin"
theirs="curl -s -o $work/theirs.bin $url"

# Times the two commands alternately; prints the medians and their ratio.
: > "$work/t_ours"; : > "$work/t_theirs"
eval "$ours" > /dev/null; eval "$theirs" > /dev/null  # warm up
for _ in $(seq "$runs"); do
  t0=$(now); eval "$ours" > /dev/null; echo $(( $(now) - t0 )) >> "$work/t_ours"
  t0=$(now); eval "$theirs" > /dev/null; echo $(( $(now) - t0 )) >> "$work/t_theirs"
done
a=$(median < "$work/t_ours"); b=$(median < "$work/t_theirs")
echo "DownloadToPath $bytes bytes vs curl -s -o: ours $(ms "$a") ms, theirs $(ms "$b") ms," \
     "ratio $(awk -v a="$a" -v b="$b" 'BEGIN {printf "%.2f", a / b}') (median of $runs)"

# Both files must be the whole body.
for f in ours theirs; do
  size=$(stat -c %s "$work/$f.bin")
  [ "$size" -eq "$bytes" ] || { echo "$f.bin has $size bytes, expected $bytes"; exit 1; }
done

# Peak memory: ours reports its own; curl's comes from GNU time.
: > "$work/m_ours"; : > "$work/m_theirs"
for _ in $(seq "$runs"); do
  eval "$ours" | awk '{print $4}' >> "$work/m_ours"
  /usr/bin/time -f %M -o "$work/m_one" $theirs; cat "$work/m_one" >> "$work/m_theirs"
done
echo "peak RSS: ours $(median < "$work/m_ours") KiB, curl $(median < "$work/m_theirs") KiB (median of $runs)"
