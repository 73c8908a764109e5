#!/bin/bash
# Five installations of one organisation on a LAN of network namespaces, to
# watch by hand: each runs `stowbox-cli run` with its own home and
# repository; host 1 backs up a folder and replicates it; at the end each
# host's `peers` table is printed and everything is removed again.
#
#   sudo tests/lan/five-hosts.sh [BUILD_DIR]      (default: build/test)
#
# Nothing is added to the machine's own namespace: the hosts (192.168.78.11
# to .15/24) hang on a bridge inside a namespace of its own, so no datagram
# leaves the machine. STOWBOX_LAN_SWEEP_SECONDS=5 makes them find each other
# within seconds instead of a minute.
set -euo pipefail

build=${1:-build/test}
cli=$(realpath "$build/cli/stowbox-cli")
[ "$(id -u)" = 0 ] || { echo "needs root (ip netns)" >&2; exit 1; }
[ -x "$cli" ] || { echo "no $cli: build first" >&2; exit 1; }

prefix=sbhand$$
work=$(mktemp -d /tmp/stowbox-five-hosts.XXXXXX)
hosts=(1 2 3 4 5)
pids=()

cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    for h in "${hosts[@]}"; do ip netns delete "$prefix-h$h" 2>/dev/null || true; done
    ip netns delete "$prefix-sw" 2>/dev/null || true
    echo "logs and homes kept in $work"
}
trap cleanup EXIT

ip netns add "$prefix-sw"
ip -n "$prefix-sw" link add name br0 type bridge
ip -n "$prefix-sw" link set br0 up
for h in "${hosts[@]}"; do
    ns=$prefix-h$h
    ip netns add "$ns"
    ip -n "$ns" link set lo up
    ip -n "$ns" link add name eth0 type veth peer name "p$h" netns "$prefix-sw"
    ip -n "$prefix-sw" link set "p$h" master br0
    ip -n "$prefix-sw" link set "p$h" up
    ip -n "$ns" addr add "192.168.78.1$h/24" dev eth0
    ip -n "$ns" link set eth0 up
done

on() {  # on HOST stowbox-cli words...
    local h=$1; shift
    ip netns exec "$prefix-h$h" "$cli" --home "$work/host$h" "$@"
}

for h in "${hosts[@]}"; do mkdir -m 700 -p "$work/host$h"; done
on 1 identity export "$work/org" >/dev/null
for h in 2 3 4 5; do on "$h" identity join "$work/org" --machine "$((100 + h))" >/dev/null; done
for h in "${hosts[@]}"; do
    on "$h" init "$work/host$h/repo" >/dev/null
    STOWBOX_LAN_SWEEP_SECONDS=5 ip netns exec "$prefix-h$h" \
        "$cli" --home "$work/host$h" run >"$work/host$h/service.log" 2>&1 &
    pids+=($!)
done

echo "waiting for the hosts to hear each other ..."
for _ in $(seq 60); do
    heard=0
    for h in "${hosts[@]}"; do
        peers=$work/host$h/lan_peers.txt  # written once the host has heard someone
        [ -f "$peers" ] && [ "$(wc -l <"$peers")" -ge 4 ] && heard=$((heard + 1))
    done
    [ "$heard" = 5 ] && break
    sleep 1
done

mkdir -p "$work/data"
head -c 3000000 /dev/urandom >"$work/data/random.bin"
echo "some text" >"$work/data/note.txt"
on 1 backup "$work/data"
on 1 replicate

for h in "${hosts[@]}"; do
    echo
    echo "=== host $h ($(on "$h" identity | sed -n 's/^machine: *//p'))"
    on "$h" peers
done
