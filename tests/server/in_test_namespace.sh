#!/bin/sh
# Runs a command inside a network namespace of its own, where a veth pair gives this machine the addresses
# 10.77.0.1 (the PC) and 10.77.0.2 (a phone). They exist only inside the namespace: nothing leaves it (a
# test may add more addresses on the phone's side, norva-phone, for other devices). The command also gets a
# mount namespace of its own, so a test can mount a small file system for itself.
set -e
exec unshare --net --mount sh -c '
set -e
ip link set lo up
ip link add norva-pc type veth peer name norva-phone
ip addr add 10.77.0.1/24 dev norva-pc
ip addr add 10.77.0.2/24 dev norva-phone
ip link set norva-pc up
ip link set norva-phone up
exec "$@"' sh "$@"
