#!/usr/bin/env bash
# Soak run of the companion server: 3-4 phones upload (some cut off and resumed, some with a wrong SHA-256),
# download (whole, ranges, folder ZIPs, some given up half way) and share texts, while the PC's link listens
# and server.exe is SIGKILLed and started again every 15-30 s. A last 45 s run without kills; then the
# received folder, the downloads, what the PC was told, and the server's descriptors and memory against a
# fresh start are checked. Prints figures and one PASS/FAIL line per check; exits 1 when a check fails
# (2 when the script itself broke, 77 when no private network namespace can be made).
#
#   bench/soak.sh [--minutes N] [--phones N] [--seed S] [BUILD_DIR]     (defaults: 10, 4, 1, ./build)
#
# NORVA_SOAK_MINUTES also sets the duration; NORVA_SOAK_KEEP=1 keeps the work folder (journal, server logs,
# received files) for a look afterwards. Everything happens in a network namespace of its own: the PC is
# 10.77.0.1, the phones 10.77.0.2 and up on the other end of a veth pair, and nothing leaves the namespace.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
python=/usr/bin/python3 # the system's, whatever python is first on PATH

minutes="${NORVA_SOAK_MINUTES:-10}"
phones=4
seed=1
build=""
args=("$@")
while (($#)); do
  case "$1" in
    --minutes) minutes="$2"; shift 2 ;;
    --minutes=*) minutes="${1#*=}"; shift ;;
    --phones) phones="$2"; shift 2 ;;
    --seed) seed="$2"; shift 2 ;;
    -h|--help) sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "soak: unknown option $1" >&2; exit 2 ;;
    *) build="$1"; shift ;;
  esac
done
build="${build:-$root/build}"
[[ "$minutes" =~ ^[0-9]+([.][0-9]+)?$ ]] || { echo "soak: --minutes wants a number, not '$minutes'" >&2; exit 2; }
[[ "$phones" =~ ^[1-9]$ ]] || { echo "soak: --phones wants 1 to 9" >&2; exit 2; }

# Into a network namespace (and a mount namespace) of its own, once: the phones need addresses that are
# not loopback, and nothing may reach another machine.
if [[ -z "${NORVA_SOAK_NAMESPACE:-}" ]]; then
  through=(unshare --net --mount)
  if ! "${through[@]}" true 2>/dev/null; then
    # Not root: a user namespace may still give one.
    through=(unshare --user --map-root-user --net --mount)
    if ! "${through[@]}" true 2>/dev/null; then
      echo "soak: SKIPPED: this machine allows no private network namespace (unshare --net --mount failed," \
           "also with --user --map-root-user); run it as root or allow unprivileged user namespaces" >&2
      exit 77
    fi
  fi
  NORVA_SOAK_NAMESPACE=1 exec "${through[@]}" bash "$0" "${args[@]}"
fi

ip link set lo up
ip link add norva-pc type veth peer name norva-phone
ip addr add 10.77.0.1/24 dev norva-pc
phone_addresses=()
for ((i = 0; i < phones; i++)); do
  phone_addresses+=("10.77.0.$((i + 2))")
  ip addr add "10.77.0.$((i + 2))/24" dev norva-phone
done
ip link set norva-pc up
ip link set norva-phone up

work=$(mktemp -d "${TMPDIR:-/tmp}/norva-soak.XXXXXX")
copy="$work/soak-server.exe"
soak_pid=
cleanup() {
  local status=$?
  # The soak stops its servers itself; if it was killed, its last server (named by pid and checked to be
  # our copy of server.exe) goes here, then the soak.
  if [[ -n "$soak_pid" ]] && kill -0 "$soak_pid" 2>/dev/null; then
    kill "$soak_pid" 2>/dev/null || true
    wait "$soak_pid" 2>/dev/null || true
  fi
  if [[ -f "$work/server.pid" ]]; then
    local pid
    pid=$(cat "$work/server.pid")
    if [[ "$(readlink "/proc/$pid/exe" 2>/dev/null)" == "$copy" ]]; then
      kill -KILL "$pid" 2>/dev/null || true
    fi
  fi
  if [[ "${NORVA_SOAK_KEEP:-}" == 1 ]]; then
    echo "soak: work folder kept: $work"
  else
    rm -rf "$work"
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A copy of server.exe, taken once it is whole: the build may be relinking it right now. Its own name keeps
# it clear of the desktop client's tests, which SIGKILL every program called server.exe when they stop one.
server="$build/bin/server.exe"
for attempt in $(seq 30); do
  if [[ -x "$server" ]]; then
    size=$(stat -c %s "$server")
    sleep 2
    if [[ -x "$server" && "$(stat -c %s "$server")" == "$size" ]] && cp "$server" "$copy" &&
       "$copy" --help >/dev/null 2>&1; then
      break
    fi
  fi
  rm -f "$copy"
  echo "soak: waiting for $server (missing or being linked), attempt $attempt of 30" >&2
  sleep 10
done
[[ -x "$copy" ]] || { echo "soak: no usable $server" >&2; exit 2; }

echo "soak: $minutes min, $phones phones (${phone_addresses[*]}), work $work"
echo "soak: $server of $(date -r "$server" '+%F %T'), sha256 $(sha256sum "$copy" | cut -c1-16)"
"$python" "$here/soak.py" --server "$copy" --work "$work" --minutes "$minutes" --seed "$seed" \
  --pc-address 10.77.0.1 --phone-addresses "${phone_addresses[@]}" &
soak_pid=$!
set +e
wait "$soak_pid"
status=$?
set -e
soak_pid=
exit "$status"
