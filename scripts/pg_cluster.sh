#!/usr/bin/env bash
# A throwaway PostgreSQL cluster for tests and the local two-instance deployment.
#   pg_cluster.sh start DIR   creates DIR, initialises and starts a cluster there and
#                             prints its libpq connection string
#   pg_cluster.sh stop DIR    stops it and removes DIR
# The cluster listens on no TCP port, only on a socket in a folder of mode
# 0700, so only its owner (and root) can reach it. Run as root, it runs as the
# postgres user, as initdb refuses root.
set -euo pipefail

usage() {
  echo "usage: $0 start|stop DIR" >&2
  exit 2
}
[ $# -eq 2 ] || usage
action=$1
dir=$2

bindir=""
if command -v pg_config >/dev/null 2>&1 && [ -x "$(pg_config --bindir)/initdb" ]; then
  bindir=$(pg_config --bindir)
else
  for candidate in /usr/lib/postgresql/*/bin; do
    [ -x "$candidate/initdb" ] && bindir=$candidate
  done
fi
[ -n "$bindir" ] || { echo "pg_cluster: PostgreSQL's initdb not found (package postgresql)" >&2; exit 1; }

as_owner() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

case "$action" in
  start)
    if [ -e "$dir/location" ]; then
      echo "pg_cluster: a cluster is already running for $dir" >&2
      exit 1
    fi
    mkdir -p "$dir"
    # The cluster itself lives in a short folder of its own below /tmp: socket
    # paths are limited to about 100 bytes, and when this runs as root the
    # postgres user must reach it, whatever the folders above DIR allow.
    real=$(mktemp -d /tmp/domivex-pg.XXXXXX)
    echo "$real" > "$dir/location"
    if [ "$(id -u)" -eq 0 ]; then
      chmod 0711 "$real"
      mkdir -m 0700 "$real/data" "$real/sock"
      chown postgres:postgres "$real/data" "$real/sock"
      user=postgres
    else
      mkdir -m 0700 "$real/data" "$real/sock"
      user=$(id -un)
    fi
    as_owner "$bindir/initdb" -D "$real/data" -U "$user" --auth=trust --encoding=UTF8 --locale=C >"$dir/initdb.log" 2>&1 || {
      cat "$dir/initdb.log" >&2
      exit 1
    }
    as_owner "$bindir/pg_ctl" -D "$real/data" -l "$real/data/server.log" -w -t 60 \
      -o "-c listen_addresses='' -k $real/sock -c max_connections=200 -c shared_buffers=128MB" start >/dev/null || {
      cat "$real/data/server.log" >&2
      exit 1
    }
    # Tests read the connection string from here.
    echo "host=$real/sock dbname=postgres user=$user" | tee "$dir/conninfo"
    ;;
  stop)
    real=$(cat "$dir/location" 2>/dev/null || true)
    case "$real" in
      /tmp/domivex-pg.*)
        if [ -d "$real/data" ]; then
          as_owner "$bindir/pg_ctl" -D "$real/data" -m fast -w -t 60 stop >/dev/null 2>&1 || true
        fi
        rm -rf "$real"
        ;;
    esac
    rm -rf "$dir"
    ;;
  *)
    usage
    ;;
esac
