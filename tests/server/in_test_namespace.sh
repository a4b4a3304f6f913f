#!/bin/sh
# Runs a command inside a network namespace of its own, where a veth pair gives this machine the addresses
# 10.77.0.1 and fd77::1 (the PC) and 10.77.0.2 and fd77::2 (a phone), plus 10.77.0.3-10.77.0.10 and fd77::3
# for other devices on the same network. They exist only inside the namespace: nothing leaves it. The
# command also gets a mount namespace of its own, so a test can mount a small file system for itself.
set -e
exec unshare --net --mount sh -c '
set -e
ip link set lo up
ip link add norva-pc type veth peer name norva-phone
ip addr add 10.77.0.1/24 dev norva-pc
ip addr add 10.77.0.2/24 dev norva-phone
for n in 3 4 5 6 7 8 9 10; do ip addr add 10.77.0.$n/24 dev norva-phone; done
ip link set norva-pc up
ip link set norva-phone up
ip -6 addr add fd77::1/64 dev norva-pc nodad
ip -6 addr add fd77::2/64 dev norva-phone nodad
ip -6 addr add fd77::3/64 dev norva-phone nodad
exec "$@"' sh "$@"
