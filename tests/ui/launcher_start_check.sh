#!/usr/bin/env bash
# The start command and the installed starter, as a user runs them, on free
# loopback ports: each must fill an empty program folder through qd from a
# qdserver of its own, with every address on the chosen site, start the main
# program (as root too), and stop its server once the main window is gone.
# Then a foreign server (another key, a "qdmain" that leaves a mark) takes the
# port first: neither may use it, install anything from it or run its program.
# Usage: launcher_start_check.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir="$1"
build_dir="$2"
work="$(mktemp -d /tmp/domivex_test_start_XXXXXX)"
started=()
cleanup() {
  local p
  for p in "${started[@]}"; do kill "$p" 2> /dev/null || true; done
  # A main program still starting up when a check failed.
  for p in $(pgrep -x qdmain); do
    case "$(readlink "/proc/$p/exe" 2> /dev/null)" in "$work"/*) kill "$p" 2> /dev/null || true ;; esac
  done
  sleep 1
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  tail -n 20 "$work"/*.log
  exit 1
}
free_port() {
  local port
  while :; do
    port=$((20000 + RANDOM % 20000))
    (exec 3<> "/dev/tcp/127.0.0.1/$port") 2> /dev/null || { echo "$port"; return; }
  done
}
main_pid() {
  local p
  for p in $(pgrep -x qdmain); do
    [ "$(readlink "/proc/$p/exe" 2> /dev/null)" = "$1/qdmain" ] && { echo "$p"; return 0; }
  done
  return 0
}
# check HOME PORT STARTER_PID [HOST]: the folder is filled and follows the
# port; the main program runs; once it is ended, the starter and its server
# are gone. HOST as the site names it (127.0.0.1 unless given).
check() {
  local home="$1" port="$2" starter="$3" host="${4:-127.0.0.1}" pid=""
  for _ in $(seq 240); do
    pid="$(main_pid "$home")"
    [ -n "$pid" ] && break
    kill -0 "$starter" 2> /dev/null || fail "the starter ended before qdmain ran"
    sleep 0.5
  done
  [ -n "$pid" ] || fail "qdmain did not start in $home"
  started+=("$pid")
  for f in qd qdmain data/qd data/main.htm data/xgt/gallery_list.txt; do
    [ -f "$home/$f" ] || fail "$home/$f was not installed"
  done
  [ -x "$home/qdmain" ] || fail "qdmain is not executable"
  LC_ALL=C grep -qF "http://$host:$port/qd/main_tips.asp" "$home/data/main.htm" ||
    fail "the configuration does not name the site on port $port"
  if [ "$port" != 8360 ] && LC_ALL=C grep -q ":8360" "$home/data/main.htm" "$home"/data/xgt/*.txt; then
    fail "an address on port 8360 is left"
  fi
  kill "$pid"
  for _ in $(seq 120); do
    kill -0 "$starter" 2> /dev/null || break
    sleep 0.5
  done
  kill -0 "$starter" 2> /dev/null && fail "the starter did not end with the main window"
  local tcphost="${host#[}"
  (exec 3<> "/dev/tcp/${tcphost%]}/$port") 2> /dev/null && fail "the server on port $port is still there"
  return 0
}

cd "$source_dir"
# The start command, already built, without a display.
port="$(free_port)"
env -u DISPLAY -u WAYLAND_DISPLAY -u DOMIVEX_UPDATE_KEY DOMIVEX_START_BUILT=1 DOMIVEX_HOME="$work/run" \
  DOMIVEX_SITE="http://127.0.0.1:$port" setsid bash scripts/start.sh > "$work/start.log" 2>&1 < /dev/null &
starter=$!
started+=("$starter")
check "$work/run" "$port" "$starter"
echo "start command: installed and started through qd on port $port"
# Accounts and plans are private.
for f in "$build_dir/server-data" "$build_dir/server-data/qdserver.db" "$build_dir/server-data/qdserver.log"; do
  mode="$(stat -c '%a' "$f")"
  case "$f" in */server-data) want=700 ;; *) want=600 ;; esac
  [ "$mode" = "$want" ] || fail "$f has mode $mode, not $want"
done
echo "start command: its server's data folder is 700, the database and the log 600"

# The installed starter, in a user's home, with no server running.
cmake --install "$build_dir" --prefix "$work/prefix" > "$work/install.log"
port="$(free_port)"
mkdir -p "$work/home"
env -u DISPLAY -u WAYLAND_DISPLAY -u DOMIVEX_HOME -u DOMIVEX_UPDATE_KEY -u XDG_DATA_HOME -u XDG_STATE_HOME \
  -u QTWEBENGINE_DISABLE_SANDBOX HOME="$work/home" DOMIVEX_SITE="http://127.0.0.1:$port" \
  setsid xvfb-run -a -s "-screen 0 1280x800x24" "$work/prefix/bin/domivex" > "$work/starter.log" 2>&1 < /dev/null &
starter=$!
started+=("$starter")
check "$work/home/.local/share/domivex" "$port" "$starter"
echo "installed starter: installed and started through qd on port $port"

key="$work/home/.local/state/domivex-server/release-key"
[ "$(stat -c '%a %u' "$key")" = "600 $(id -u)" ] || fail "the installed starter's key is not private: $(stat -c '%a %U' "$key")"
echo "installed starter: its signing key is the user's own, mode 600"

# A foreign server on the port first.
foreign="$work/foreign"
mkdir -p "$foreign/release" "$foreign/data"
printf '[MAIN_URL]\r\n{SITE}/qd/main_tips.asp\r\n' > "$foreign/release/main.htm"
printf '#!/bin/sh\ntouch "%s/foreign-ran"\n' "$work" > "$foreign/release/qdmain"
chmod 755 "$foreign/release/qdmain"
"$build_dir/server/qdserver" --make-key "$foreign/key" > /dev/null
port="$(free_port)"
"$build_dir/server/qdserver" --listen "127.0.0.1:$port" --data "$foreign/data" --release "$foreign/release" \
  --sign-key "$foreign/key" > /dev/null 2> "$work/foreign.log" &
started+=("$!")
for _ in $(seq 100); do
  (exec 3<> "/dev/tcp/127.0.0.1/$port") 2> /dev/null && break
  sleep 0.1
done

mkdir -p "$work/home2"
if env -u DOMIVEX_HOME -u DOMIVEX_UPDATE_KEY -u XDG_DATA_HOME -u XDG_STATE_HOME -u QTWEBENGINE_DISABLE_SANDBOX \
  HOME="$work/home2" DOMIVEX_SITE="http://127.0.0.1:$port" timeout 120 \
  xvfb-run -a -s "-screen 0 1280x800x24" "$work/prefix/bin/domivex" > "$work/starter-foreign.log" 2>&1 < /dev/null; then
  fail "the installed starter went on with a foreign server on port $port"
fi
grep -q "not as this installation's server" "$work/starter-foreign.log" || fail "the installed starter did not say why"
[ ! -e "$work/foreign-ran" ] || fail "the foreign server's program ran"
[ ! -e "$work/home2/.local/share/domivex/qdmain" ] || fail "the installed starter installed from a foreign server"
echo "installed starter (as $(id -un)): a foreign server on port $port is refused with a message"

if env -u DISPLAY -u WAYLAND_DISPLAY -u DOMIVEX_UPDATE_KEY DOMIVEX_START_BUILT=1 DOMIVEX_HOME="$work/run2" \
  DOMIVEX_SITE="http://127.0.0.1:$port" timeout 120 bash scripts/start.sh > "$work/start-foreign.log" 2>&1 < /dev/null; then
  fail "the start command went on with a foreign server on port $port"
fi
grep -q "is not used" "$work/start-foreign.log" || fail "the start command did not say why"
[ ! -e "$work/foreign-ran" ] || fail "the foreign server's program ran"
[ ! -e "$work/run2/qdmain" ] || fail "the start command installed from a foreign server"
echo "start command: a foreign server on port $port is refused with a message"

# The installed starter as an ordinary user (nobody, when this runs as root).
chmod 755 "$work"
user_run() {
  local home="$1" site="$2" log="$3"
  mkdir -p "$home"
  if [ "$(id -u)" -eq 0 ]; then
    chown -R 65534:65534 "$home"
    set -- setpriv --reuid=65534 --regid=65534 --clear-groups env
  else
    set -- env
  fi
  # WebEngine's sandbox needs user namespaces, which a container may not give.
  "$@" -u DISPLAY -u WAYLAND_DISPLAY -u DOMIVEX_HOME -u DOMIVEX_UPDATE_KEY -u XDG_DATA_HOME -u XDG_STATE_HOME \
    -u XDG_RUNTIME_DIR QTWEBENGINE_DISABLE_SANDBOX=1 HOME="$home" DOMIVEX_SITE="$site" \
    setsid xvfb-run -a -s "-screen 0 1280x800x24" "$work/prefix/bin/domivex" > "$log" 2>&1 < /dev/null &
  starter=$!
  started+=("$starter")
}
user="$work/user"
program="$user/.local/share/domivex"
port="$(free_port)"
user_run "$user" "http://127.0.0.1:$port" "$work/user1.log"
check "$program" "$port" "$starter"
echo "installed starter as $(stat -c %U "$user"): installed and started through qd on port $port"

# A fixed package whose files are older than the user's copy: taken by content.
template="$work/prefix/lib/domivex/release/main.htm"
printf '[STARTER_MARK]\r\nfixed package\r\n' >> "$template"
touch -d '2 days ago' "$template"
port="$(free_port)"
user_run "$user" "http://127.0.0.1:$port" "$work/user2.log"
check "$program" "$port" "$starter"
LC_ALL=C grep -q "fixed package" "$program/data/main.htm" || fail "the starter did not take a package older than its copy"
echo "installed starter: a package older than the user's copy is installed (copied by content)"

# The local site on IPv6 loopback: a local server of its own, updates signed.
port="$(free_port)"
user_run "$work/user6" "http://[::1]:$port" "$work/user6.log"
check "$work/user6/.local/share/domivex" "$port" "$starter" "[::1]"
[ -s "$work/user6/.local/share/domivex/data/qd_release" ] || fail "the update from [::1] was not signed"
echo "installed starter: http://[::1]:$port is local, served and signed"

# A key file that cannot be used: the installed program starts, nothing is updated, the reason is told.
chmod 644 "$user/.local/state/domivex-server/release-key"
before="$(md5sum < "$program/data/main.htm")"
port="$(free_port)"
user_run "$user" "http://127.0.0.1:$port" "$work/user3.log"
pid=""
for _ in $(seq 240); do
  pid="$(main_pid "$program")"
  [ -n "$pid" ] && break
  kill -0 "$starter" 2> /dev/null || fail "the starter ended before qdmain ran (bad key): $(cat "$work/user3.log")"
  sleep 0.5
done
[ -n "$pid" ] || fail "the installed qdmain did not start with a bad key"
started+=("$pid")
grep -q "cannot be used" "$work/user3.log" || fail "the starter did not say why the key cannot be used"
[ "$(md5sum < "$program/data/main.htm")" = "$before" ] || fail "something was updated without a usable key"
(exec 3<> "/dev/tcp/127.0.0.1/$port") 2> /dev/null && fail "a server was started without a usable key"
# qd waits for its box to be confirmed: it and the starter are ended here.
kill "$pid"
kill -- "-$starter" 2> /dev/null || true
echo "installed starter: with a key others may read, the installed program starts without updating and the reason is shown"
