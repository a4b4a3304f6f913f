#!/bin/sh
# Runs a command inside a network namespace of its own, where a veth pair gives this machine the addresses
# 10.77.0.1 (the PC) and 10.77.0.2 (a phone). They exist only inside the namespace: nothing leaves it (a
# test may add more addresses on the phone's side, norva-phone, for other devices). The command also gets a
# mount namespace of its own, so a test can mount a small file system for itself.
set -e
exec unshare --net --mount sh -c '
set -e
ip link set lo up
# Links made here skip duplicate address detection (nothing else is on them): their IPv6 addresses are
# there as soon as they are up.
echo 0 > /proc/sys/net/ipv6/conf/default/accept_dad 2>/dev/null || true
ip link add norva-pc type veth peer name norva-phone
ip addr add 10.77.0.1/24 dev norva-pc
ip addr add 10.77.0.2/24 dev norva-phone
ip link set norva-pc up
ip link set norva-phone up
# Each link gets its IPv6 link-local address a moment after it is up. A browser that sees addresses appear
# mid-test drops its requests ("network changed"): wait until both links have theirs for good (at most 5 s).
i=0
while [ $i -lt 50 ]; do
  settled=1
  for link in norva-pc norva-phone; do
    [ -n "$(ip -6 addr show dev $link scope link -tentative 2>/dev/null)" ] || settled=0
  done
  [ $settled = 1 ] && break
  sleep 0.1
  i=$((i + 1))
done
exec "$@"' sh "$@"
