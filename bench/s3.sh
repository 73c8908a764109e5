#!/usr/bin/env bash
# Stowbox against restic on one RADOS Gateway (scripts/ceph-start.sh, started
# here): first backup, unchanged backup and full restore of bench/compare.sh's
# dataset, each tool in its own bucket. Prints wall seconds, CPU seconds and
# peak resident memory per tool and step, and Stowbox's ratio to restic.
# Run by hand:  bash bench/s3.sh [WORKDIR]   (needs about 6 GiB of memory)
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-$(mktemp -d /tmp/stowbox-s3bench-XXXXXX)}
cli=${STOWBOX_CLI:-$here/build/release/cli/stowbox-cli}
mkdir -p "$work"
work=$(cd "$work" && pwd)
[ -x "$cli" ] || { echo "build the release first (make release) or set STOWBOX_CLI"; exit 1; }
command -v restic >/dev/null || { echo "restic is missing (apt-get install restic)"; exit 1; }

# The dataset exactly as bench/compare.sh makes it (its own lines, run here).
eval "$(sed -n '/^# ---- the dataset/,/^dataset_bytes=/p' "$here/bench/compare.sh")"

cluster=$work/ceph
bash "$here/scripts/ceph-stop.sh" "$cluster"
STOWBOX_CEPH_MEMORY=$((8 << 30)) bash "$here/scripts/ceph-start.sh" "$cluster" >/dev/null
trap 'bash "$here/scripts/ceph-stop.sh" "$cluster"' EXIT
set -a; . "$cluster/env"; set +a
export RESTIC_PASSWORD=compare

results=$work/results.tsv
: > "$results"
measure() {  # tool step command...
  local tool=$1 step=$2; shift 2
  sync
  /usr/bin/time -f '%e %U %S %M' -o "$work/time.out" "$@" > "$work/$tool-$step.log" 2>&1 || {
    echo "$tool $step failed, see $work/$tool-$step.log"; exit 1; }
  read -r wall user sys rss < "$work/time.out"
  printf '%s\t%s\t%s\t%s\t%s\n' "$tool" "$step" "$wall" \
    "$(awk -v a="$user" -v b="$sys" 'BEGIN { print a + b }')" "$rss" >> "$results"
}

home=$work/stowbox-home
rm -rf "$home" "$work"/restore-*
"$cli" --home "$home" --no-lan init "s3:$STOWBOX_S3_ENDPOINT/stowbox-bench" > /dev/null
restic -r "s3:$STOWBOX_S3_ENDPOINT/restic-bench" init > /dev/null

for step in first unchanged; do
  measure stowbox "$step" "$cli" --home "$home" --no-lan backup "$data"
  measure restic "$step" restic -r "s3:$STOWBOX_S3_ENDPOINT/restic-bench" backup "$data"
done
mkdir -p "$work/restore-stowbox" "$work/restore-restic"
measure stowbox restore "$cli" --home "$home" --no-lan restore "$data" --to "$work/restore-stowbox"
measure restic restore restic -r "s3:$STOWBOX_S3_ENDPOINT/restic-bench" restore latest \
  --target "$work/restore-restic"

echo
echo "dataset: $((dataset_bytes >> 20)) MiB in $(find "$data" -type f | wc -l) files; $(nproc) cores"
echo "versions: $("$cli" version); $(restic version | head -n1); $(radosgw --version | head -n1)"
awk -F'\t' '
  { wall[$1,$2]=$3; cpu[$1,$2]=$4; rss[$1,$2]=$5 }
  END {
    printf "\n%-10s %-8s %9s %9s %10s\n", "step", "tool", "wall s", "cpu s", "peak MiB"
    n = split("first unchanged restore", order, " ")
    for (i = 1; i <= n; i++) {
      s = order[i]
      split("stowbox restic", tools, " ")
      for (t = 1; t <= 2; t++) {
        k = tools[t]
        printf "%-10s %-8s %9.2f %9.2f %10.1f\n", s, k, wall[k,s], cpu[k,s], rss[k,s] / 1024
      }
      printf "%-10s stowbox/restic: wall %.2f cpu %.2f rss %.2f\n", "",
        wall["stowbox",s] / wall["restic",s], cpu["stowbox",s] / cpu["restic",s], rss["stowbox",s] / rss["restic",s]
    }
  }' "$results"
cmp_out=$(diff -rq "$data" "$work/restore-stowbox/$(basename "$data")" 2>&1 | head -n 3 || true)
[ -z "$cmp_out" ] && echo "stowbox restore: identical to the data" || echo "stowbox restore differs: $cmp_out"
