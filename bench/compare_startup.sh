#!/usr/bin/env bash
# Whole-process start-up of the main program against the least a WebEngine
# program does (one window, one view on about:blank), in alternating runs:
#  - time from process creation to the window shown and the main page loaded,
#    as each process measures it and as its parent sees it (fork to "loaded");
#  - wall time to process exit and to the last helper process gone;
#  - peak memory: the summed RSS of the whole process tree sampled every 20 ms,
#    and the main process's own maxrss; then, in separate alternating runs
#    (reading smaps costs too much to share a timed run), the summed PSS.
# Every probe run gets a fresh program folder with the sample configuration,
# its web addresses turned into about:blank so nothing touches the network;
# "reuse" keeps one folder for all runs, as a user's later start-ups find it
# (web profile and placement already written).
# Usage: bench/compare_startup.sh [BUILD_DIR] [RUNS] [offscreen|xvfb] [fresh|reuse]
set -euo pipefail
self="$(cd "$(dirname "$0")" && pwd)/$(basename "$0")"
cd "$(dirname "$0")/.."
build="${1:-build}"
runs="${2:-7}"
display="${3:-offscreen}"
folder="${4:-fresh}"
case "$folder" in fresh|reuse) ;; *) echo "folder must be fresh or reuse" >&2; exit 2 ;; esac

export QTWEBENGINE_DISABLE_SANDBOX=1
case "$display" in
  offscreen) export QT_QPA_PLATFORM=offscreen ;;
  xvfb)
    # One X server for all runs, so its own start-up is in no figure.
    if [ -z "${COMPARE_STARTUP_IN_XVFB:-}" ]; then
      COMPARE_STARTUP_IN_XVFB=1 exec xvfb-run -a -s "-screen 0 1280x1024x24" bash "$self" "$build" "$runs" xvfb "$folder"
    fi
    export QT_QPA_PLATFORM=xcb ;;
  *) echo "display must be offscreen or xvfb" >&2; exit 2 ;;
esac

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
probe="$build/bench/startup_probe"
baseline="$build/bench/minimal_webengine"
sampler="$build/bench/tree_peak"

. bench/common.sh
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
# value KEY FILE: the KEY=value field of the line in FILE.
value() { tr ' ' '\n' < "$2" | sed -n "s/^$1=//p" | head -1; }

prepare_home() {
  [ "$folder" = reuse ] && [ -d "$work/home" ] && return
  rm -rf "$work/home"
  mkdir -p "$work/home/data"
  # Addresses begin with a letter or digit after "//"; the address box's
  # placeholder ("http://" and Chinese text) is left as it is.
  # The sample names the site as {SITE}; it becomes an address first, then about:blank.
  LC_ALL=C sed 's#{SITE}#http://127.0.0.1:8360#g; s#https\{0,1\}://[0-9A-Za-z][-0-9A-Za-z._~:/?\#@!$&()+,;=%]*#about:blank#g' \
    res/sample/main.htm > "$work/home/data/main.htm"
  if LC_ALL=C grep -a -q 'https\{0,1\}://[0-9A-Za-z]' "$work/home/data/main.htm"; then
    echo "a web address is left in the configuration" >&2
    exit 1
  fi
}

# run NAME [--pss]: one run of NAME under the sampler; appends its figures.
run() {
  local name="$1" pss="${2:-}" out="$work/out"
  local cmd
  if [ "$name" = probe ]; then
    prepare_home
    cmd=(env DOMIVEX_HOME="$work/home" "$sampler" $pss -- "$probe")
  else
    cmd=("$sampler" $pss -- "$baseline")
  fi
  "${cmd[@]}" > "$out" 2> "$work/err" || { echo "$name failed:"; cat "$out" "$work/err"; exit 1; } >&2
  grep -q ' ok=1 ' "$out" || { echo "$name did not load its page:"; cat "$out"; exit 1; } >&2
  local self tree
  self=$(grep -v '^tree_peak ' "$out" | tail -1) tree=$(grep '^tree_peak ' "$out")
  echo "$self" > "$work/self"; echo "$tree" > "$work/tree"
  if [ -n "$pss" ]; then
    value peak_pss_kib "$work/tree" >> "$work/$name.pss"
    return
  fi
  local launch
  launch=$(( $(value ready_mono_ns "$work/self") - $(value fork_mono_ns "$work/tree") ))
  value shown_ms "$work/self" >> "$work/$name.shown"
  value loaded_ms "$work/self" >> "$work/$name.loaded"
  awk -v ns="$launch" 'BEGIN {printf "%.1f\n", ns / 1e6}' >> "$work/$name.launch"
  value wall_ms "$work/tree" >> "$work/$name.wall"
  value tree_gone_ms "$work/tree" >> "$work/$name.gone"
  value peak_rss_kib "$work/tree" >> "$work/$name.rss"
  value maxrss_kib "$work/self" >> "$work/$name.maxrss"
  value max_procs "$work/tree" >> "$work/$name.procs"
  value left_over "$work/tree" >> "$work/$name.left"
  value sampler_cpu_ms "$work/tree" >> "$work/$name.sampler"
}

# Warm the page cache with one untimed run of each.
run probe; run baseline
rm -f "$work"/probe.* "$work"/baseline.*
for _ in $(seq "$runs"); do run probe; run baseline; done
for _ in $(seq "$runs"); do run probe --pss; run baseline --pss; done

row() {
  local label="$1" key="$2" unit="$3" a b
  a=$(median < "$work/probe.$key"); b=$(median < "$work/baseline.$key")
  printf '%-44s %10s %10s %7s\n' "$label" "$a $unit" "$b $unit" "$(ratio "$a" "$b")"
}
if [ "$folder" = fresh ]; then what="a fresh program folder each probe run"; else what="one program folder for all runs"; fi
echo "Start-up, $display platform, median of $runs alternating runs ($what)"
printf '%-44s %10s %10s %7s\n' "" "qdmain" "baseline" "ratio"
row "process start -> window shown (in-process)" shown ms
row "process start -> main page loaded (in-process)" loaded ms
row "fork -> main page loaded (parent's clock)" launch ms
row "fork -> main process exit" wall ms
row "fork -> last helper process gone" gone ms
row "peak summed RSS of the process tree" rss KiB
row "peak summed PSS of the process tree" pss KiB
row "main process maxrss" maxrss KiB
echo "processes at most: qdmain $(sort -n "$work/probe.procs" | tail -1), baseline $(sort -n "$work/baseline.procs" | tail -1);" \
     "left running after exit: qdmain $(sort -n "$work/probe.left" | tail -1), baseline $(sort -n "$work/baseline.left" | tail -1);" \
     "sampler CPU median $(median < "$work/probe.sampler") ms a run"
echo "runs (probe loaded ms): $(tr '\n' ' ' < "$work/probe.loaded")"
echo "runs (baseline loaded ms): $(tr '\n' ' ' < "$work/baseline.loaded")"
