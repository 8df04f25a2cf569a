#!/usr/bin/env bash
# New users' first sign-ins while one address guesses passwords with 64
# threads, on a qdserver with the real password cost (bench/tools/signin_under_attack.cpp).
# Usage: bench/signin_under_attack.sh [BUILD_DIR] [USERS]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
users="${2:-40}"
qdserver="$build/server/qdserver"
tool="$build/bench/signin_under_attack"
for program in "$qdserver" "$tool"; do
  [ -x "$program" ] || { echo "build $program first (cmake --build $build --target qdserver signin_under_attack)" >&2; exit 1; }
done
work="$(mktemp -d)"
pid=""
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
"$qdserver" --listen 127.0.0.1:0 --data "$work/data" > "$work/out" 2> "$work/log" &
pid=$!
for _ in $(seq 200); do grep -q listening "$work/out" && break; sleep 0.05; done
port=$(sed -n 's/^qdserver listening on 127.0.0.1://p' "$work/out")
[ -n "$port" ] || { cat "$work/log" >&2; exit 1; }
echo "qdserver, $(nproc) cores, real password cost"
"$tool" "$port" "$users"
