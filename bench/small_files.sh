#!/usr/bin/env bash
# First backup and restore of many small files, and of a mixed set, side by
# side with restic and borg in one run: warm cache and cold cache (the page
# cache dropped before each step, which needs root), each under every CPU
# list given (taskset), with eight workers and with one.
#
#   bash bench/small_files.sh [WORKDIR]
#
# STOWBOX_CLI       the stowbox-cli to measure (default: build/release)
# STOWBOX_BASE_CLI  an older build measured alternately with it (optional)
# CPU_LISTS         CPU lists for taskset, space-separated (default "0-N 0,1")
# ROUNDS            how many times every step runs (default 1)
# SETS              which datasets: "small mixed" (default)
# CACHES            "warm cold" (default; cold only as root)
# PEERS             "restic borg" (default)
# GENERATE_ONLY     set: make the datasets and stop
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-/tmp/stowbox-small-files}
cli=${STOWBOX_CLI:-$here/build/release/cli/stowbox-cli}
base_cli=${STOWBOX_BASE_CLI:-}
cores=$(nproc)
cpu_lists=${CPU_LISTS:-"0-$((cores - 1)) 0,1"}
rounds=${ROUNDS:-1}
sets=${SETS:-"small mixed"}
caches=${CACHES:-"warm cold"}
peers=${PEERS:-"restic borg"}
mkdir -p "$work"

need=()
for p in restic borgbackup time python3; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
  sudo=""; [ "$(id -u)" -ne 0 ] && sudo=sudo
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${need[@]}" >/dev/null
fi
if [[ " $caches " == *" cold "* ]] && [ "$(id -u)" -ne 0 ]; then
  echo "the cold cache needs root (drop_caches); measuring warm only"
  caches=warm
fi

# ---- the datasets --------------------------------------------------------------------------
# Deterministic bytes from a seeded generator; a third of the small files
# and some medium ones are text (base64 of such bytes).
make_sets() {
  python3 - "$work" <<'EOF'
import base64, os, random, sys
work = sys.argv[1]

def write(path, rng, size, text):
    with open(path, "wb") as f:
        for at in range(0, size, 1 << 20):
            n = min(1 << 20, size - at)
            if text:
                f.write(base64.b64encode(rng.randbytes(n * 3 // 4 + 3))[:n])
            else:
                f.write(rng.randbytes(n))

def small_set(root):
    # 200 000 files of 0.3-4 KB, 500 per folder, 400 folders in 20 groups.
    rng = random.Random(29)
    for i in range(200_000):
        d = os.path.join(root, "g%02d" % (i // 10_000), "d%03d" % (i // 500))
        if i % 500 == 0:
            os.makedirs(d, exist_ok=True)
        write(os.path.join(d, "f%06d" % i), rng, rng.randint(300, 4096), i % 3 == 0)

def mixed_set(root):
    # About 2.1 GB in about 3 200 files: 4 large, 300 medium, 2 900 small.
    rng = random.Random(30)
    os.makedirs(os.path.join(root, "large"))
    for i, size in enumerate([480, 256, 256, 128]):
        write(os.path.join(root, "large", "l%d.bin" % i), rng, size << 20, i == 3)
    os.makedirs(os.path.join(root, "medium"))
    for i in range(300):
        write(os.path.join(root, "medium", "m%03d" % i), rng, rng.randint(1 << 20, 4 << 20), i % 5 == 0)
    for i in range(2900):
        d = os.path.join(root, "small", "d%02d" % (i // 100))
        if i % 100 == 0:
            os.makedirs(d)
        write(os.path.join(d, "s%04d" % i), rng, rng.randint(512, 96 << 10), i % 2 == 0)

for name, make in (("small", small_set), ("mixed", mixed_set)):
    root = os.path.join(work, "set-" + name)
    done = os.path.join(work, ".set-%s-done" % name)
    if os.path.exists(done):
        continue
    print("generating", root, flush=True)
    os.system("rm -rf '%s'" % root)
    os.makedirs(root)
    make(root)
    open(done, "w").close()
EOF
}
make_sets
[ -n "${GENERATE_ONLY:-}" ] && exit 0
[ -x "$cli" ] || { echo "build the release first: $cli"; exit 1; }

# ---- measuring -----------------------------------------------------------------------------
export RESTIC_PASSWORD=bench BORG_PASSPHRASE=bench BORG_UNKNOWN_UNENCRYPTED_REPO_ACCESS_IS_OK=yes
export BORG_RELOCATED_REPO_ACCESS_IS_OK=yes
results=$work/results.tsv
: > "$results"

settle() {  # cache
  sync
  if [ "$1" = cold ]; then echo 3 > /proc/sys/vm/drop_caches; fi
}

# Runs one step and appends: set cache cpus tool step wall user sys.
measure() {  # set cache cpus tool step command...
  local set=$1 cache=$2 cpus=$3 tool=$4 step=$5; shift 5
  settle "$cache"
  /usr/bin/time -f '%e %U %S' -o "$work/time.out" taskset -c "$cpus" "$@" \
    > "$work/step.log" 2>&1 || {
    echo "$tool $step failed:"; tail -n 5 "$work/step.log"; exit 1; }
  read -r wall user sys < "$work/time.out"
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$set" "$cache" "$cpus" "$tool" "$step" \
    "$wall" "$user" "$sys" >> "$results"
  printf '  %-6s %-5s %-6s %-14s %-8s wall %6.2f  user %6.2f  sys %6.2f\n' "$set" "$cache" \
    "$cpus" "$tool" "$step" "$wall" "$user" "$sys"
}

# A stowbox build: first backup with every core of the list, then with one
# worker, then a restore of the first (checked against the source once).
run_stowbox() {  # name cli set cache cpus
  local name=$1 bin=$2 set=$3 cache=$4 cpus=$5 data=$work/set-$3
  for threads in all 1; do
    local home=$work/home-$name repo=$work/repo-$name
    rm -rf "$home" "$repo"
    "$bin" --home "$home" init "$repo" > /dev/null
    local args=()
    local tag=$name
    if [ "$threads" = 1 ]; then args=(--threads 1); tag=$name-1; fi
    measure "$set" "$cache" "$cpus" "$tag" first "$bin" --home "$home" "${args[@]}" backup "$data"
    if [ "$threads" = all ]; then
      rm -rf "$work/restore-$name"; mkdir -p "$work/restore-$name"
      measure "$set" "$cache" "$cpus" "$name" restore "$bin" --home "$home" restore "$data" \
        --to "$work/restore-$name"
      if [ ! -f "$work/.checked-$name-$set" ]; then
        if diff -rq "$data" "$work/restore-$name/$(basename "$data")" > /dev/null; then
          echo "  $name restore of $set: identical to the source"
        else
          echo "  $name restore of $set DIFFERS from the source"; exit 1
        fi
        touch "$work/.checked-$name-$set"
      fi
      rm -rf "$work/restore-$name"
    fi
  done
  rm -rf "$work/home-$name" "$work/repo-$name"
}

run_restic() {  # set cache cpus
  local set=$1 cache=$2 cpus=$3 data=$work/set-$1 repo=$work/repo-restic
  rm -rf "$repo"; restic init -r "$repo" > /dev/null
  measure "$set" "$cache" "$cpus" restic first restic -r "$repo" backup "$data"
  rm -rf "$work/restore-restic"; mkdir -p "$work/restore-restic"
  measure "$set" "$cache" "$cpus" restic restore restic -r "$repo" restore latest \
    --target "$work/restore-restic"
  rm -rf "$repo" "$work/restore-restic"
}

run_borg() {  # set cache cpus
  local set=$1 cache=$2 cpus=$3 data=$work/set-$1 repo=$work/repo-borg
  rm -rf "$repo"; borg init -e repokey "$repo" > /dev/null 2>&1
  measure "$set" "$cache" "$cpus" borg first borg create "$repo::first" "$data"
  rm -rf "$work/restore-borg"; mkdir -p "$work/restore-borg"
  (cd "$work/restore-borg" && measure "$set" "$cache" "$cpus" borg restore \
    borg extract "$repo::first")
  rm -rf "$repo" "$work/restore-borg"
}

echo "cores: $cores; CPU lists: $cpu_lists; load: $(cut -d' ' -f1-3 /proc/loadavg); $(uname -r)"
echo "versions: $("$cli" version 2>/dev/null || echo stowbox); $(restic version | head -n1); $(borg --version)"
for round in $(seq 1 "$rounds"); do
  for cpus in $cpu_lists; do
    for set in $sets; do
      for cache in $caches; do
        echo "round $round, $set set, $cache cache, cpus $cpus (load $(cut -d' ' -f1 /proc/loadavg))"
        # The older build first and the new one after it, then the peers.
        [ -n "$base_cli" ] && run_stowbox base "$base_cli" "$set" "$cache" "$cpus"
        run_stowbox stowbox "$cli" "$set" "$cache" "$cpus"
        [[ " $peers " == *" restic "* ]] && run_restic "$set" "$cache" "$cpus"
        [[ " $peers " == *" borg "* ]] && run_borg "$set" "$cache" "$cpus"
      done
    done
  done
done

# ---- the table: medians over the rounds ------------------------------------------------------
echo
awk -F'\t' '
  function median(key,   n, i, j, t, a) {
    n = split(vals[key], a, " ")
    for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j-1] + 0 > a[j] + 0; j--) { t = a[j]; a[j] = a[j-1]; a[j-1] = t }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
  }
  {
    k = $1 SUBSEP $2 SUBSEP $3 SUBSEP $4 SUBSEP $5
    vals[k] = vals[k] " " $6; cpu[k] = cpu[k] " " ($7 + $8)
    if (!(k in seen)) { seen[k] = 1; order[++n] = k }
  }
  END {
    printf "%-6s %-5s %-6s %-14s %-8s %8s %8s %8s\n", "set", "cache", "cpus", "tool", "step", "wall s", "cpu s", "/restic"
    for (i = 1; i <= n; i++) {
      split(order[i], f, SUBSEP)
      w = median(order[i]); vals["c"] = cpu[order[i]]; c = median("c")
      r = f[1] SUBSEP f[2] SUBSEP f[3] SUBSEP "restic" SUBSEP f[5]
      ratio = (r in seen) ? sprintf("%.2f", w / median(r)) : "-"
      printf "%-6s %-5s %-6s %-14s %-8s %8.2f %8.2f %8s\n", f[1], f[2], f[3], f[4], f[5], w, c, ratio
    }
  }' "$results"
