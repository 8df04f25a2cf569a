#!/usr/bin/env bash
# Runs the site as a vendor with several machines would, on this machine and
# on loopback only: a throwaway PostgreSQL cluster (scripts/pg_cluster.sh),
# two qdserver instances sharing it, and nginx in front of them with the rules
# of deploy/nginx/domivex.conf. Everything lives in a temporary folder that
# goes away when this script ends (Ctrl+C or SIGTERM).
#
#   scripts/cluster.sh [--port N] [--ready-file FILE] [--qdserver PATH] [-- QDSERVER OPTIONS...]
#
#   --port N          nginx's port on 127.0.0.1 (default $DOMIVEX_CLUSTER_PORT or 8370);
#                     the two instances listen on the next two ports, and one
#                     that ends is started again on its own port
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
    -h | --help) sed -n '2,19s/^# \{0,1\}//p' "$0"; exit 0 ;;
    *) echo "cluster: unknown argument $1" >&2; exit 2 ;;
  esac
done
case "$port" in
  '' | *[!0-9]*) echo "cluster: --port wants a number" >&2; exit 2 ;;
esac
if [ "$port" -lt 1 ] || [ "$port" -gt 65533 ]; then
  echo "cluster: --port wants a number from 1 to 65533 (the instances take the next two)" >&2
  exit 2
fi
instance_ports=("" $((port + 1)) $((port + 2)))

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

for p in "$port" "${instance_ports[1]}" "${instance_ports[2]}"; do
  if (exec 3<> "/dev/tcp/127.0.0.1/$p") 2>/dev/null; then
    echo "cluster: something already answers on 127.0.0.1:$p; choose another with --port" >&2
    exit 1
  fi
done

# Short: the PostgreSQL socket path inside it must stay under about 100 bytes.
dir=$(mktemp -d /tmp/domivex-cluster.XXXXXX)
# Process ids of instance 1 and 2, and of nginx.
instance_pids=("" "" "")
nginx_pid=""
stopping=""
cleanup() {
  [ -z "$stopping" ] || return 0
  stopping=1
  trap '' INT TERM
  local p
  for p in "${instance_pids[@]}" "$nginx_pid"; do [ -z "$p" ] || kill -TERM "$p" 2>/dev/null || true; done
  for p in "${instance_pids[@]}" "$nginx_pid"; do [ -z "$p" ] || wait "$p" 2>/dev/null || true; done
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

# Instance n on its own port; true once it listens. Its log goes on in the
# same file across restarts.
start_instance() {
  local n=$1
  # The last run's first line must not pass for this one's.
  rm -f "$dir/qdserver$n.out"
  "$qdserver" --listen "127.0.0.1:${instance_ports[$n]}" --postgres "$conninfo" --trusted-proxy 127.0.0.1 \
    "${extra[@]}" >"$dir/qdserver$n.out" 2>>"$dir/qdserver$n.log" &
  instance_pids[$n]=$!
  local line=""
  for _ in $(seq 300); do
    line=$(head -n 1 "$dir/qdserver$n.out" 2>/dev/null || true)
    [ -z "$line" ] || break
    kill -0 "${instance_pids[$n]}" 2>/dev/null || break
    sleep 0.1
  done
  [ "$line" = "qdserver listening on 127.0.0.1:${instance_ports[$n]}" ]
}
for n in 1 2; do
  if ! start_instance "$n"; then
    echo "cluster: qdserver $n did not start:" >&2
    cat "$dir/qdserver$n.log" >&2
    exit 1
  fi
done
upstreams=("${instance_ports[1]}" "${instance_ports[2]}")

# nginx: the deploy rules with this run's ports and paths, under a minimal main
# configuration whose files all live in the folder.
mkdir -p "$dir/nginx/temp"
site="$dir/nginx/domivex.conf"
# The instances listen on loopback ports here (nginx's workers, nobody when
# run as root, could not open a socket of root's), trusting 127.0.0.1.
sed -e "s#server unix:/run/domivex/8361/qdserver\.sock #server 127.0.0.1:${upstreams[0]} #" \
    -e "s#server unix:/run/domivex/8362/qdserver\.sock #server 127.0.0.1:${upstreams[1]} #" \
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
nginx_pid=$!

url="http://127.0.0.1:$port"
answered=""
for _ in $(seq 300); do
  kill -0 "$nginx_pid" 2>/dev/null || break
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
# deployment, and started again on its own port a moment later, as a service
# manager would; without nginx there is no site, and everything stops.
set +e
while true; do
  ended=""
  running=("$nginx_pid")
  for n in 1 2; do [ -z "${instance_pids[$n]}" ] || running+=("${instance_pids[$n]}"); done
  wait -n -p ended "${running[@]}"
  [ -n "$ended" ] || continue
  if [ "$ended" = "$nginx_pid" ]; then
    echo "cluster: nginx ended; stopping the rest" >&2
    exit 1
  fi
  for n in 1 2; do
    [ "$ended" = "${instance_pids[$n]}" ] || continue
    echo "cluster: qdserver $n (port ${instance_ports[$n]}) ended; nginx sends its requests to the other" >&2
    restarted=""
    for attempt in 1 2 3 4 5; do
      sleep 1
      if start_instance "$n"; then
        restarted=1
        echo "cluster: qdserver $n started again on port ${instance_ports[$n]}" >&2
        break
      fi
      kill -TERM "${instance_pids[$n]}" 2>/dev/null
      wait "${instance_pids[$n]}" 2>/dev/null
      echo "cluster: qdserver $n did not start again (attempt $attempt)" >&2
    done
    [ -n "$restarted" ] || instance_pids[$n]=""
  done
done
