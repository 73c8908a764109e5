#!/usr/bin/env bash
# Compression against the peers, in one run on one disk:
#  1. a mixed set (a few large files, a few hundred medium ones, thousands of
#     small ones; mostly incompressible media-like data, one large log):
#     restic's and borg's first backup (they compress inline) against
#     stowbox-cli's first backup followed by its compress pass, i.e. the
#     time until the repository reaches its compressed size, and the sizes;
#  2. the text part of that set alone: the repository after compress against
#     the old encoder (STOWBOX_BASE_CLI) or level-9 LZMA per 4 MiB block;
#  3. `stowbox-cli compress` on a repository of small text files with 1, 2
#     and 8 workers, and 1 and 2 workers under `taskset -c 0,1`.
# With STOWBOX_BASE_CLI set to an older build, every stowbox step runs for it
# too, alternating with the current one. Prints the core count and the cache
# state (warm: the data is read once before each step).
#   bash bench/compress.sh [WORKDIR]     (SMALL_FILES=100000, MIXED_SCALE=1 by default)
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-$(mktemp -d /tmp/stowbox-compress-XXXXXX)}
cli=${STOWBOX_CLI:-$here/build/release/cli/stowbox-cli}
base=${STOWBOX_BASE_CLI:-}
small_files=${SMALL_FILES:-100000}
scale=${MIXED_SCALE:-1}  # divides the mixed set's file sizes and counts, for a quick run
mkdir -p "$work"

need=()
for p in restic borgbackup time; do dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || need+=("$p"); done
if [ ${#need[@]} -gt 0 ]; then
  sudo=""; [ "$(id -u)" -ne 0 ] && sudo=sudo
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${need[@]}" >/dev/null
fi
[ -x "$cli" ] || { echo "build the release first: $cli"; exit 1; }

# ---- the datasets (deterministic) ------------------------------------------------------------
if [ ! -f "$work/.dataset-done" ]; then
  echo "generating the datasets in $work ..."
  rm -rf "$work/mixed" "$work/small"
  python3 - "$work" "$small_files" "$scale" <<'EOF'
import os, random, sys
work, small_files, scale = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rnd = random.Random(29)
words = [w.encode() for w in "the of and to in is was for on that with by at from backup file "
         "error warning request user session disk network object index block pack".split()]
def text(n, seed):
    r = random.Random(seed); out = bytearray()
    while len(out) < n:
        out += b" ".join(r.choice(words) for _ in range(r.randint(4, 14))) + b"\n"
    return bytes(out[:n])
def log(n, seed):
    r = random.Random(seed); out = []; size = 0; t = 1700000000
    while size < n:
        t += r.randint(0, 3)
        line = "2026-%02d-%02d %02d:%02d:%02d host%d service[%d]: %s %s id=%08x took %d ms\n" % (
            1 + t // 2592000 % 12, 1 + t // 86400 % 28, t // 3600 % 24, t // 60 % 60, t % 60,
            r.randint(1, 4), r.randint(100, 999), r.choice(["INFO", "INFO", "WARN", "DEBUG"]),
            " ".join(w.decode() for w in r.choices(words, k=r.randint(3, 9))), r.getrandbits(32),
            r.randint(1, 5000))
        out.append(line); size += len(line)
    return "".join(out).encode()[:n]
def random_bytes(n):  # in pieces: one call of 2 GiBit and more overflows
    return b"".join(rnd.randbytes(min(1 << 24, n - k)) for k in range(0, n, 1 << 24))
def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f: f.write(data)
m = os.path.join(work, "mixed")
for i in range(3):  # media-like
    write(f"{m}/large/video{i}.mp4", random_bytes((256 << 20) // scale))
write(f"{m}/large/service.log", log((160 << 20) // scale, 1))
for i in range(300 // scale):
    size = rnd.randint(1 << 20, 4 << 20)
    if i % 5 == 0: write(f"{m}/medium/m{i}.txt", text(size, 100 + i))
    else: write(f"{m}/medium/m{i}.jpg", random_bytes(size))
for i in range(3000 // scale):
    size = rnd.randint(1024, 32 << 10)
    d = f"{m}/small/d{i // 200}"
    if i % 2 == 0: write(f"{d}/f{i}.txt", text(size, 1000 + i))
    else: write(f"{d}/f{i}.png", random_bytes(size))
s = os.path.join(work, "small")
for i in range(small_files):
    write(f"{s}/d{i // 1000}/f{i}.txt", text(rnd.randint(300, 4096), 10**6 + i))
EOF
  mkdir -p "$work/text"
  (cd "$work/mixed" && find . \( -name '*.txt' -o -name '*.log' \) -exec cp --parents -t "$work/text" {} +)
  touch "$work/.dataset-done"
fi

warm() { find "$1" -type f -print0 | xargs -0 cat > /dev/null; }
results=$work/results.tsv
: > "$results"
export RESTIC_PASSWORD=compare BORG_PASSPHRASE=compare BORG_UNKNOWN_UNENCRYPTED_REPO_ACCESS_IS_OK=yes

run() {  # label step command...: wall and CPU seconds into the results
  local label=$1 step=$2; shift 2
  sync
  /usr/bin/time -f '%e %U %S' -o "$work/time.out" "$@" > "$work/$label-$step.log" 2>&1 || {
    echo "$label $step failed, see $work/$label-$step.log"; exit 1; }
  read -r wall user sys < "$work/time.out"
  printf '%s\t%s\t%s\t%s\n' "$label" "$step" "$wall" "$(awk -v a="$user" -v b="$sys" 'BEGIN { print a + b }')" >> "$results"
}
size_of() { du -s --block-size=1 "$1" | cut -f1; }  # allocated: freed slots are holes
note_size() { printf '%s\tsize\t%s\t0\n' "$1" "$(size_of "$2")" >> "$results"; }

stowbox_first_then_compress() {  # label binary dataset [threads]
  local label=$1 bin=$2 data=$3 home=$work/home-$1 repo=$work/repo-$1
  rm -rf "$home" "$repo"
  "$bin" --home "$home" init "$repo" > /dev/null
  warm "$data"
  run "$label" backup "$bin" --home "$home" backup "$data"
  run "$label" compress "$bin" --home "$home" compress
  note_size "$label" "$repo"
}

labels=(new); [ -n "$base" ] && labels=(new old)
binary() { [ "$1" = new ] && echo "$cli" || echo "$base"; }

# ---- 1. the mixed set against the peers -------------------------------------------------------
rm -rf "$work/repo-restic" "$work/repo-borg"
restic init -r "$work/repo-restic" > /dev/null
borg init -e repokey "$work/repo-borg" > /dev/null
warm "$work/mixed"
run restic first restic -r "$work/repo-restic" backup "$work/mixed"
note_size restic "$work/repo-restic"
warm "$work/mixed"
run borg first borg create "$work/repo-borg::first" "$work/mixed"
note_size borg "$work/repo-borg"
for l in "${labels[@]}"; do stowbox_first_then_compress "mixed-$l" "$(binary "$l")" "$work/mixed"; done

# ---- 2. the text part -------------------------------------------------------------------------
for l in "${labels[@]}"; do stowbox_first_then_compress "text-$l" "$(binary "$l")" "$work/text"; done
text_reference=$(python3 - "$work/text" <<'EOF'
import lzma, os, sys
from concurrent.futures import ProcessPoolExecutor
def packed(path):
    total = 0
    with open(path, "rb") as f:
        while block := f.read(4 << 20):
            raw = lzma.compress(block, format=lzma.FORMAT_RAW, filters=[{"id": lzma.FILTER_LZMA1,
                  "preset": 9, "dict_size": 4 << 20, "lc": 3, "lp": 0, "pb": 2, "nice_len": 273,
                  "mf": lzma.MF_BT4}])
            stored = min(len(raw), len(block))
            total += 48 + (stored + 15) // 16 * 16
    return total
paths = [os.path.join(d, n) for d, _, names in os.walk(sys.argv[1]) for n in names]
with ProcessPoolExecutor() as pool: print(sum(pool.map(packed, paths)))
EOF
)

# ---- 3. compress scaling on small text files --------------------------------------------------
scaling() {  # label binary
  local label=$1 bin=$2 home=$work/home-small-$1 repo=$work/repo-small-$1
  rm -rf "$home" "$repo" "$repo.uncompressed"
  "$bin" --home "$home" init "$repo" > /dev/null
  "$bin" --home "$home" backup "$work/small" > /dev/null
  cp -a "$repo" "$repo.uncompressed"
  for how in "1" "2" "8" "taskset 1" "taskset 2"; do
    set -- $how
    local prefix=() threads=$1
    if [ "$1" = taskset ]; then prefix=(taskset -c 0,1); threads=$2; fi
    rm -rf "$repo"; cp -a "$repo.uncompressed" "$repo"
    run "small-$label" "compress-${how// /-}" "${prefix[@]}" "$bin" --home "$home" --threads "$threads" compress
  done
  rm -rf "$repo.uncompressed"
}
for l in "${labels[@]}"; do scaling "$l" "$(binary "$l")"; done

# ---- the table --------------------------------------------------------------------------------
echo
echo "cores: $(nproc) online; cache: warm (every dataset read once before each backup); $(uname -r)"
echo "versions: $("$cli" version); $(restic version | head -n1); $(borg --version)"
echo "mixed set: $(( $(size_of "$work/mixed") >> 20 )) MiB in $(find "$work/mixed" -type f | wc -l) files;" \
     "text part $(( $(size_of "$work/text") >> 20 )) MiB; small set $(find "$work/small" -type f | wc -l) files"
awk -F'\t' -v ref="$text_reference" '
  { wall[$1,$2]=$3; cpu[$1,$2]=$4 }
  END {
    r = wall["restic","first"]
    printf "\n%-22s %9s %9s %10s %9s\n", "mixed set", "wall s", "cpu s", "repo MiB", "wall/restic"
    printf "%-22s %9.2f %9.2f %10.1f %9.2f\n", "restic first backup", r, cpu["restic","first"], wall["restic","size"] / 1048576, 1
    printf "%-22s %9.2f %9.2f %10.1f %9.2f\n", "borg first backup", wall["borg","first"], cpu["borg","first"], wall["borg","size"] / 1048576, wall["borg","first"] / r
    split("new old", labels, " ")
    for (i = 1; i <= 2; i++) {
      l = "mixed-" labels[i]
      if (!((l, "backup") in wall)) continue
      b = wall[l,"backup"]; c = wall[l,"compress"]
      printf "%-22s %9.2f %9.2f %10s %9.2f\n", "stowbox " labels[i] " backup", b, cpu[l,"backup"], "", b / r
      printf "%-22s %9.2f %9.2f %10s %9.2f\n", "stowbox " labels[i] " compress", c, cpu[l,"compress"], "", c / r
      printf "%-22s %9.2f %9.2f %10.1f %9.2f\n", "stowbox " labels[i] " until compressed", b + c, cpu[l,"backup"] + cpu[l,"compress"], wall[l,"size"] / 1048576, (b + c) / r
    }
    printf "\ntext part: level 9 per 4 MiB block (envelopes) %.1f MiB\n", ref / 1048576
    for (i = 1; i <= 2; i++) {
      l = "text-" labels[i]
      if (!((l, "size") in wall)) continue
      printf "  stowbox %s repository %.1f MiB (%.2f %% of level 9), compress %.2f s wall %.2f s cpu\n", labels[i], wall[l,"size"] / 1048576, 100 * wall[l,"size"] / ref, wall[l,"compress"], cpu[l,"compress"]
    }
    if (("text-old", "size") in wall) printf "  new / old repository: %.4f\n", wall["text-new","size"] / wall["text-old","size"]
    printf "\ncompress of the small set:\n"
    n = split("1 2 8 taskset-1 taskset-2", how, " ")
    for (i = 1; i <= 2; i++) {
      l = "small-" labels[i]
      if (!((l, "compress-1") in wall)) continue
      for (k = 1; k <= n; k++)
        printf "  %s %-10s workers: %8.2f s wall %8.2f s cpu\n", labels[i], how[k], wall[l,"compress-" how[k]], cpu[l,"compress-" how[k]]
      printf "  %s scaling 1 -> 8 workers: %.2fx; under taskset -c 0,1, 2 workers take %.2f of 1 worker'"'"'s time\n", labels[i], wall[l,"compress-1"] / wall[l,"compress-8"], wall[l,"compress-taskset-2"] / wall[l,"compress-taskset-1"]
    }
  }' "$results"
