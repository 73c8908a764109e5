#!/usr/bin/env bash
# One new large random file (8 GiB unless SIZE_GIB says otherwise), read
# from the page cache, backed up into a fresh repository: on the work
# folder's disk and on tmpfs, each beside what the same volume takes to copy
# the file in with dd (buffered, then flushed), the ceiling of the write path.
# Prints GB/s for each, the whole-content SHA-256 rate of one core (the
# serial bound of the pipeline) and the core count. Needs twice the file's
# size in memory for the tmpfs run (skipped otherwise). Run by hand:
#   bash bench/large_file.sh [WORKDIR]
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-$(mktemp -d /tmp/stowbox-large-XXXXXX)}
cli=${STOWBOX_CLI:-$here/build/release/cli/stowbox-cli}
gib=${SIZE_GIB:-8}
[ -x "$cli" ] || { echo "build the release first (make run)"; exit 1; }
mkdir -p "$work/src"
file=$work/src/big.bin
bytes=$((gib << 30))
if [ ! -f "$file" ] || [ "$(stat -c %s "$file")" -ne "$bytes" ]; then
  echo "writing $gib GiB of random bytes to $file ..."
  openssl enc -aes-128-ctr -nosalt -K 0123456789abcdef0123456789abcdef -iv 0 -in /dev/zero 2>/dev/null |
    head -c "$bytes" > "$file" || true
fi

seconds() { /usr/bin/time -f %e -o "$work/time.out" "$@" > /dev/null 2>&1; cat "$work/time.out"; }
rate() { awk -v b="$bytes" -v s="$1" 'BEGIN { printf "%.2f GB/s", b / s / 1e9 }'; }

# dd: buffered copy into the volume, flushed at the end; then the backup.
run_on() {  # label folder
  local label=$1 dir=$2
  rm -rf "$dir/dd.out" "$dir/repo" "$dir/home"; sync; sleep 2
  cat "$file" > /dev/null
  local dd_s; dd_s=$(seconds dd if="$file" of="$dir/dd.out" bs=4M conv=fsync)
  rm -f "$dir/dd.out"; sync; sleep 2
  "$cli" --home "$dir/home" init "$dir/repo" > /dev/null
  cat "$file" > /dev/null
  local backup_s; backup_s=$(seconds "$cli" --home "$dir/home" backup "$work/src")
  rm -rf "$dir/repo" "$dir/home"
  printf '%-8s backup %6.2f s  %s   | dd into the same volume %6.2f s  %s\n' \
    "$label" "$backup_s" "$(rate "$backup_s")" "$dd_s" "$(rate "$dd_s")"
}

echo "$gib GiB new random file, $(nproc) cores, $(uname -r), $("$cli" version)"
sha_rate=$(openssl speed -evp sha256 -bytes 16384 -seconds 2 2>/dev/null |
  awk '/^sha256/ { v = $NF; sub(/k$/, "", v); printf "%.2f GB/s", v * 1000 / 1e9 }')
echo "one core's SHA-256 (the serial bound of the whole-content digest): $sha_rate"
run_on disk "$work"
avail_kib=$(awk '/MemAvailable/ { print $2 }' /proc/meminfo)
if [ -d /dev/shm ] && [ "$avail_kib" -gt $(( (2 * bytes + (1 << 30)) / 1024 )) ]; then
  shm=$(mktemp -d /dev/shm/stowbox-large-XXXXXX)
  trap 'rm -rf "$shm"' EXIT
  run_on tmpfs "$shm"
else
  echo "tmpfs: skipped (not enough memory for the file twice)"
fi
