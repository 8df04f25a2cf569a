#!/usr/bin/env bash
# qdserver past one machine: the mixed plan traffic of compare_server.sh
# (40% list, 40% get, 20% save) and saves alone, against
#   sqlite  one instance on SQLite (--data)
#   pg      one instance on PostgreSQL (--postgres, a throwaway local cluster)
#   nginx2  two instances on PostgreSQL behind nginx (scripts/cluster.sh --no-limits)
# Rounds alternate between the three; medians of req/s and p99 are reported,
# with the CPU time each part (qdserver, postgres, nginx, wrk) spent per
# request. Then the storage a plan of 20 KB takes in each store, and the WAL a
# save writes. All on this machine: every process shares its cores.
# Usage: bench/compare_scaleout.sh [BUILD_DIR] [SECONDS] [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
seconds="${2:-10}"
rounds="${3:-3}"
qdserver="$(cd "$build" && pwd)/server/qdserver"
# Short: the PostgreSQL socket path inside it must stay under about 100 bytes.
work="$(mktemp -d /tmp/dmx-scale.XXXXXX)"
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  bash scripts/pg_cluster.sh stop "$work/pg" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

. bench/common.sh

command -v wrk > /dev/null || { echo "wrk is missing (Debian package wrk)" >&2; exit 1; }
[ -x "$qdserver" ] || { echo "build $qdserver first (cmake --build $build --target qdserver)" >&2; exit 1; }
[ "$(id -u)" -ne 0 ] || chmod 0711 "$work"

# Starts qdserver with the given arguments; sets port.
start_qdserver() {
  local name=$1
  shift
  "$qdserver" --listen 127.0.0.1:0 --cheap-passwords --max-per-peer 100000 "$@" > "$work/$name.out" 2> "$work/$name.log" &
  pids+=($!)
  for _ in $(seq 200); do grep -q listening "$work/$name.out" && break; sleep 0.05; done
  port=$(sed -n 's/^qdserver listening on 127.0.0.1://p' "$work/$name.out")
  [ -n "$port" ] || { cat "$work/$name.log" >&2; exit 1; }
}

conninfo=$(bash scripts/pg_cluster.sh start "$work/pg")
psql "$conninfo" -qc "CREATE DATABASE bench" > /dev/null
declare -A url
start_qdserver sqlite --data "$work/sqlite"
url[sqlite]="http://127.0.0.1:$port"
start_qdserver pg --postgres "$conninfo dbname=bench" --data "$work/pgdata"
url[pg]="http://127.0.0.1:$port"
cluster_port=$((20000 + RANDOM % 20000))
bash scripts/cluster.sh --port "$cluster_port" --ready-file "$work/cluster.ready" --qdserver "$qdserver" --no-limits \
  -- --cheap-passwords > "$work/cluster.out" 2>&1 &
pids+=($!)
for _ in $(seq 600); do [ -f "$work/cluster.ready" ] && break; sleep 0.1; done
[ -f "$work/cluster.ready" ] || { cat "$work/cluster.out" >&2; exit 1; }
url[nginx2]=$(cat "$work/cluster.ready")
setups=(sqlite pg nginx2)

account="bench@example.com"
password="bench-pass-1"
credentials="n=$(encode "$(scramble "$account")")&p=$(encode "$(scramble "$password")")"
for s in "${setups[@]}"; do
  mkdir -p "$work/$s.req"
  upload_plans "${url[$s]}" "$account" "$password" 50 "$work/$s.req"
  mix_requests "$work/$s.req" "$credentials"
done

# CPU ticks (user + system) of every process with this command name.
# (Processes that end while they are read are left out, not an error.)
ticks() { { cat /proc/[0-9]*/stat 2>/dev/null || true; } | awk -v n="($1)" '$2 == n {t += $14 + $15} END {print t + 0}'; }
hz=$(getconf CLK_TCK)
parts=(qdserver postgres nginx)

# One wrk run: req/s, p99 (ms), failures, then CPU ms per 1,000 requests of each part.
measure() {
  local setup=$1 mix=$2 connections=$3 p
  declare -A before
  for p in "${parts[@]}"; do before[$p]=$(ticks "$p"); done
  local TIMEFORMAT='%U %S'
  { time BENCH_DIR="$work/$setup.req" BENCH_MIX="$mix" wrk -t2 -c"$connections" -d"${seconds}s" --latency \
    -s bench/server_mix.lua "${url[$setup]}" > "$work/wrk" ; } 2> "$work/wrk.time"
  local rate line
  rate=$(wrk_rate "$work/wrk")
  line="$rate $(wrk_p99 "$work/wrk") $(wrk_bad "$work/wrk")"
  for p in "${parts[@]}"; do
    line+=" $(awk -v d="$(( $(ticks "$p") - ${before[$p]} ))" -v hz="$hz" -v r="$rate" -v s="$seconds" \
      'BEGIN {printf "%.1f", d / hz * 1000 / (r * s) * 1000}')"
  done
  line+=" $(tail -n 1 "$work/wrk.time" | awk -v r="$rate" -v s="$seconds" '{printf "%.1f", ($1 + $2) * 1000 / (r * s) * 1000}')"
  echo "$line"
}

for s in "${setups[@]}"; do
  BENCH_DIR="$work/$s.req" wrk -t2 -c16 -d2s -s bench/server_mix.lua "${url[$s]}" > /dev/null
done
echo "$(nproc) cores; wrk -t2 -d${seconds}s; $rounds rounds alternating; plans of $(stat -c %s "$work/sqlite.req/save_plan") bytes"
runs=("mixed 16" "mixed 64" "save 64")
for r in $(seq "$rounds"); do
  for run in "${runs[@]}"; do
    for s in "${setups[@]}"; do
      read -r mix c <<< "$run"
      measure "$s" "$mix" "$c" >> "$work/results.$s.$mix.$c"
    done
  done
  echo "round $r done" >&2
done

# ROUNDS 0: the storage figures only.
if [ "$rounds" -gt 0 ]; then
  echo
  printf '%-7s %-10s %10s %9s %7s | CPU ms per 1,000 requests: %8s %8s %8s %8s\n' \
    setup run "req/s" "p99 ms" errors qdserver postgres nginx wrk
  for run in "${runs[@]}"; do
    read -r mix c <<< "$run"
    for s in "${setups[@]}"; do
      f="$work/results.$s.$mix.$c"
      col() { awk -v k="$1" '{print $k}' "$f" | median; }
      printf '%-7s %-10s %10.0f %9.2f %7s | %35.1f %8.1f %8.1f %8.1f\n' "$s" "$mix/$c" "$(col 1)" "$(col 2)" \
        "$(awk '{n += $3} END {print n + 0}' "$f")" "$(col 4)" "$(col 5)" "$(col 6)" "$(col 7)"
    done
  done
  rate_of() { awk '{print $1}' "$work/results.$1.$2" | median; }
  awk -v a="$(rate_of sqlite 'mixed.64')" -v b="$(rate_of pg 'mixed.64')" -v c="$(rate_of nginx2 'mixed.64')" \
      -v n="$(nproc)" 'BEGIN {
    printf "mixed/64 against sqlite: pg %.2f, nginx2 %.2f; per core: sqlite %.0f, pg %.0f, nginx2 %.0f req/s\n",
           b / a, c / a, a / n, b / n, c / n }'
fi

# Storage: 20 plans of about 20 KB (300 items each) for each of 5 accounts
# (qdserver takes 10 sign-ups an hour from one address).
echo
{
  printf '[TASK_NAME]\r\n二十千字节的方案\r\n\r\n[TASK_ROOM]\r\n3\r\n\r\n[CLASS_BEGIN]\r\n'
  for j in $(seq 1 300); do
    printf '墙面处理%d\t立邦漆 %d号色 %d平方\t%d.500000\t%d.000000\t%d.500000\t\r\n' \
      "$j" $((j * 37 % 500)) $((j % 90 + 10)) $((j * 13 % 300 + 5)) $((j % 40 + 1)) $(((j * 13 % 300 + 5) * (j % 40 + 1)))
  done
  printf '[CLASS_END]\r\n'
} | iconv -f UTF-8 -t GBK > "$work/plan20k"
plan_bytes=$(stat -c %s "$work/plan20k")
store_bytes() {
  case $1 in
    # The WAL folded into the file first, so that the file holds everything.
    sqlite) sqlite3 "$work/sqlite/qdserver.db" "PRAGMA wal_checkpoint(TRUNCATE)" > /dev/null
            stat -c %s "$work/sqlite/qdserver.db" ;;
    pg) psql "$conninfo dbname=bench" -Atc "CHECKPOINT" -c "SELECT pg_database_size('bench')" 2>/dev/null | tail -n 1 ;;
  esac
}
for s in sqlite pg; do
  before=$(store_bytes "$s")
  [ "$s" = pg ] && lsn0=$(psql "$conninfo dbname=bench" -Atc "SELECT pg_current_wal_lsn()")
  for a in $(seq 1 5); do
    user="store$a@example.com"
    creds="n=$(encode "$(scramble "$user")")&p=$(encode "$(scramble "$password")")"
    curl -s -o /dev/null --data-urlencode "account=$user" --data-urlencode "password=$password" "${url[$s]}/mynet/?reg"
    for i in $(seq 1 20); do
      printf '大方案%02d#3室2厅1橱2卫#task_20240101000000%06d#' "$i" "$i" | iconv -f UTF-8 -t GBK > "$work/title"
      curl -s -o "$work/saved" --data "f=qd_save&$creds" --data-urlencode "t@$work/title" \
        --data-urlencode "c@$work/plan20k" "${url[$s]}/vantle/qd_si.asp"
      grep -q "^0" "$work/saved" || { echo "$s: save failed:"; iconv -f GBK -t UTF-8 "$work/saved"; exit 1; } >&2
    done
  done
  [ "$s" = pg ] && wal=$(psql "$conninfo dbname=bench" -Atc "SELECT pg_current_wal_lsn() - '$lsn0'::pg_lsn")
  after=$(store_bytes "$s")
  awk -v s="$s" -v d="$((after - before))" -v p="$plan_bytes" 'BEGIN {
    printf "%-6s 100 plans of %d bytes (5 accounts): %.1f KB per plan stored, %.2f of the plan size\n", s, p, d / 100 / 1024, d / 100 / p }'
done
awk -v w="$wal" -v p="$plan_bytes" 'BEGIN { printf "pg     WAL per 20 KB save: %.1f KB\n", w / 100 / 1024 }'

# Accounts: 100,000 more, with a real password hash each, written straight
# into the stores (sign-ups over HTTP are limited per address).
hash=$(sqlite3 "$work/sqlite/qdserver.db" "SELECT password_hash FROM accounts LIMIT 1")
before=$(store_bytes sqlite)
sqlite3 "$work/sqlite/qdserver.db" "WITH RECURSIVE g(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM g WHERE n < 100000)
  INSERT INTO accounts (name, password_hash, created_at) SELECT CAST('user' || n || '@example.com' AS BLOB), '$hash', 0 FROM g"
after=$(store_bytes sqlite)
awk -v d="$((after - before))" 'BEGIN { printf "sqlite 100,000 accounts: %.0f bytes each\n", d / 100000 }'
before=$(psql "$conninfo dbname=bench" -Atc "SELECT pg_total_relation_size('accounts')")
psql "$conninfo dbname=bench" -qc "INSERT INTO accounts (name, password_hash, created_at)
  SELECT convert_to('user' || g || '@example.com', 'UTF8'), '$hash', 0 FROM generate_series(1, 100000) g" -c "VACUUM ANALYZE accounts"
after=$(psql "$conninfo dbname=bench" -Atc "SELECT pg_total_relation_size('accounts')")
awk -v d="$((after - before))" 'BEGIN { printf "pg     100,000 accounts: %.0f bytes each\n", d / 100000 }'

# A password check at the interactive cost: the first list of 5 fresh accounts
# on an instance without --cheap-passwords (later ones hit its credential cache).
"$qdserver" --listen 127.0.0.1:0 --max-per-peer 100000 --data "$work/argon" > "$work/argon.out" 2> "$work/argon.log" &
pids+=($!)
for _ in $(seq 200); do grep -q listening "$work/argon.out" && break; sleep 0.05; done
argon_url="http://127.0.0.1:$(sed -n 's/^qdserver listening on 127.0.0.1://p' "$work/argon.out")"
: > "$work/argon.times"
for a in $(seq 1 5); do
  user="argon$a@example.com"
  curl -s -o /dev/null --data-urlencode "account=$user" --data-urlencode "password=$password" "$argon_url/mynet/?reg"
  creds="n=$(encode "$(scramble "$user")")&p=$(encode "$(scramble "$password")")"
  curl -s -o /dev/null -w '%{time_total}\n' "$argon_url/vantle/qd_si.asp?f=qd_get_list&$creds" >> "$work/argon.times"
  curl -s -o /dev/null -w '%{time_total}\n' "$argon_url/vantle/qd_si.asp?f=qd_get_list&$creds" >> "$work/argon.cached"
done
awk -v a="$(median < "$work/argon.times")" -v c="$(median < "$work/argon.cached")" 'BEGIN {
  printf "password check (Argon2id, interactive cost): first list %.0f ms, the next %.1f ms\n", a * 1000, c * 1000 }'
