#!/usr/bin/env bash
# Installs what is missing, builds the three programs and starts Domivex the
# way a user gets it, through its launcher:
# - build/release is prepared from the build (qdmain, qd, the sample
#   configuration as the template of data/main.htm, the sample gallery lists);
# - when the vendor's site (DOMIVEX_SITE, else the build's setting) is this
#   machine, qdserver offers that release there, its data in build/server-data,
#   its update replies signed with build/release-key (made on the first start,
#   readable by its owner only), and qd installs nothing that key did not sign;
#   the data folder and what the server keeps in it are readable by their owner only;
#   a server already answering on that port is not used;
# - qd updates the program folder build/run from the site (the first run
#   installs everything, later runs only what changed) and starts qdmain.
# Closing the main window stops the server. DOMIVEX_HOME names another program
# folder; DOMIVEX_START_BUILT=1 skips the set-up and the build.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -z "${DOMIVEX_START_UNDER_XVFB:-}" ]; then
  if [ -z "${DOMIVEX_START_BUILT:-}" ]; then
    bash scripts/setup.sh
    cmake --preset default
    # Only what is started here; scripts/test.sh builds the tests and benchmarks.
    cmake --build --preset default --target qd qdmain qdserver
  fi
  if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display: running on a virtual X server (xvfb-run)."
    exec env DOMIVEX_START_UNDER_XVFB=1 xvfb-run -a -s "-screen 0 1280x800x24" bash "$0" "$@"
  fi
fi

build="$PWD/build"
site="${DOMIVEX_SITE:-$(sed -n 's/^DOMIVEX_SITE:[A-Z]*=//p' "$build/CMakeCache.txt")}"
site="${site%/}"
export DOMIVEX_SITE="$site"

# The release: what the launcher installs into a program folder.
release="$build/release"
mkdir -p "$release/data/xgt"
install -C -m 755 "$build/src/app/qdmain/qdmain" "$release/qdmain"
install -C -m 755 "$build/src/app/qd/qd" "$release/qd"
install -C -m 755 "$build/src/app/qd/qd" "$release/data/qd"
install -C -m 644 res/sample/main.htm "$release/main.htm"
# The sample gallery lists name the default site; they follow the one in use.
for list in res/sample/xgt/gallery_list*.txt; do
  LC_ALL=C sed "s#http://127\.0\.0\.1:8360#$site#g" "$list" > "$release/data/xgt/.new"
  if cmp -s "$release/data/xgt/.new" "$release/data/xgt/${list##*/}"; then
    rm "$release/data/xgt/.new"
  else
    mv "$release/data/xgt/.new" "$release/data/xgt/${list##*/}"
  fi
done

# A qdserver of our own when the site is on this machine.
hostport="${site#*://}"
hostport="${hostport%%/*}"
host="${hostport%:*}"
port="${hostport##*:}"
[ "$port" != "$hostport" ] || port=80
server=""
case "$host" in
  127.0.0.1 | localhost | "[::1]")
    [ "$host" != localhost ] || host=127.0.0.1
    key="$build/release-key"
    # qd installs nothing that this key did not sign.
    DOMIVEX_UPDATE_KEY="$("$build/server/qdserver" --make-key "$key")" || {
      echo "The signing key $key cannot be used (see above)."
      exit 1
    }
    export DOMIVEX_UPDATE_KEY
    if (exec 3<> "/dev/tcp/${host//[\[\]]/}/$port") 2> /dev/null; then
      if "$build/server/qdserver" --check-site "$site" --sign-key "$key" 2> /dev/null; then
        echo "A qdserver of this build already answers on $host:$port; stop it first."
      else
        echo "Something that is not this build's qdserver answers on $host:$port; it is not used."
        echo "Stop it or set DOMIVEX_SITE to another port."
      fi
      exit 1
    fi
    # Accounts and plans are private: the folder is the user's alone, and so is
    # every file the server makes in it (also those of earlier runs).
    data="$build/server-data"
    (umask 077 && mkdir -p "$data")
    chmod 700 "$data"
    find "$data" -maxdepth 1 -type f -exec chmod go-rwx {} +
    log="$data/qdserver.log"
    # The log of every run is kept, one after the other.
    (umask 077 && echo "--- $(date '+%Y-%m-%d %H:%M:%S') start.sh" >> "$log")
    (umask 077 && exec "$build/server/qdserver" --listen "$host:$port" --data "$data" \
      --release "$release" --sign-key "$key" 2>> "$log" > /dev/null) &
    server=$!
    trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null || true' EXIT
    for _ in $(seq 100); do
      kill -0 "$server" 2>/dev/null || {
        echo "qdserver could not start (is port $port taken?):"
        tail -n 20 "$log"
        exit 1
      }
      if (exec 3<> "/dev/tcp/${host//[\[\]]/}/$port") 2>/dev/null; then break; fi
      sleep 0.1
    done
    # Whoever answers now must be the server just started.
    if ! "$build/server/qdserver" --check-site "$site" --sign-key "$key"; then
      echo "$host:$port does not answer as the qdserver just started; nothing is started."
      exit 1
    fi
    ;;
esac

home="${DOMIVEX_HOME:-$build/run}"
home="${home%/}"
mkdir -p "$home"
export DOMIVEX_HOME="$home"
# Chromium's sandbox refuses to run as root.
[ "$(id -u)" -ne 0 ] || export QTWEBENGINE_DISABLE_SANDBOX=1

"$build/src/app/qd/qd"

# qd has started qdmain on its own; the server stays until that window closes.
running() {
  local p
  # By name first: reading every process's executable can take seconds.
  for p in $(pgrep -x qdmain); do
    [ "$(readlink "/proc/$p/exe" 2> /dev/null)" = "$home/qdmain" ] && return 0
  done
  return 1
}
sleep 1
while running; do sleep 1; done
