#!/usr/bin/env bash
# A throwaway PostgreSQL cluster for tests and the local two-instance deployment.
#   pg_cluster.sh start DIR   creates DIR, initialises and starts a cluster there and
#                             prints its libpq connection string
#   pg_cluster.sh stop DIR    stops it and removes DIR
# The cluster listens on no TCP port, only on a socket in DIR/sock (mode 0700),
# so only its owner (and root) can reach it. Run as root, it runs as the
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
    if [ -e "$dir/data/postmaster.pid" ]; then
      echo "pg_cluster: a cluster is already running in $dir" >&2
      exit 1
    fi
    rm -rf "$dir"
    mkdir -p "$dir"
    dir=$(cd "$dir" && pwd)
    if [ "$(id -u)" -eq 0 ]; then
      # The postgres user must be able to reach the folder.
      chmod 0755 "$dir"
      chown postgres:postgres "$dir"
      user=postgres
    else
      user=$(id -un)
    fi
    as_owner mkdir -m 0700 "$dir/sock"
    # Unix sockets are limited to about 100 bytes of path.
    if [ ${#dir} -gt 80 ]; then
      echo "pg_cluster: $dir is too long for a socket path" >&2
      exit 1
    fi
    as_owner "$bindir/initdb" -D "$dir/data" -U "$user" --auth=trust --encoding=UTF8 --locale=C >"$dir/initdb.log" 2>&1 || {
      cat "$dir/initdb.log" >&2
      exit 1
    }
    as_owner "$bindir/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
      -o "-c listen_addresses='' -k $dir/sock -c max_connections=200 -c shared_buffers=128MB" start >/dev/null || {
      cat "$dir/server.log" >&2
      exit 1
    }
    # Tests read the connection string from here.
    echo "host=$dir/sock dbname=postgres user=$user" | tee "$dir/conninfo"
    ;;
  stop)
    if [ -d "$dir/data" ]; then
      as_owner "$bindir/pg_ctl" -D "$dir/data" -m fast -w -t 60 stop >/dev/null 2>&1 || true
    fi
    rm -rf "$dir"
    ;;
  *)
    usage
    ;;
esac
