#!/bin/sh
# Starts an installed Domivex with its program folder (plans, configuration,
# placement) in the user's data folder, which a system folder cannot hold.
home="${DOMIVEX_HOME:-${XDG_DATA_HOME:-$HOME/.local/share}/domivex}"
mkdir -p "$home/data"
here="$(dirname "$(readlink -f "$0")")"
lib="$here/../lib/domivex"
[ -f "$home/data/main.htm" ] || cp "$lib/sample/main.htm" "$home/data/main.htm" 2>/dev/null
DOMIVEX_HOME="$home" exec "$lib/qdmain" "$@"
