#!/usr/bin/env bash
# Compares stowbox-cli with restic and borg on one deterministic dataset, in
# one run, on the same disk: first backup, unchanged backup, backup after a
# change, full restore. Prints wall seconds, CPU seconds (user + sys), peak
# resident memory and repository size for each tool and step, and the ratio of
# Stowbox to each peer. Run by hand:  bash bench/compare.sh [WORKDIR]
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-$(mktemp -d /tmp/stowbox-compare-XXXXXX)}
cli=${STOWBOX_CLI:-$here/build/release/cli/stowbox-cli}
mkdir -p "$work"

need=()
for p in restic borgbackup time; do dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || need+=("$p"); done
if [ ${#need[@]} -gt 0 ]; then
  sudo=""; [ "$(id -u)" -ne 0 ] && sudo=sudo
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${need[@]}" >/dev/null
fi
[ -x "$cli" ] || { echo "build the release first (make run)"; exit 1; }

# ---- the dataset ---------------------------------------------------------------------------
# Deterministic bytes: AES-CTR of zeros under a fixed key; text: their base64.
# (The reader stops early, so the writer's broken pipe is expected.)
stream() { openssl enc -aes-128-ctr -nosalt -K "$(printf '%032s' "$1" | tr ' ' 0)" -iv 0 -in /dev/zero 2>/dev/null || true; }
data=$work/data
if [ ! -f "$work/.dataset-done" ]; then
  rm -rf "$data"; mkdir -p "$data"/small "$data"/medium "$data"/large
  echo "generating the dataset in $data ..."
  # 4000 small files of 1-32 KiB, half of them text.
  stream 01 | head -c $((4000 * 33 * 1024)) > "$work/small.bin"
  for i in $(seq 0 3999); do
    size=$(( (i * 7919 % 32 + 1) * 1024 ))
    d="$data/small/d$((i / 200))"; mkdir -p "$d"
    if (( i % 2 )); then
      dd if="$work/small.bin" of="$d/f$i.bin" bs=1024 skip=$((i * 33)) count=$((size / 1024)) status=none
    else
      dd if="$work/small.bin" bs=1024 skip=$((i * 33)) count=$((size / 1024)) status=none | base64 > "$d/f$i.txt"
    fi
  done
  rm "$work/small.bin"
  # 300 medium files of 1-4 MiB.
  for i in $(seq 0 299); do
    stream "$(printf '%x' $((i + 100)))" | head -c $(( (i % 4 + 1) * 1024 * 1024 )) > "$data/medium/m$i.bin"
  done
  # 4 large files of 256 MiB: two random, one text, one half zeros.
  stream aa | head -c $((256 << 20)) > "$data/large/random1.bin"
  stream bb | head -c $((256 << 20)) > "$data/large/random2.bin"
  stream cc | head -c $((192 << 20)) | base64 -w 0 | head -c $((256 << 20)) > "$data/large/text.txt"
  { stream dd | head -c $((128 << 20)); head -c $((128 << 20)) /dev/zero; } > "$data/large/mixed.bin"
  touch "$work/.dataset-done"
fi
dataset_bytes=$(du -sb "$data" | cut -f1)

change_dataset() {
  # 5% of the small files rewritten, and 16 MiB appended to a large file.
  for i in $(seq 0 20 3999); do
    f=$(ls "$data/small/d$((i / 200))/f$i".* | head -n1)
    stream "$(printf '%x' $((i + 5000)))" | head -c 2048 >> "$f"
  done
  stream ee | head -c $((16 << 20)) >> "$data/large/random1.bin"
}

# ---- measuring -----------------------------------------------------------------------------
results=$work/results.tsv
: > "$results"
measure() {  # tool step command...
  local tool=$1 step=$2; shift 2
  sync
  /usr/bin/time -f '%e %U %S %M' -o "$work/time.out" "$@" > "$work/$tool-$step.log" 2>&1 || {
    echo "$tool $step failed, see $work/$tool-$step.log"; exit 1; }
  read -r wall user sys rss < "$work/time.out"
  local size; size=$(du -sb "$work/repo-$tool" | cut -f1)
  printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$tool" "$step" "$wall" "$(awk -v a="$user" -v b="$sys" 'BEGIN { print a + b }')" "$rss" "$size" >> "$results"
}

export RESTIC_PASSWORD=compare BORG_PASSPHRASE=compare BORG_UNKNOWN_UNENCRYPTED_REPO_ACCESS_IS_OK=yes
home=$work/stowbox-home
rm -rf "$work"/repo-* "$work"/restore-* "$home"
"$cli" --home "$home" init "$work/repo-stowbox" > /dev/null
restic init -r "$work/repo-restic" > /dev/null
borg init -e repokey "$work/repo-borg" > /dev/null

cp -a "$data" "$work/data-original"
trap 'rm -rf "$work/data"; mv "$work/data-original" "$work/data"' EXIT

for step in first unchanged; do
  measure stowbox "$step" "$cli" --home "$home" backup "$data"
  measure restic "$step" restic -r "$work/repo-restic" backup "$data"
  measure borg "$step" borg create "$work/repo-borg::$step" "$data"
done
change_dataset
measure stowbox changed "$cli" --home "$home" backup "$data"
measure restic changed restic -r "$work/repo-restic" backup "$data"
measure borg changed borg create "$work/repo-borg::changed" "$data"
for tool in stowbox restic borg; do mkdir -p "$work/restore-$tool"; done
measure stowbox restore "$cli" --home "$home" restore "$data" --to "$work/restore-stowbox"
measure restic restore restic -r "$work/repo-restic" restore latest --target "$work/restore-restic"
( cd "$work/restore-borg" && measure borg restore borg extract "$work/repo-borg::changed" )

# ---- the table -----------------------------------------------------------------------------
echo
echo "dataset: $((dataset_bytes >> 20)) MiB in $(find "$data" -type f | wc -l) files; $(nproc) cores; $(uname -r)"
echo "versions: $("$cli" version); $(restic version | head -n1); $(borg --version)"
awk -F'\t' '
  { wall[$1,$2]=$3; cpu[$1,$2]=$4; rss[$1,$2]=$5; size[$1,$2]=$6; steps[$2]=1 }
  END {
    printf "\n%-10s %-8s %9s %9s %10s %10s\n", "step", "tool", "wall s", "cpu s", "peak MiB", "repo MiB"
    n = split("first unchanged changed restore", order, " ")
    for (i = 1; i <= n; i++) {
      s = order[i]
      split("stowbox restic borg", tools, " ")
      for (t = 1; t <= 3; t++) {
        k = tools[t]
        printf "%-10s %-8s %9.2f %9.2f %10.1f %10.1f\n", s, k, wall[k,s], cpu[k,s], rss[k,s] / 1024, size[k,s] / 1048576
      }
      printf "%-10s stowbox/restic: wall %.2f cpu %.2f rss %.2f | stowbox/borg: wall %.2f cpu %.2f rss %.2f\n", "",
        wall["stowbox",s] / wall["restic",s], cpu["stowbox",s] / cpu["restic",s], rss["stowbox",s] / rss["restic",s],
        wall["stowbox",s] / wall["borg",s], cpu["stowbox",s] / cpu["borg",s], rss["stowbox",s] / rss["borg",s]
    }
  }' "$results"
cmp_out=$(diff -rq "$data" "$work/restore-stowbox/$(basename "$data")" 2>&1 | head -n 3 || true)
[ -z "$cmp_out" ] && echo "stowbox restore: identical to the data" || echo "stowbox restore differs: $cmp_out"
