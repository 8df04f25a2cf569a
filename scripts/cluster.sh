#!/usr/bin/env bash
# Runs the site as a vendor with several machines would, on this machine and
# on loopback only: a throwaway PostgreSQL cluster (scripts/pg_cluster.sh),
# two qdserver instances sharing it, and nginx in front of them with the rules
# of deploy/nginx/domivex.conf. Everything lives in a temporary folder that
# goes away when this script ends (Ctrl+C or SIGTERM).
#
#   scripts/cluster.sh [--port N] [--ready-file FILE] [--qdserver PATH] [-- QDSERVER OPTIONS...]
#
#   --port N          nginx's port on 127.0.0.1 (default $DOMIVEX_CLUSTER_PORT or 8370)
#   --ready-file FILE written with the site's address once everything answers
#   --qdserver PATH   the qdserver to run (default build/server/qdserver; it is
#                     built, after scripts/setup.sh, when missing)
#   --no-limits       without nginx's per-address request and connection limits,
#                     for load measurements from one address
#   after --           further options for both instances (e.g. --cheap-passwords)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

port="${DOMIVEX_CLUSTER_PORT:-8370}"
ready_file=""
qdserver=""
no_limits=""
extra=()
while [ $# -gt 0 ]; do
  case "$1" in
    --port) port=${2:?--port needs a number}; shift 2 ;;
    --ready-file) ready_file=${2:?--ready-file needs a path}; shift 2 ;;
    --qdserver) qdserver=${2:?--qdserver needs a path}; shift 2 ;;
    --no-limits) no_limits=1; shift ;;
    --) shift; extra=("$@"); break ;;
    -h | --help) sed -n '2,17s/^# \{0,1\}//p' "$0"; exit 0 ;;
    *) echo "cluster: unknown argument $1" >&2; exit 2 ;;
  esac
done
case "$port" in
  '' | *[!0-9]*) echo "cluster: --port wants a number" >&2; exit 2 ;;
esac
if [ "$port" -lt 1 ] || [ "$port" -gt 65535 ]; then
  echo "cluster: --port wants a number from 1 to 65535" >&2
  exit 2
fi

if [ -z "$qdserver" ]; then
  qdserver="$root/build/server/qdserver"
  if [ ! -x "$qdserver" ]; then
    bash "$root/scripts/setup.sh"
    (cd "$root" && cmake --preset default && cmake --build --preset default --target qdserver)
  fi
fi
[ -x "$qdserver" ] || { echo "cluster: $qdserver is not an executable" >&2; exit 1; }
command -v nginx >/dev/null 2>&1 || PATH="$PATH:/usr/sbin"
command -v nginx >/dev/null 2>&1 || { echo "cluster: nginx not found (package nginx)" >&2; exit 1; }

if (exec 3<> "/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
  echo "cluster: something already answers on 127.0.0.1:$port; choose another with --port" >&2
  exit 1
fi

# Short: the PostgreSQL socket path inside it must stay under about 100 bytes.
dir=$(mktemp -d /tmp/domivex-cluster.XXXXXX)
pids=()
stopping=""
cleanup() {
  [ -z "$stopping" ] || return 0
  stopping=1
  trap '' INT TERM
  local p
  for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  bash "$root/scripts/pg_cluster.sh" stop "$dir/pg" || true
  [ -z "$ready_file" ] || rm -f "$ready_file"
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
if [ "$(id -u)" -eq 0 ]; then
  # PostgreSQL runs as postgres and nginx's workers as nobody: both must pass through.
  chmod 0711 "$dir"
fi

conninfo=$(bash "$root/scripts/pg_cluster.sh" start "$dir/pg")

# The instances, each on a free port that it names on its first line.
upstreams=()
for n in 1 2; do
  "$qdserver" --listen 127.0.0.1:0 --postgres "$conninfo" --trusted-proxy 127.0.0.1 "${extra[@]}" \
    >"$dir/qdserver$n.out" 2>"$dir/qdserver$n.log" &
  pids+=($!)
  line=""
  for _ in $(seq 300); do
    line=$(head -n 1 "$dir/qdserver$n.out" 2>/dev/null || true)
    [ -z "$line" ] || break
    kill -0 "${pids[-1]}" 2>/dev/null || break
    sleep 0.1
  done
  case "$line" in
    "qdserver listening on 127.0.0.1:"[0-9]*) upstreams+=("${line##*:}") ;;
    *)
      echo "cluster: qdserver $n did not start:" >&2
      cat "$dir/qdserver$n.log" >&2
      exit 1
      ;;
  esac
done

# nginx: the deploy rules with this run's ports and paths, under a minimal main
# configuration whose files all live in the folder.
mkdir -p "$dir/nginx/temp"
site="$dir/nginx/domivex.conf"
sed -e "s#server 127\.0\.0\.1:8361 #server 127.0.0.1:${upstreams[0]} #" \
    -e "s#server 127\.0\.0\.1:8362 #server 127.0.0.1:${upstreams[1]} #" \
    -e "s#^\( *\)listen 80;#\1listen 127.0.0.1:$port;#" \
    -e "s#/var/log/nginx/#$dir/nginx/#g" \
    "$root/deploy/nginx/domivex.conf" >"$site"
if [ -n "$no_limits" ]; then
  sed -i -e '/^ *limit_req zone=/d' -e '/^ *limit_conn domivex_conn/d' "$site"
fi
for expected in "127.0.0.1:${upstreams[0]} " "127.0.0.1:${upstreams[1]} " "listen 127.0.0.1:$port;"; do
  grep -qF "$expected" "$site" || { echo "cluster: deploy/nginx/domivex.conf no longer has the lines this script rewrites" >&2; exit 1; }
done
user_line=""
if [ "$(id -u)" -eq 0 ]; then
  # The workers run as nobody and must reach the temporary paths; nginx
  # creates those below temp/ and hands them to that user itself.
  user_line="user nobody nogroup;"
  chmod 0711 "$dir/nginx"
fi
cat >"$dir/nginx/nginx.conf" <<EOF
$user_line
daemon off;
worker_processes auto;
pid $dir/nginx/nginx.pid;
error_log $dir/nginx/error.log;
events { worker_connections 1024; }
http {
    client_body_temp_path $dir/nginx/temp/body;
    proxy_temp_path $dir/nginx/temp/proxy;
    fastcgi_temp_path $dir/nginx/temp/fastcgi;
    uwsgi_temp_path $dir/nginx/temp/uwsgi;
    scgi_temp_path $dir/nginx/temp/scgi;
    include $site;
}
EOF
nginx -p "$dir/nginx/" -c "$dir/nginx/nginx.conf" -e "$dir/nginx/error.log" &
pids+=($!)

url="http://127.0.0.1:$port"
answered=""
for _ in $(seq 300); do
  kill -0 "${pids[-1]}" 2>/dev/null || break
  if curl -fs -o /dev/null --max-time 2 "$url/"; then
    answered=1
    break
  fi
  sleep 0.1
done
if [ -z "$answered" ]; then
  echo "cluster: nginx did not answer on $url:" >&2
  cat "$dir/nginx/error.log" >&2 || true
  exit 1
fi

echo "Domivex site: $url (nginx in front of qdserver on ports ${upstreams[*]}, PostgreSQL in $dir/pg)"
echo "Logs in $dir; Ctrl+C stops everything."
if [ -n "$ready_file" ]; then
  echo "$url" >"$ready_file.new"
  mv "$ready_file.new" "$ready_file"
fi
echo ready

# Until a signal. An instance that ends is left out by nginx, as in a real
# deployment; without nginx there is no site, and everything stops.
set +e
running=("${pids[@]}")
nginx_pid=${pids[-1]}
while true; do
  ended=""
  wait -n -p ended "${running[@]}"
  [ -n "$ended" ] || continue
  if [ "$ended" = "$nginx_pid" ]; then
    echo "cluster: nginx ended; stopping the rest" >&2
    exit 1
  fi
  echo "cluster: the qdserver with process id $ended ended; nginx sends its requests to the other" >&2
  left=()
  for p in "${running[@]}"; do [ "$p" = "$ended" ] || left+=("$p"); done
  running=("${left[@]}")
done
