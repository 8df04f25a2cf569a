#!/usr/bin/env bash
# Sign-ins while passwords are guessed, on a qdserver with the real password
# cost (bench/tools/signin_under_attack.cpp):
# 1. new users' first sign-ins while one address guesses at 64 accounts;
# 2. 64 addresses guessing at one account (SECONDS long, then 2 s at each of
#    the other owners' accounts in turn) while its owner, who signed in from
#    their address before qdserver restarted, signs in from there again.
# Usage: bench/signin_under_attack.sh [BUILD_DIR] [USERS] [OWNERS] [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
users="${2:-40}"
owners="${3:-40}"
seconds="${4:-60}"
qdserver="$build/server/qdserver"
tool="$build/bench/signin_under_attack"
for program in "$qdserver" "$tool"; do
  [ -x "$program" ] || { echo "build $program first (cmake --build $build --target qdserver signin_under_attack)" >&2; exit 1; }
done
work="$(mktemp -d)"
pid=""
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT

# Starts qdserver on the data folder $1; sets pid and port.
start() {
  : > "$work/out"
  "$qdserver" --listen 127.0.0.1:0 --data "$1" > "$work/out" 2>> "$work/log" &
  pid=$!
  for _ in $(seq 200); do grep -q listening "$work/out" && break; sleep 0.05; done
  port=$(sed -n 's/^qdserver listening on 127.0.0.1://p' "$work/out")
  [ -n "$port" ] || { cat "$work/log" >&2; exit 1; }
}
stop() {
  kill "$pid"
  wait "$pid" || true
  pid=""
}

echo "qdserver, $(nproc) cores, real password cost"
start "$work/first"
"$tool" "$port" "$users"
stop

start "$work/owners"
"$tool" "$port" owners prepare "$owners"
# A restart forgets every recent sign-in: each owner's next one is checked again.
stop
start "$work/owners"
"$tool" "$port" owners attack "$owners" "$seconds"
stop
