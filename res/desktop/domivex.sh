#!/usr/bin/env bash
# Starts an installed Domivex through its launcher. The program folder (plans,
# configuration, placement) is in the user's data folder, which a system folder
# cannot be; qd fills it from the vendor's site and starts qdmain. When the
# site is this machine (the default) and nothing answers there, a qdserver
# offering the installed release is started for as long as the main window is
# open, its data in the user's state folder.
#
# Updates are signed: the user's state folder holds a signing key made on the
# first start (readable by the user only); the local qdserver signs with it and
# qd installs nothing it did not sign. A key that cannot be used (another
# owner, readable by others, not a key) updates nothing: qd starts the
# installed program and shows why. "localhost", 127.0.0.1 and [::1] are local. Whatever already answers on the local
# port is used only when it signs with that key (another session of this user);
# anything else is refused, so that no other user's server can hand programs to
# this one.
set -u
here="$(dirname "$(readlink -f "$0")")"
lib="$here/../lib/domivex"
home="${DOMIVEX_HOME:-${XDG_DATA_HOME:-$HOME/.local/share}/domivex}"
site="${DOMIVEX_SITE:-@DOMIVEX_SITE@}"
site="${site%/}"
mkdir -p "$home"
export DOMIVEX_HOME="$home" DOMIVEX_SITE="$site"
# Chromium's sandbox refuses to run as root.
[ "$(id -u)" -ne 0 ] || export QTWEBENGINE_DISABLE_SANDBOX=1

answers() { (exec 3<> "/dev/tcp/$1/$2") 2> /dev/null; }
state="${XDG_STATE_HOME:-$HOME/.local/state}/domivex-server"
refuse() {
  echo "domivex: $*" >&2
  echo "$(date '+%Y-%m-%d %H:%M:%S') $*" >> "$state/starter.log" 2> /dev/null
  exit 1
}

# The installed release copied by content into the folder the local server
# offers: a package whose files are older than the copy (a fixed package, a
# downgrade) is taken all the same, and files it no longer has go. The
# gallery lists are left to the loop below, which rewrites them for the site.
sync_release() {
  local from="$1" to="$2" rel
  (cd "$from" && find . -type d -print0) | while IFS= read -r -d '' rel; do mkdir -p "$to/$rel"; done
  (cd "$from" && find . -type f -print0) | while IFS= read -r -d '' rel; do
    case "$rel" in ./data/xgt/*.txt) continue ;; esac
    cmp -s "$from/$rel" "$to/$rel" || cp -p --remove-destination "$from/$rel" "$to/$rel"
  done
  (cd "$to" && find . -type f -print0) | while IFS= read -r -d '' rel; do
    [ -e "$from/$rel" ] || rm -f "$to/$rel"
  done
}

hostport="${site#*://}"
hostport="${hostport%%/*}"
host="${hostport%:*}"
port="${hostport##*:}"
[ "$port" != "$hostport" ] || port=80
[ "$host" != localhost ] || host=127.0.0.1
# /dev/tcp takes an IPv6 address without its brackets.
tcphost="${host#[}"
tcphost="${tcphost%]}"
server=""
case "$host" in 127.0.0.1 | "[::1]")
  (umask 077 && mkdir -p "$state")
  key="$state/release-key"
  if ! public="$("$lib/qdserver" --make-key "$key" 2>> "$state/starter.log")"; then
    # No checked update without the key: the installed program starts, and qd shows why.
    reason="the signing key $key cannot be used: $(tail -n 1 "$state/starter.log")"
    echo "domivex: $reason" >&2
    echo "$(date '+%Y-%m-%d %H:%M:%S') $reason" >> "$state/starter.log" 2> /dev/null
    export DOMIVEX_NO_UPDATE_REASON="$reason"
  elif answers "$tcphost" "$port"; then
    "$lib/qdserver" --check-site "$site" --sign-key "$key" 2>> "$state/starter.log" ||
      refuse "$host:$port answers, but not as this installation's server (its update reply is not signed with $key); nothing was started. Stop that program or set DOMIVEX_SITE to another address."
    export DOMIVEX_UPDATE_KEY="$public"
  else
    # The installed release, its gallery lists naming the site in use.
    release="$state/release"
    mkdir -p "$release"
    sync_release "$lib/release" "$release"
    mkdir -p "$release/data/xgt"
    for list in "$lib"/release/data/xgt/*.txt; do
      [ -f "$list" ] || continue
      LC_ALL=C sed "s#http://127\.0\.0\.1:8360#$site#g" "$list" > "$release/data/xgt/.new"
      if cmp -s "$release/data/xgt/.new" "$release/data/xgt/${list##*/}"; then
        rm "$release/data/xgt/.new"
      else
        mv "$release/data/xgt/.new" "$release/data/xgt/${list##*/}"
      fi
    done
    "$lib/qdserver" --listen "$host:$port" --data "$state" --release "$release" --sign-key "$key" \
      > /dev/null 2>> "$state/qdserver.log" &
    server=$!
    trap 'kill "$server" 2> /dev/null; wait "$server" 2> /dev/null' EXIT
    for _ in $(seq 100); do
      answers "$tcphost" "$port" && break
      kill -0 "$server" 2> /dev/null || break
      sleep 0.1
    done
    # Whoever answers now must be the server just started.
    kill -0 "$server" 2> /dev/null && "$lib/qdserver" --check-site "$site" --sign-key "$key" 2>> "$state/starter.log" ||
      refuse "the local server could not start on $host:$port (see $state/qdserver.log); nothing was started."
    export DOMIVEX_UPDATE_KEY="$public"
  fi
  ;;
esac

"$lib/qd"

[ -n "$server" ] || exit 0
# The server goes once no main window of this program folder is left.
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
