#!/usr/bin/env bash
# Starts scripts/cluster.sh in the background for a test fixture, and stops it.
#   cluster_fixture.sh start STATE_DIR PORT QDSERVER   returns once the site answers
#   cluster_fixture.sh stop STATE_DIR                  stops it (and it removes its folder)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
action=${1:?start or stop}
state=${2:?state folder}

stop() {
  [ -f "$state/pid" ] || return 0
  local pid
  pid=$(cat "$state/pid")
  kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 600); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  rm -f "$state/pid"
}

case "$action" in
  start)
    port=${3:?port}
    qdserver=${4:?qdserver}
    mkdir -p "$state"
    stop
    rm -f "$state/ready"
    # A session of its own: it outlives this script, and ctest does not wait for its output.
    # Without the per-address limits of nginx and of sign-ups: every client test signs up
    # an account of its own from this one address, more than they let through (the
    # limits have tests of their own).
    setsid bash "$root/scripts/cluster.sh" --port "$port" --ready-file "$state/ready" --qdserver "$qdserver" \
      --no-limits -- --cheap-passwords --signups-per-address 1000 >"$state/cluster.log" 2>&1 </dev/null &
    echo $! >"$state/pid"
    for _ in $(seq 1200); do
      if [ -s "$state/ready" ]; then
        cat "$state/ready"
        exit 0
      fi
      kill -0 "$(cat "$state/pid")" 2>/dev/null || break
      sleep 0.1
    done
    echo "cluster_fixture: the cluster did not start:" >&2
    cat "$state/cluster.log" >&2
    stop
    exit 1
    ;;
  stop)
    stop
    cat "$state/cluster.log" 2>/dev/null || true
    ;;
  *)
    echo "usage: $0 start STATE_DIR PORT QDSERVER | stop STATE_DIR" >&2
    exit 2
    ;;
esac
