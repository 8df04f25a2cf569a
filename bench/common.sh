# Helpers shared by the comparison scripts (sourced, not run).
now() { date +%s%N; }
median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
ms() { awk -v ns="$1" 'BEGIN {printf "%.1f", ns / 1e6}'; }

# The plan client's encoding of credentials: scrambled, then percent-encoded.
scramble() { printf '%s' "$1" | tr '0-9a-zA-Z' '4907218365mnbvcxzlkjhgfdsapoiuytrewqQAZWSXEDCRFVTGBYHNUJMIKOLP'; }
encode() { printf '%s' "$1" | od -An -v -tx1 | tr -s ' \n' '\n\n' | grep -v '^$' | while read -r h; do
  case "$h" in 3[0-9]|4[1-9a-f]|5[0-9a]|6[1-9a-f]|7[0-9a]) printf "\\x$h" ;; *) printf '%%%s' "${h^^}" ;; esac
done; }

# "Requests/sec" and the 99th percentile latency in ms of a wrk --latency report.
wrk_rate() { awk '/^Requests\/sec:/ {print $2}' "$1"; }
wrk_p99() {
  awk '$1 == "99%" {v = $2; if (v ~ /us$/) {sub(/us$/, "", v); v /= 1000} else if (v ~ /ms$/) {sub(/ms$/, "", v)} else if (v ~ /s$/) {sub(/s$/, "", v); v *= 1000}; print v}' "$1"
}
# Non-2xx replies and socket errors in a wrk report.
wrk_bad() { awk '/Non-2xx/ {n += $NF} /Socket errors/ {n += 1} END {print n + 0}' "$1"; }

# Writes the request texts of bench/server_mix.lua into DIR for an account
# whose encoded credentials are CREDENTIALS: the list, a get of plan 01 and a
# save of a 3.4 KiB plan that overwrites one title.
mix_requests() {
  local dir=$1 credentials=$2 title save_title
  title="$(printf '方案01#3室2厅1橱2卫#task_20240101000000000001#' | iconv -f UTF-8 -t GBK)"
  printf '%s' "/vantle/qd_si.asp?f=qd_get_list&$credentials" > "$dir/list_path"
  printf '%s' "/vantle/qd_si.asp?f=qd_get&$credentials&t=$(encode "$title")" > "$dir/get_path"
  {
    printf '[TASK_NAME]\r\n保存测试\r\n\r\n[TASK_ROOM]\r\n3\r\n\r\n[CLASS_BEGIN]\r\n'
    for j in $(seq 1 60); do printf '水电改造%d\tPPR水管 20mm\t25.000000\t10.000000\t250.000000\t\r\n' "$j"; done
    printf '[CLASS_END]\r\n'
  } | iconv -f UTF-8 -t GBK > "$dir/save_plan"
  save_title="$(printf '保存#3室2厅1橱2卫#task_20240101000000000999#' | iconv -f UTF-8 -t GBK)"
  printf '%s' "f=qd_save&$credentials&t=$(encode "$save_title")&c=$(encode "$(cat "$dir/save_plan")")" > "$dir/save_body"
}

# Signs ACCOUNT up at the site URL and uploads COUNT plans of 12 items each
# with GBK names, as the client does; the scratch files go into DIR.
upload_plans() {
  local url=$1 account=$2 password=$3 count=$4 dir=$5 credentials i j
  credentials="n=$(encode "$(scramble "$account")")&p=$(encode "$(scramble "$password")")"
  curl -s -o /dev/null --data-urlencode "account=$account" --data-urlencode "password=$password" "$url/mynet/?reg"
  for i in $(seq 1 "$count"); do
    printf '方案%02d#3室2厅1橱2卫#task_20240101000000%06d#' "$i" "$i" | iconv -f UTF-8 -t GBK > "$dir/title"
    {
      printf '[TASK_NAME]\r\n方案%02d\r\n\r\n[TASK_ROOM]\r\n3\r\n\r\n[TASK_HALL]\r\n2\r\n\r\n' "$i"
      printf '[TASK_KITCHEN]\r\n1\r\n\r\n[TASK_WC]\r\n2\r\n\r\n[CLASS_BEGIN]\r\n'
      for j in $(seq 1 12); do printf '水电改造%d\tPPR水管\t25.000000\t10.000000\t250.000000\t\r\n' "$j"; done
      printf '[CLASS_END]\r\n'
    } | iconv -f UTF-8 -t GBK > "$dir/plan"
    curl -s -o "$dir/saved" --data "f=qd_save&$credentials" --data-urlencode "t@$dir/title" \
      --data-urlencode "c@$dir/plan" "$url/vantle/qd_si.asp"
    grep -q '^0' "$dir/saved" || { echo "upload $i failed:"; iconv -f GBK -t UTF-8 "$dir/saved"; return 1; } >&2
  done
}
