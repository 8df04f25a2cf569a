#!/usr/bin/env bash
# Installs what is missing, builds, and starts Domivex on its embedded defaults:
# the companion server qdserver on 127.0.0.1:8360 (data kept in build/server-data)
# and the main program in a program folder of its own (build/run). Closing the
# main window stops the server it started.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset default
cmake --build --preset default

home="$PWD/build/run"
mkdir -p "$home/data" build/server-data
[ -f "$home/data/main.htm" ] || cp res/sample/main.htm "$home/data/main.htm"
# The sample gallery catalogue that main.htm names.
mkdir -p "$home/data/xgt" && cp -n res/sample/xgt/gallery_list*.txt "$home/data/xgt/"

build/server/qdserver --listen 127.0.0.1:8360 --data build/server-data &
server=$!
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  if (exec 3<>/dev/tcp/127.0.0.1/8360) 2>/dev/null; then break; fi
  kill -0 "$server" 2>/dev/null || { echo "qdserver could not start (is port 8360 taken?)"; exit 1; }
  sleep 0.1
done

export DOMIVEX_HOME="$home"
# Chromium's sandbox refuses to run as root.
[ "$(id -u)" -ne 0 ] || export QTWEBENGINE_DISABLE_SANDBOX=1

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: running on a virtual X server (xvfb-run)."
  xvfb-run -a -s "-screen 0 1280x800x24" build/src/app/qdmain/qdmain run
else
  build/src/app/qdmain/qdmain run
fi
