#!/usr/bin/env bash
# Compares stowbox-cli with restic and borg in one run, on the same disk:
# on a mixed set (a few large files, a few hundred medium, thousands of
# small) the first backup, an unchanged one, one after a change and a full
# restore; on a set of many small files the first backup and a restore.
# Every step runs on the warm cache and on the cold one (the page cache
# dropped before it, which needs root), under every CPU list given
# (taskset), ROUNDS times. Prints, beside each median, the cores and the
# cache it ran with, the load average, and Stowbox's ratio to each peer.
#
#   bash bench/compare.sh [WORKDIR]
#
# STOWBOX_CLI  the stowbox-cli to measure (default: build/release)
# SCALE        full (default: 2.1 GB mixed, 200 000 small files) or quick (a
#              few minutes in all: 1/16 of the mixed set, 20 000 small files)
# CPU_LISTS    CPU lists for taskset, space-separated (default "0-N 0,1")
# CACHES       "warm cold" (default; cold only as root)
# ROUNDS       how many times every step runs (default 3)
# SETS         "mixed small" (default)
# PEERS        "restic borg" (default)
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-$(mktemp -d /tmp/stowbox-compare-XXXXXX)}
cli=${STOWBOX_CLI:-$here/build/release/cli/stowbox-cli}
mkdir -p "$work"
work=$(cd "$work" && pwd)
cores=$(nproc)
cpu_lists=${CPU_LISTS:-"0-$((cores - 1)) 0,1"}
caches=${CACHES:-"warm cold"}
rounds=${ROUNDS:-3}
sets=${SETS:-"mixed small"}
peers=${PEERS:-"restic borg"}

need=()
for p in restic borgbackup time python3; do dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || need+=("$p"); done
if [ ${#need[@]} -gt 0 ]; then
  sudo=""; [ "$(id -u)" -ne 0 ] && sudo=sudo
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${need[@]}" >/dev/null
fi
[ -x "$cli" ] || { echo "build the release first (make run) or set STOWBOX_CLI"; exit 1; }
if [[ " $caches " == *" cold "* ]] && [ "$(id -u)" -ne 0 ]; then
  echo "the cold cache needs root (drop_caches); measuring warm only"
  caches=warm
fi

# ---- the dataset ---------------------------------------------------------------------------
# Deterministic bytes: AES-CTR of zeros under a fixed key; text: their base64.
# (The reader stops early, so the writer's broken pipe is expected.)
# SCALE=quick divides every count and size by 16 (bench/s3.sh reads this part too).
scale=${SCALE:-full}
div=1; [ "$scale" = quick ] && div=16
stream() { openssl enc -aes-128-ctr -nosalt -K "$(printf '%032s' "$1" | tr ' ' 0)" -iv 0 -in /dev/zero 2>/dev/null || true; }
data=$work/data-$scale
if [ ! -f "$work/.dataset-$scale-done" ]; then
  rm -rf "$data"; mkdir -p "$data"/small "$data"/medium "$data"/large
  echo "generating the dataset in $data ..."
  # 4000 small files of 1-32 KiB, half of them text.
  nsmall=$((4000 / div))
  stream 01 | head -c $((nsmall * 33 * 1024)) > "$work/small.bin"
  for i in $(seq 0 $((nsmall - 1))); do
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
  for i in $(seq 0 $((300 / div - 1))); do
    stream "$(printf '%x' $((i + 100)))" | head -c $(( (i % 4 + 1) * 1024 * 1024 )) > "$data/medium/m$i.bin"
  done
  # 4 large files of 256 MiB: two random, one text, one half zeros.
  large=$((256 / div))
  stream aa | head -c $((large << 20)) > "$data/large/random1.bin"
  stream bb | head -c $((large << 20)) > "$data/large/random2.bin"
  stream cc | head -c $((large * 3 / 4 << 20)) | base64 -w 0 | head -c $((large << 20)) > "$data/large/text.txt"
  { stream dd | head -c $((large / 2 << 20)); head -c $((large / 2 << 20)) /dev/zero; } > "$data/large/mixed.bin"
  touch "$work/.dataset-$scale-done"
fi
dataset_bytes=$(du -sb "$data" | cut -f1)

# Many small files of 0.3-4 KB, 500 per folder, a third of them text.
small_files=$work/small-$scale
if [ ! -f "$work/.small-$scale-done" ]; then
  echo "generating the small files in $small_files ..."
  rm -rf "$small_files"
  python3 - "$small_files" $((200000 / (div > 1 ? 10 : 1))) <<'EOF'
import base64, os, random, sys
root, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(29)
for i in range(count):
    d = os.path.join(root, "g%02d" % (i // 10_000), "d%03d" % (i // 500))
    if i % 500 == 0:
        os.makedirs(d, exist_ok=True)
    n = rng.randint(300, 4096)
    with open(os.path.join(d, "f%06d" % i), "wb") as f:
        f.write(base64.b64encode(rng.randbytes(n))[:n] if i % 3 == 0 else rng.randbytes(n))
EOF
  touch "$work/.small-$scale-done"
fi

# 5% of the small files grow by 2 KiB and 16 MiB (1 with SCALE=quick) are
# appended to a large file; the originals are kept to put back after.
changed_files() {
  for i in $(seq 0 20 $((4000 / div - 1))); do ls "$data/small/d$((i / 200))/f$i".*; done
  echo "$data/large/random1.bin"
}
change_dataset() {
  rm -rf "$work/saved"; mkdir -p "$work/saved"
  local n=0
  while read -r f; do cp -p "$f" "$work/saved/$n"; n=$((n + 1)); done < <(changed_files)
  for i in $(seq 0 20 $((4000 / div - 1))); do
    f=$(ls "$data/small/d$((i / 200))/f$i".* | head -n1)
    stream "$(printf '%x' $((i + 5000)))" | head -c 2048 >> "$f"
  done
  stream ee | head -c $((16 / div << 20)) >> "$data/large/random1.bin"
}
unchange_dataset() {
  local n=0
  while read -r f; do cp -p "$work/saved/$n" "$f"; n=$((n + 1)); done < <(changed_files)
  rm -rf "$work/saved"
}

# ---- measuring -----------------------------------------------------------------------------
export RESTIC_PASSWORD=compare BORG_PASSPHRASE=compare BORG_UNKNOWN_UNENCRYPTED_REPO_ACCESS_IS_OK=yes
export BORG_RELOCATED_REPO_ACCESS_IS_OK=yes
results=$work/results.tsv
: > "$results"
cache=warm cpus=0 set=mixed

# Runs one step and appends: set cache cpus tool step wall cpu rss repo-bytes load.
measure() {  # tool step command...
  local tool=$1 step=$2; shift 2
  sync
  [ "$cache" = cold ] && echo 3 > /proc/sys/vm/drop_caches
  local load; load=$(cut -d' ' -f1 /proc/loadavg)
  /usr/bin/time -f '%e %U %S %M' -o "$work/time.out" taskset -c "$cpus" "$@" \
    > "$work/$tool-$step.log" 2>&1 || {
    echo "$tool $step failed, see $work/$tool-$step.log"; exit 1; }
  local wall user sys rss size
  read -r wall user sys rss < "$work/time.out"
  size=$(du -sb "$work/repo-$tool" | cut -f1)
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$set" "$cache" "$cpus" "$tool" "$step" "$wall" \
    "$(awk -v a="$user" -v b="$sys" 'BEGIN { print a + b }')" "$rss" "$size" "$load" >> "$results"
  printf '  %-5s %-4s %-7s %-7s %-9s wall %7.2f  load %s\n' "$set" "$cache" "$cpus" "$tool" "$step" "$wall" "$load"
}

fresh_repos() {
  rm -rf "$work"/repo-* "$work"/restore-* "$work/stowbox-home"
  "$cli" --home "$work/stowbox-home" init "$work/repo-stowbox" > /dev/null
  [[ " $peers " == *" restic "* ]] && restic init -r "$work/repo-restic" > /dev/null
  [[ " $peers " == *" borg "* ]] && borg init -e repokey "$work/repo-borg" > /dev/null 2>&1
  return 0
}
backup_step() {  # step source
  measure stowbox "$1" "$cli" --home "$work/stowbox-home" backup "$2"
  [[ " $peers " == *" restic "* ]] && measure restic "$1" restic -r "$work/repo-restic" backup "$2"
  [[ " $peers " == *" borg "* ]] && measure borg "$1" borg create "$work/repo-borg::$1" "$2"
  return 0
}
restore_step() {  # source (its latest backup)
  local archive; archive=$(borg list --short --last 1 "$work/repo-borg" 2>/dev/null || true)
  for tool in stowbox $peers; do rm -rf "$work/restore-$tool"; mkdir -p "$work/restore-$tool"; done
  measure stowbox restore "$cli" --home "$work/stowbox-home" restore "$1" --to "$work/restore-stowbox"
  [[ " $peers " == *" restic "* ]] && measure restic restore restic -r "$work/repo-restic" restore latest --target "$work/restore-restic"
  [[ " $peers " == *" borg "* ]] && ( cd "$work/restore-borg" && measure borg restore borg extract "$work/repo-borg::$archive" )
  if [ ! -f "$work/.checked-$set-$scale" ]; then
    if diff -rq "$1" "$work/restore-stowbox/$(basename "$1")" > /dev/null; then
      echo "  stowbox restore of the $set set: identical to the source"
      touch "$work/.checked-$set-$scale"
    else
      echo "  stowbox restore of the $set set DIFFERS from the source"; exit 1
    fi
  fi
  rm -rf "$work"/restore-*
}

trap 'unchange_dataset 2>/dev/null || true' EXIT
echo "$cores cores; CPU lists: $cpu_lists; caches: $caches; rounds: $rounds; scale: $scale; $(uname -r)"
echo "mixed set: $((dataset_bytes >> 20)) MiB in $(find "$data" -type f | wc -l) files;" \
  "small set: $(($(du -sb "$small_files" | cut -f1) >> 20)) MiB in $(find "$small_files" -type f | wc -l) files"
echo "versions: $("$cli" version 2>/dev/null || echo stowbox); $(restic version | head -n1); $(borg --version)"
for round in $(seq 1 "$rounds"); do
  for cpus in $cpu_lists; do
    for cache in $caches; do
      for set in $sets; do
        echo "round $round, $set set, $cache cache, cpus $cpus"
        fresh_repos
        if [ "$set" = mixed ]; then
          backup_step first "$data"
          backup_step unchanged "$data"
          change_dataset
          backup_step changed "$data"
          restore_step "$data"
          unchange_dataset
        else
          backup_step first "$small_files"
          restore_step "$small_files"
        fi
      done
    done
  done
done
rm -rf "$work"/repo-* "$work/stowbox-home"

# ---- the table: medians over the rounds ----------------------------------------------------
echo
awk -F'\t' -v cores="$cores" '
  function median(list,   n, i, j, t, a) {
    n = split(list, a, " ")
    for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j-1] + 0 > a[j] + 0; j--) { t = a[j]; a[j] = a[j-1]; a[j-1] = t }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
  }
  function ncpus(list,   n, i, p, r, c) {
    n = split(list, p, ","); c = 0
    for (i = 1; i <= n; i++) { if (split(p[i], r, "-") == 2) c += r[2] - r[1] + 1; else c++ }
    return c
  }
  {
    k = $1 SUBSEP $2 SUBSEP $3 SUBSEP $5 SUBSEP $4
    wall[k] = wall[k] " " $6; cpu[k] = cpu[k] " " $7; rss[k] = rss[k] " " $8; repo[k] = repo[k] " " $9
    load[k] = load[k] " " $10
    g = $1 SUBSEP $2 SUBSEP $3 SUBSEP $5
    if (!(g in seen)) { seen[g] = 1; order[++n] = g }
    if (!($4 in tool_seen)) { tool_seen[$4] = 1; tools[++ntools] = $4 }
  }
  END {
    printf "%-6s %-5s %-5s %-10s %-8s %8s %8s %9s %9s %11s %9s %9s\n", "set", "cores", "cache", "step", "tool",
      "wall s", "cpu s", "peak MiB", "repo MiB", "load", "/restic", "/borg"
    for (i = 1; i <= n; i++) {
      split(order[i], f, SUBSEP)
      for (t = 1; t <= ntools; t++) {
        k = order[i] SUBSEP tools[t]
        if (!(k in wall)) continue
        w = median(wall[k]); vs_restic = "-"; vs_borg = "-"
        r = order[i] SUBSEP "restic"; b = order[i] SUBSEP "borg"
        if (tools[t] != "restic" && (r in wall)) vs_restic = sprintf("%.2f", w / median(wall[r]))
        if (tools[t] != "borg" && (b in wall)) vs_borg = sprintf("%.2f", w / median(wall[b]))
        nl = split(load[k], l, " "); lo = l[1]; hi = l[1]
        for (j = 2; j <= nl; j++) { if (l[j] + 0 < lo + 0) lo = l[j]; if (l[j] + 0 > hi + 0) hi = l[j] }
        printf "%-6s %-5d %-5s %-10s %-8s %8.2f %8.2f %9.1f %9.1f %11s %9s %9s\n", f[1], ncpus(f[3]), f[2], f[4],
          tools[t], w, median(cpu[k]), median(rss[k]) / 1024, median(repo[k]) / 1048576, lo "-" hi, vs_restic, vs_borg
      }
    }
  }' "$results"
echo "(medians of $rounds rounds; load: the 1-minute load average before each run, lowest-highest)"
