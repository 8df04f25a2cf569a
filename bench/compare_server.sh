#!/usr/bin/env bash
# qdserver under load: the plan list (qd_get_list) of an account holding 50
# plans against the same server answering a static reply of the same bytes
# (/bench/static, enabled by --bench-static) and against nginx (one worker)
# serving those bytes as a file. Requests per second and p99 latency of each
# with wrk on loopback, and the ratios of the medians of the rounds. Then the
# client's mixed traffic against nginx serving a file of its mean reply size.
# Usage: bench/compare_server.sh [BUILD_DIR] [SECONDS] [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
seconds="${2:-10}"
rounds="${3:-3}"
qdserver="$build/server/qdserver"
work="$(mktemp -d)"
pid=""
nginx_pid=""
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null; rm -rf "$work"' EXIT

. bench/common.sh

command -v wrk > /dev/null || { echo "wrk is missing (Debian package wrk)" >&2; exit 1; }
command -v nginx > /dev/null 2>&1 || PATH="$PATH:/usr/sbin"
command -v nginx > /dev/null || { echo "nginx is missing (Debian package nginx)" >&2; exit 1; }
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

account="bench@example.com"
password="bench-pass-1"
credentials="n=$(encode "$(scramble "$account")")&p=$(encode "$(scramble "$password")")"

start
upload_plans "http://127.0.0.1:$port" "$account" "$password" 50 "$work"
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
  echo "$(wrk_rate "$work/wrk") $(wrk_p99 "$work/wrk")"
}

# nginx with one worker serving files from $work/www on a free port.
mkdir -p "$work/www" "$work/nginx"
cp "$work/list" "$work/www/list"
chmod 0644 "$work/www/list"
nginx_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
user_line=""
if [ "$(id -u)" -eq 0 ]; then
  # The worker runs as nobody: it must reach the files.
  user_line="user nobody nogroup;"
  chmod 0711 "$work"
  chmod 0755 "$work/www"
fi
cat > "$work/nginx/nginx.conf" << NGINX
$user_line
daemon off;
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 8192; }
http {
    access_log $work/nginx/access.log;
    client_body_temp_path $work/nginx/body;
    proxy_temp_path $work/nginx/proxy;
    fastcgi_temp_path $work/nginx/fastcgi;
    uwsgi_temp_path $work/nginx/uwsgi;
    scgi_temp_path $work/nginx/scgi;
    default_type "text/plain; charset=gbk";
    server {
        listen 127.0.0.1:$nginx_port;
        root $work/www;
    }
}
NGINX
nginx -p "$work/nginx/" -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" &
nginx_pid=$!
nginx_url="http://127.0.0.1:$nginx_port"
for _ in $(seq 100); do curl -fs -o /dev/null "$nginx_url/list" && break; sleep 0.05; done
cmp -s <(curl -s "$nginx_url/list") "$work/list" || { echo "nginx does not serve the list:" >&2; cat "$work/nginx/error.log" >&2; exit 1; }

wrk -t2 -c16 -d2s "$list_url" > /dev/null  # warm up the caches and the credential check
wrk -t2 -c16 -d2s "$static_url" > /dev/null
wrk -t2 -c16 -d2s "$nginx_url/list" > /dev/null
echo "qdserver, $(nproc) cores, reply $(stat -c %s "$work/list") bytes, wrk -t2 -c16 -d${seconds}s, $rounds rounds alternating"
: > "$work/list_rates"; : > "$work/static_rates"; : > "$work/list_p99"; : > "$work/static_p99"
: > "$work/nginx_rates"
for r in $(seq "$rounds"); do
  read -r lr lp < <(measure "$list_url")
  read -r sr sp < <(measure "$static_url")
  read -r nr np < <(measure "$nginx_url/list")
  printf 'round %d: qd_get_list %8.0f req/s  p99 %6.2f ms | static %8.0f req/s  p99 %6.2f ms | nginx %8.0f req/s  p99 %6.2f ms\n' \
    "$r" "$lr" "$lp" "$sr" "$sp" "$nr" "$np"
  echo "$lr" >> "$work/list_rates"; echo "$sr" >> "$work/static_rates"; echo "$nr" >> "$work/nginx_rates"
  echo "$lp" >> "$work/list_p99"; echo "$sp" >> "$work/static_p99"
done
# Medians, so that one round disturbed by another load does not move the result.
awk -v l="$(median < "$work/list_rates")" -v s="$(median < "$work/static_rates")" \
    -v g="$(median < "$work/nginx_rates")" \
    -v lp="$(median < "$work/list_p99")" -v sp="$(median < "$work/static_p99")" -v n="$rounds" 'BEGIN {
  printf "median of %d rounds: qd_get_list %.0f req/s (p99 %.2f ms), static %.0f req/s (p99 %.2f ms), nginx %.0f req/s\n",
         n, l, lp, s, sp, g
  printf "qd_get_list against the same bytes: from qdserver %.2f, from nginx %.2f (goal: at least 0.70)\n", l / s, l / g }'

# Mixed plan traffic (40% list, 40% get, 20% save of a 3.4 KiB plan) at 16 and
# 64 connections, saves alone at 64, and the mixed run again beside 5,000 idle
# connections (held open, and reopened when the server closes them).
idle_tool="$build/bench/idle_connections"
mix_requests "$work" "$credentials"

# "Requests/sec", p99 (ms) and the count of non-2xx or failed requests of one wrk run.
measure_mix() {
  BENCH_DIR="$work" BENCH_MIX="$1" wrk -t2 -c"$2" -d"${seconds}s" --latency -s bench/server_mix.lua \
    "http://127.0.0.1:$port" > "$work/wrk"
  echo "$(wrk_rate "$work/wrk") $(wrk_p99 "$work/wrk") $(wrk_bad "$work/wrk")"
}
echo "plan size $(stat -c %s "$work/save_plan") bytes; saves overwrite one title"
# The mix's mean reply (40% list, 40% get, 20% save): nginx serves a file of that size.
curl -s -o "$work/get_reply" "http://127.0.0.1:$port$(cat "$work/get_path")"
curl -s -o "$work/save_reply" --data-binary "@$work/save_body" -H 'Content-Type: application/x-www-form-urlencoded' \
  "http://127.0.0.1:$port/vantle/qd_si.asp"
mean=$(( (4 * $(stat -c %s "$work/list") + 4 * $(stat -c %s "$work/get_reply") + 2 * $(stat -c %s "$work/save_reply")) / 10 ))
head -c "$mean" /dev/zero | tr '\0' 'x' > "$work/www/mean"
chmod 0644 "$work/www/mean"
for c in 16 64; do
  read -r r p b < <(measure_mix mixed "$c")
  # Through the same wrk script, so that both sides cost wrk the same per request.
  BENCH_DIR="$work" BENCH_FILE=/mean wrk -t2 -c"$c" -d"${seconds}s" --latency -s bench/server_mix.lua \
    "$nginx_url" > "$work/wrk"
  nr=$(wrk_rate "$work/wrk")
  printf 'mixed, %2d connections: %8.0f req/s  p99 %8.2f ms  (non-2xx or errors: %s) | nginx, %d-byte file: %8.0f req/s; ratio %.2f (goal: at least 0.50)\n' \
    "$c" "$r" "$p" "$b" "$mean" "$nr" "$(awk -v a="$r" -v b="$nr" 'BEGIN {print a / b}')"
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
