#!/usr/bin/env bash
# Installs what is missing, builds, and starts Domivex on its embedded defaults
# in a program folder of its own (build/run), kept between runs.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset default
cmake --build --preset default

home="$PWD/build/run"
mkdir -p "$home/data"
[ -f "$home/data/main.htm" ] || cp res/sample/main.htm "$home/data/main.htm"

export DOMIVEX_HOME="$home"
# Chromium's sandbox refuses to run as root.
[ "$(id -u)" -ne 0 ] || export QTWEBENGINE_DISABLE_SANDBOX=1

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: running on a virtual X server (xvfb-run)."
  exec xvfb-run -a -s "-screen 0 1280x800x24" build/src/app/qdmain/qdmain run
fi
exec build/src/app/qdmain/qdmain run
