#!/usr/bin/env bash
# Phone transfers over loopback: downloads from server.exe against nginx (sendfile on) serving the same file,
# one at a time and 8 in parallel; an upload against writing the same bytes with dd conv=fsync; the server's
# memory while idle and during the upload. Prints figures only.
#
#   bench/transfers.sh [BUILD_DIR] [SIZE_MIB]        (defaults: ./build, 1024)
# Installs nginx and curl with apt when they are missing.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
size_mib="${2:-1024}"
server="$build/bin/server.exe"
[[ -x "$server" ]] || { echo "missing $server (ninja -C $build server)" >&2; exit 1; }
missing=()
command -v nginx >/dev/null 2>&1 || [[ -x /usr/sbin/nginx ]] || missing+=(nginx)
command -v curl >/dev/null 2>&1 || missing+=(curl)
if (( ${#missing[@]} )); then
  sudo_cmd=(); [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

work=$(mktemp -d /tmp/norva-transfer-bench.XXXXXX)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
rss_kb() { awk '/VmRSS/ {print $2}' "/proc/$1/status"; }
rate() { awk -v b="$1" -v s="$2" 'BEGIN { printf "%.0f", b / s / 1048576 }'; }

mkdir -p "$work/files" "$work/received" "$work/config"
head -c $((size_mib * 1048576)) /dev/urandom > "$work/files/big.bin"
bytes=$((size_mib * 1048576))
cat "$work/files/big.bin" > /dev/null # warm the page cache for both servers alike

port=$(free_port)
"$server" --host 127.0.0.1 --port "$port" --received "$work/received" --config "$work/config" > "$work/server.log" &
pids+=($!); server_pid=$!
for _ in $(seq 50); do grep -q listening "$work/server.log" && break; sleep 0.1; done
sleep 0.5
idle_kb=$(rss_kb "$server_pid")
base="http://127.0.0.1:$port"
curl -s -H 'Content-Type: application/json' -d "{\"file_paths\":[\"$work/files/big.bin\"]}" "$base/upload_files" > /dev/null
id=$(curl -s "$base/api/files" | python3 -c 'import json,sys; print(json.load(sys.stdin)[0]["id"])')

nport=$(free_port)
cat > "$work/nginx.conf" <<CONF
daemon off;
worker_processes 1;
user root;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  server { listen 127.0.0.1:$nport; root $work/files; }
}
CONF
"$nginx_bin" -c "$work/nginx.conf" &
pids+=($!)
for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$nport/" && break; sleep 0.1; done

one() { curl -s -o /dev/null -w '%{time_total}' "$1"; }
parallel() {
  local start end
  start=$(date +%s.%N)
  for _ in $(seq 8); do curl -s -o /dev/null "$1" & done
  wait
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { print b - a }'
}
best() { sort -n | head -1; }
# The two servers take turns, each round in the other order than the one before, so a drift of this
# machine's speed (another program, the page cache's writeback) falls on both alike.
rounds() { # COMMAND ROUNDS: fills ours_times and nginx_times
  ours_times=()
  nginx_times=()
  local r
  for ((r = 0; r < $2; r++)); do
    if ((r % 2 == 0)); then
      ours_times+=("$($1 "$base/api/files/$id")")
      nginx_times+=("$($1 "http://127.0.0.1:$nport/big.bin")")
    else
      nginx_times+=("$($1 "http://127.0.0.1:$nport/big.bin")")
      ours_times+=("$($1 "$base/api/files/$id")")
    fi
  done
}
# min/median/max of the rounds' ratios (nginx's time / ours: above 1, ours is faster)
round_ratios() {
  local r
  for r in "${!ours_times[@]}"; do awk -v a="${ours_times[$r]}" -v b="${nginx_times[$r]}" 'BEGIN { print b / a }'; done |
    sort -n | awk '{ v[NR] = $1 } END { printf "%.2f / %.2f / %.2f", v[1], (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2), v[NR] }'
}
rounds one 4
ours_one=$(printf '%s\n' "${ours_times[@]}" | best)
nginx_one=$(printf '%s\n' "${nginx_times[@]}" | best)
one_rounds=$(round_ratios)
rounds parallel 4
ours_par=$(printf '%s\n' "${ours_times[@]}" | best)
nginx_par=$(printf '%s\n' "${nginx_times[@]}" | best)
par_rounds=$(round_ratios)

echo "Transfers of a $size_mib MiB file over loopback (best of 4 rounds each, the servers taking turns)"
printf '  download, one at a time: server.exe %s MiB/s, nginx %s MiB/s, ratio %.2f (goal >= 0.9)\n' \
  "$(rate $bytes "$ours_one")" "$(rate $bytes "$nginx_one")" "$(awk -v a="$ours_one" -v b="$nginx_one" 'BEGIN{print b/a}')"
printf '  download, 8 in parallel: server.exe %s MiB/s, nginx %s MiB/s, ratio %.2f (goal >= 0.9)\n' \
  "$(rate $((bytes * 8)) "$ours_par")" "$(rate $((bytes * 8)) "$nginx_par")" "$(awk -v a="$ours_par" -v b="$nginx_par" 'BEGIN{print b/a}')"
echo "  ratio round by round, min / median / max: one at a time $one_rounds, 8 in parallel $par_rounds"

# Upload: the whole file in one PUT, while the server's memory is sampled.
upload=$(curl -s -H 'Content-Type: application/json' -d "{\"name\":\"up.bin\",\"size\":$bytes}" "$base/api/uploads")
uid=$(echo "$upload" | python3 -c 'import json,sys; print(json.load(sys.stdin)["id"])')
peak_kb=$idle_kb
( while kill -0 "$server_pid" 2>/dev/null; do rss_kb "$server_pid"; sleep 0.05; done ) > "$work/rss.txt" &
sampler=$!
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
server_ticks=$(cpu_ticks "$server_pid")
up_s=$(/usr/bin/env time -f '%U %S' -o "$work/curl.time" \
  curl -s -o "$work/put.json" -w '%{time_total}' -T "$work/files/big.bin" -H 'Upload-Offset: 0' "$base/api/uploads/$uid")
server_cpu=$(awk -v a="$server_ticks" -v b="$(cpu_ticks "$server_pid")" -v hz="$(getconf CLK_TCK)" 'BEGIN { print (b - a) / hz }')
curl_cpu=$(awk '{ print $1 + $2 }' "$work/curl.time")
kill $sampler 2>/dev/null || true
peak_kb=$(sort -n "$work/rss.txt" | tail -1)
grep -q '"done":true' "$work/put.json" || { echo "upload failed: $(cat "$work/put.json")" >&2; exit 1; }
cmp -s "$work/files/big.bin" "$work/received/up.bin" || { echo "upload differs" >&2; exit 1; }
rm -f "$work/received/up.bin"
dd_start=$(date +%s.%N)
dd if="$work/files/big.bin" of="$work/received/dd.bin" bs=1M conv=fsync status=none
dd_s=$(awk -v a="$dd_start" -v b="$(date +%s.%N)" 'BEGIN { print b - a }')
# Every byte of an upload is hashed: the limit is the slower of the disk and SHA-256 (OpenSSL, 16 KiB blocks).
sha_mib=$(openssl speed -evp sha256 -bytes 16384 -seconds 2 2>/dev/null | awk '/^sha256/ { sub(/k$/, "", $NF); printf "%.0f", $NF * 1000 / 1048576 }')
dd_mib=$(rate $bytes "$dd_s")
limit_mib=$(( sha_mib < dd_mib ? sha_mib : dd_mib ))
printf '  upload: server.exe %s MiB/s, dd conv=fsync %s MiB/s, SHA-256 %s MiB/s, ratio to the slower %.2f (goal >= 0.9)\n' \
  "$(rate $bytes "$up_s")" "$dd_mib" "$sha_mib" "$(awk -v r="$(rate $bytes "$up_s")" -v l="$limit_mib" 'BEGIN{print r/l}')"
# Sender and server share the machine's cores: their CPU seconds over the wall time say how close to the
# machine's limit the upload ran.
printf '  upload CPU: server.exe %.2f s, curl %.2f s, over %.2f s of wall time\n' \
  "$server_cpu" "$curl_cpu" "$up_s"
printf '  server memory: idle %.1f MB (goal <= 10), peak during the upload %.1f MB (%.2fx idle, goal < 2x)\n' \
  "$(awk -v k="$idle_kb" 'BEGIN{print k/1024}')" "$(awk -v k="$peak_kb" 'BEGIN{print k/1024}')" \
  "$(awk -v a="$peak_kb" -v b="$idle_kb" 'BEGIN{print a/b}')"
