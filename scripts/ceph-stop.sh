#!/usr/bin/env bash
# Stops the cluster scripts/ceph-start.sh started under DIR and removes DIR.
# Only the processes whose pid files lie under DIR are signalled.
set -uo pipefail
dir=${1:?usage: ceph-stop.sh DIR}
[ -d "$dir" ] || exit 0
pids=()
for f in "$dir"/run/*.pid; do
  [ -e "$f" ] || continue
  pid=$(cat "$f")
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && pids+=("$pid")
done
for _ in $(seq 1 50); do
  alive=0
  for pid in "${pids[@]}"; do kill -0 "$pid" 2>/dev/null && alive=1; done
  [ $alive -eq 0 ] && break
  sleep 0.1
done
for pid in "${pids[@]}"; do kill -9 "$pid" 2>/dev/null; done
rm -rf "$dir"
