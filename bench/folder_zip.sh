#!/usr/bin/env bash
# A folder as one ZIP against a single file of the same bytes, from the same server.exe over loopback (both
# to /dev/null through curl, the page cache warm): the rates, the server's CPU seconds per GiB for each, and
# its peak memory. Prints figures only.
#
#   bench/folder_zip.sh [BUILD_DIR] [FILES] [FILE_KIB]      (defaults: ./build, 1000, 1048: about 1 GiB)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
count="${2:-1000}"
kib="${3:-1048}"
server="$build/bin/server.exe"
[[ -x "$server" ]] || { echo "missing $server (ninja -C $build server)" >&2; exit 1; }
command -v curl >/dev/null || { echo "needs curl (apt-get install curl)" >&2; exit 1; }

work=$(mktemp -d /tmp/norva-zip-bench.XXXXXX)
server_pid=
cleanup() { [[ -n "$server_pid" ]] && kill "$server_pid" 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT

mkdir -p "$work/folder/photos" "$work/received" "$work/config"
for ((i = 0; i < count; i++)); do
  head -c $((kib * 1024)) /dev/urandom > "$work/folder/photos/IMG_$i.jpg"
done
bytes=$((count * kib * 1024))
head -c "$bytes" /dev/urandom > "$work/single.bin"
cat "$work"/folder/photos/* "$work/single.bin" > /dev/null # warm the page cache alike

"$server" --host 127.0.0.1 --port 0 --received "$work/received" --config "$work/config" > "$work/server.log" &
server_pid=$!
for _ in $(seq 50); do grep -q '^listening' "$work/server.log" 2>/dev/null && break; sleep 0.1; done
port=$(sed -n 's/^listening on .*:\([0-9]*\)$/\1/p' "$work/server.log")
base="http://127.0.0.1:$port"

# The folder as one drop (with a second folder level so it forms a group), the single file as another.
mkdir -p "$work/folder/notes" && echo "the trip" > "$work/folder/notes/readme.txt"
paths=$(cd "$work/folder" && find "$PWD" -type f | python3 -c 'import json,sys; print(json.dumps({"file_paths": sys.stdin.read().split()}))')
curl -s -o /dev/null -H 'Content-Type: application/json' --data "$paths" "$base/upload_files"
curl -s -o /dev/null -H 'Content-Type: application/json' --data "{\"file_paths\":[\"$work/single.bin\"]}" "$base/upload_files"
curl -s "$base/api/files?groups=1" > "$work/listing.json"
group=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["groups"][0]["id"])' "$work/listing.json")
single=$(python3 -c 'import json,sys; print([f["id"] for f in json.load(open(sys.argv[1]))["files"] if f["name"]=="single.bin"][0])' "$work/listing.json")

cpu() { awk '{print $14 + $15}' "/proc/$server_pid/stat"; }
ticks=$(getconf CLK_TCK)
measure() { # label url
  local before after seconds size
  before=$(cpu)
  read -r seconds size < <(curl -s -o /dev/null -w '%{time_total} %{size_download}\n' "$2")
  after=$(cpu)
  awk -v l="$1" -v s="$seconds" -v n="$size" -v c=$((after - before)) -v t="$ticks" 'BEGIN {
    printf "%-22s %6.0f MiB/s  (%d bytes in %.2f s), server CPU %.2f s per GiB\n", l, n / s / 1048576, n, s, c / t / (n / 1073741824) }'
  echo "$seconds"
}
echo "folder: $count files of $kib KiB; single file: $bytes bytes"
for round in 1 2 3; do
  zip_s=$(measure "ZIP of the folder" "$base/api/folders/$group.zip" | tee /dev/stderr | tail -1)
  one_s=$(measure "single file" "$base/api/files/$single" | tee /dev/stderr | tail -1)
  awk -v z="$zip_s" -v o="$one_s" 'BEGIN { printf "round: ZIP rate / single-file rate = %.2f (goal >= 0.85)\n", o / z }'
done 2>&1 | grep -v '^[0-9.]*$'
echo "server peak memory (VmHWM): $(awk '/VmHWM/ {print $2, $3}' "/proc/$server_pid/status")"
