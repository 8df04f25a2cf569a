#!/usr/bin/env bash
# qdserver under load: the plan list (qd_get_list) of an account holding 50
# plans against the same server answering a static reply of the same bytes
# (/bench/static, enabled by --bench-static). Requests per second and p99
# latency of each with wrk on loopback, and the ratio of the medians of the rounds.
# Usage: bench/compare_server.sh [BUILD_DIR] [SECONDS] [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
seconds="${2:-10}"
rounds="${3:-3}"
qdserver="$build/server/qdserver"
work="$(mktemp -d)"
pid=""
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT

. bench/common.sh

command -v wrk > /dev/null || { echo "wrk is missing (Debian package wrk)" >&2; exit 1; }
[ -x "$qdserver" ] || { echo "build $qdserver first (cmake --build $build --target qdserver)" >&2; exit 1; }

# Starts qdserver with extra arguments; sets pid and port.
start() {
  : > "$work/out"
  "$qdserver" --listen 127.0.0.1:0 --data "$work/data" "$@" > "$work/out" 2> "$work/log" &
  pid=$!
  for _ in $(seq 200); do grep -q listening "$work/out" && break; sleep 0.05; done
  port=$(sed -n 's/^qdserver listening on 127.0.0.1://p' "$work/out")
  [ -n "$port" ] || { cat "$work/log" >&2; exit 1; }
}
stop() { kill "$pid"; wait "$pid" || true; pid=""; }

# The client's encoding of the credentials: scrambled, then percent-encoded.
scramble() { printf '%s' "$1" | tr '0-9a-zA-Z' '4907218365mnbvcxzlkjhgfdsapoiuytrewqQAZWSXEDCRFVTGBYHNUJMIKOLP'; }
encode() { printf '%s' "$1" | od -An -v -tx1 | tr -s ' \n' '\n\n' | grep -v '^$' | while read -r h; do
  case "$h" in 3[0-9]|4[1-9a-f]|5[0-9a]|6[1-9a-f]|7[0-9a]) printf "\\x$h" ;; *) printf '%%%s' "${h^^}" ;; esac
done; }
account="bench@example.com"
password="bench-pass-1"
credentials="n=$(encode "$(scramble "$account")")&p=$(encode "$(scramble "$password")")"

start
curl -s -o /dev/null --data-urlencode "account=$account" --data-urlencode "password=$password" \
  "http://127.0.0.1:$port/mynet/?reg"

# 50 plans of 12 items each, with GBK names, as the client uploads them.
for i in $(seq 1 50); do
  printf '方案%02d#3室2厅1橱2卫#task_20240101000000%06d#' "$i" "$i" | iconv -f UTF-8 -t GBK > "$work/title"
  {
    printf '[TASK_NAME]\r\n方案%02d\r\n\r\n[TASK_ROOM]\r\n3\r\n\r\n[TASK_HALL]\r\n2\r\n\r\n' "$i"
    printf '[TASK_KITCHEN]\r\n1\r\n\r\n[TASK_WC]\r\n2\r\n\r\n[CLASS_BEGIN]\r\n'
    for j in $(seq 1 12); do printf '水电改造%d\tPPR水管\t25.000000\t10.000000\t250.000000\t\r\n' "$j"; done
    printf '[CLASS_END]\r\n'
  } | iconv -f UTF-8 -t GBK > "$work/plan"
  curl -s -o "$work/saved" --data "f=qd_save&$credentials" --data-urlencode "t@$work/title" \
    --data-urlencode "c@$work/plan" "http://127.0.0.1:$port/vantle/qd_si.asp"
  grep -q '^0' "$work/saved" || { echo "upload $i failed:"; iconv -f GBK -t UTF-8 "$work/saved"; exit 1; } >&2
done
list_url="http://127.0.0.1:$port/vantle/qd_si.asp?f=qd_get_list&$credentials"
curl -s -o "$work/list" "$list_url"
titles=$(grep -c 'task_2024' "$work/list" || true)
[ "$titles" = 50 ] || { echo "the list holds $titles titles, not 50" >&2; exit 1; }
stop

# The same server, now also serving the list reply's bytes as a static reply.
# wrk and the idle connections all come from loopback: a cap per address above 64.
start --bench-static "$work/list" --max-per-peer 1000
list_url="http://127.0.0.1:$port/vantle/qd_si.asp?f=qd_get_list&$credentials"
static_url="http://127.0.0.1:$port/bench/static"
cmp -s <(curl -s "$static_url") "$work/list" || { echo "the static reply differs from the list" >&2; exit 1; }

# "Requests/sec" and the 99th percentile latency (in ms) of one wrk run.
measure() {
  wrk -t2 -c16 -d"${seconds}s" --latency "$1" > "$work/wrk"
  grep -q 'Non-2xx' "$work/wrk" && { cat "$work/wrk" >&2; exit 1; }
  local rate p99
  rate=$(awk '/^Requests\/sec:/ {print $2}' "$work/wrk")
  p99=$(awk '$1 == "99%" {v = $2; if (v ~ /us$/) {sub(/us$/, "", v); v /= 1000} else if (v ~ /ms$/) {sub(/ms$/, "", v)} else if (v ~ /s$/) {sub(/s$/, "", v); v *= 1000}; print v}' "$work/wrk")
  echo "$rate $p99"
}

wrk -t2 -c16 -d2s "$list_url" > /dev/null  # warm up the caches and the credential check
wrk -t2 -c16 -d2s "$static_url" > /dev/null
echo "qdserver, $(nproc) cores, reply $(stat -c %s "$work/list") bytes, wrk -t2 -c16 -d${seconds}s, $rounds rounds alternating"
: > "$work/list_rates"; : > "$work/static_rates"; : > "$work/list_p99"; : > "$work/static_p99"
for r in $(seq "$rounds"); do
  read -r lr lp < <(measure "$list_url")
  read -r sr sp < <(measure "$static_url")
  printf 'round %d: qd_get_list %10.0f req/s  p99 %7.2f ms | static %10.0f req/s  p99 %7.2f ms\n' "$r" "$lr" "$lp" "$sr" "$sp"
  echo "$lr" >> "$work/list_rates"; echo "$sr" >> "$work/static_rates"
  echo "$lp" >> "$work/list_p99"; echo "$sp" >> "$work/static_p99"
done
# Medians, so that one round disturbed by another load does not move the result.
awk -v l="$(median < "$work/list_rates")" -v s="$(median < "$work/static_rates")" \
    -v lp="$(median < "$work/list_p99")" -v sp="$(median < "$work/static_p99")" -v n="$rounds" 'BEGIN {
  printf "median of %d rounds: qd_get_list %.0f req/s (p99 %.2f ms), static %.0f req/s (p99 %.2f ms), ratio %.2f (goal: at least 0.50)\n",
         n, l, lp, s, sp, l / s }'

# Mixed plan traffic (40% list, 40% get, 20% save of a 3.4 KiB plan) at 16 and
# 64 connections, saves alone at 64, and the mixed run again beside 5,000 idle
# connections (held open, and reopened when the server closes them).
idle_tool="$build/bench/idle_connections"
title="$(printf '方案01#3室2厅1橱2卫#task_20240101000000000001#' | iconv -f UTF-8 -t GBK)"
printf '%s' "/vantle/qd_si.asp?f=qd_get_list&$credentials" > "$work/list_path"
printf '%s' "/vantle/qd_si.asp?f=qd_get&$credentials&t=$(encode "$title")" > "$work/get_path"
{
  printf '[TASK_NAME]\r\n保存测试\r\n\r\n[TASK_ROOM]\r\n3\r\n\r\n[CLASS_BEGIN]\r\n'
  for j in $(seq 1 60); do printf '水电改造%d\tPPR水管 20mm\t25.000000\t10.000000\t250.000000\t\r\n' "$j"; done
  printf '[CLASS_END]\r\n'
} | iconv -f UTF-8 -t GBK > "$work/save_plan"
save_title="$(printf '保存#3室2厅1橱2卫#task_20240101000000000999#' | iconv -f UTF-8 -t GBK)"
printf '%s' "f=qd_save&$credentials&t=$(encode "$save_title")&c=$(encode "$(cat "$work/save_plan")")" > "$work/save_body"

# "Requests/sec", p99 (ms) and the count of non-2xx or failed requests of one wrk run.
measure_mix() {
  BENCH_DIR="$work" BENCH_MIX="$1" wrk -t2 -c"$2" -d"${seconds}s" --latency -s bench/server_mix.lua \
    "http://127.0.0.1:$port" > "$work/wrk"
  local rate p99 bad
  rate=$(awk '/^Requests\/sec:/ {print $2}' "$work/wrk")
  p99=$(awk '$1 == "99%" {v = $2; if (v ~ /us$/) {sub(/us$/, "", v); v /= 1000} else if (v ~ /ms$/) {sub(/ms$/, "", v)} else if (v ~ /s$/) {sub(/s$/, "", v); v *= 1000}; print v}' "$work/wrk")
  bad=$(awk '/Non-2xx/ {n += $NF} /Socket errors/ {n += 1} END {print n + 0}' "$work/wrk")
  echo "$rate $p99 $bad"
}
echo "plan size $(stat -c %s "$work/save_plan") bytes; saves overwrite one title"
for c in 16 64; do
  read -r r p b < <(measure_mix mixed "$c")
  printf 'mixed, %2d connections: %8.0f req/s  p99 %8.2f ms  (non-2xx or errors: %s)\n' "$c" "$r" "$p" "$b"
done
read -r r p b < <(measure_mix save 64)
printf 'saves, 64 connections: %8.0f saves/s  p99 %8.2f ms  (non-2xx or errors: %s)\n' "$r" "$p" "$b"
if [ -x "$idle_tool" ]; then
  "$idle_tool" "$port" 5000 $((seconds + 6)) > "$work/idle" &
  idle_pid=$!
  sleep 3
  read -r r p b < <(measure_mix mixed 64)
  printf 'mixed, 64 connections beside 5000 idle: %8.0f req/s  p99 %8.2f ms  (non-2xx or errors: %s)\n' "$r" "$p" "$b"
  wait "$idle_pid" && cat "$work/idle"
else
  echo "build $idle_tool for the idle-connection run (cmake --build $build --target idle_connections)"
fi
