#!/usr/bin/env bash
# Cuts the power under the CLI's commands N times (default 200): the
# application-data folder, the repository and a copy made by `sync --to`
# all lie inside cutfs, which keeps only what was made durable. Each round
# runs backup, forget, clean, compress, sync or repair, kills it with
# SIGKILL at a random moment (or lets it finish), cuts, remounts and checks:
# the repository opens and `check` passes, every backup a command reported
# ("backup ID made", or copied by a sync that ended well) is listed, and no
# backup that `forget` reported forgotten came back. One reported backup is
# restored and compared each round, every one at the end; so is the copy.
# Every other cut keeps a random first part of each file's unsynced writes
# (cutfs --keep-prefix) instead of none of them.
#
#   tests/powercut/loop.sh [N] [--cli PATH] [--cutfs PATH] [--keep] [--seed S] [--progress]
#
# Needs root (FUSE mounts) and /dev/fuse. Prints the counts.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
cli=${STOWBOX_CLI:-$here/../../build/test/cli/stowbox-cli}
cutfs=${STOWBOX_CUTFS:-$here/../../build/test/tests/powercut/cutfs}
rounds=200 keep=0 seed=$$ progress=
while [ $# -gt 0 ]; do
  case $1 in
    --keep) keep=1 ;;
    --cli) cli=$2; shift ;;
    --cutfs) cutfs=$2; shift ;;
    --seed) seed=$2; shift ;;
    --progress) progress=1 ;;
    *) rounds=$1 ;;
  esac
  shift
done
[ -x "$cli" ] || { echo "loop.sh: no CLI at $cli (build first or pass --cli)" >&2; exit 2; }
[ -x "$cutfs" ] || { echo "loop.sh: no cutfs at $cutfs (build first or pass --cutfs)" >&2; exit 2; }
[ -c /dev/fuse ] || { echo "loop.sh: /dev/fuse is missing" >&2; exit 2; }
RANDOM=$seed

work=$(mktemp -d "${TMPDIR:-/tmp}/stowbox-powercut-XXXXXX")
backing=$work/backing mnt=$work/mnt src=$work/src snaps=$work/snapshots
home=$mnt/home repo=$mnt/repos/main copy=$mnt/copies/one
check_home=$work/check-home  # a home whose default repository is the copy
mkdir -p "$backing" "$mnt" "$src" "$snaps" "$work/forgotten" "$work/copied"
daemon=0

mount_layer() {
  local mode=()
  [ $((cuts % 2)) -eq 1 ] && mode=(--keep-prefix "$RANDOM")
  "$cutfs" "$backing" "$mnt" "${mode[@]}" 2>>"$work/cutfs.log" &
  daemon=$!
  until grep -q " $mnt fuse" /proc/mounts; do
    kill -0 "$daemon" 2>/dev/null || { echo "loop.sh: cutfs did not mount" >&2; exit 1; }
    sleep 0.01
  done
}

# The power cut: cutfs rewrites the backing folder to the durable state when
# it is unmounted, and exits after.
cut_power() {
  local tries=0
  until umount "$mnt" 2>/dev/null; do
    tries=$((tries + 1))
    [ $tries -gt 500 ] && { echo "loop.sh: cannot unmount $mnt" >&2; exit 1; }
    sleep 0.01
  done
  wait "$daemon"
  cuts=$((cuts + 1))
}

finish() {
  grep -q " $mnt fuse" /proc/mounts && umount -l "$mnt"
  [ $daemon -gt 0 ] && wait "$daemon" 2>/dev/null
  [ $keep -eq 1 ] && echo "work folder: $work" || rm -rf "$work"
}
trap finish EXIT

sb() { "$cli" --home "$home" --no-lan "$@"; }

problems=0
problem() {
  echo "  PROBLEM round $round ($op): $*"
  problems=$((problems + 1))
}

# A few files change each time, so every backup stores something new. No
# file is ever empty.
change_source() {
  local i
  for i in 1 2 3; do
    head -c $((RANDOM * 8 + 1)) /dev/urandom >"$src/f$((RANDOM % 10)).bin"
  done
  printf 'round %s\n' "$round" >>"$src/log.txt"
  local dir=$src/d$((RANDOM % 3))
  mkdir -p "$dir" && head -c 50000 /dev/urandom >"$dir/x$round"
}

# What a command reported before the cut, from its output so far.
note_reports() {
  local id
  for id in $(awk '/^backup [0-9a-f]+ made/ { print substr($2, 1, 12) }' "$work/out"); do
    [ -d "$snaps/$id" ] || cp -a "$src" "$snaps/$id"
    made=$((made + 1))
  done
  for id in $(awk '/^forgot [0-9a-f]+/ { print $2 }' "$work/out"); do
    rm -rf "${snaps:?}/$id" && touch "$work/forgotten/$id"
  done
}

# A sync that ended well holds every backup the source listed.
note_copied() {
  local id
  for id in $(ls "$snaps"); do [ -d "$work/copied/$id" ] || cp -a "$snaps/$id" "$work/copied/$id"; done
}

listed_ids() { grep -oE '\b[0-9a-f]{12}\b' "$work/versions"; }

# A forget that was cut short may or may not have taken: whatever is listed
# now is the durable answer.
settle_uncertain() {
  local id
  for id in $(ls "$work/uncertain" 2>/dev/null); do
    if grep -qx "$id" "$work/listed"; then mv "$work/uncertain/$id" "$snaps/$id"
    else rm -rf "$work/uncertain/$id"; touch "$work/forgotten/$id"; fi
  done
}

restore_and_compare() {  # HOME ID SNAPSHOT
  rm -rf "$work/target" && mkdir -p "$work/target"
  if ! "$cli" --home "$1" --no-lan restore "$src" --to "$work/target" --version "$2" >"$work/rout" 2>&1; then
    problem "restore of $2 failed: $(head -c 300 "$work/rout")"
  elif ! diff -r --no-dereference "$3" "$work/target/src" >"$work/diff" 2>&1; then
    problem "restored $2 differs: $(head -3 "$work/diff" | tr '\n' ' ')"
  else
    restored=$((restored + 1))
  fi
}

verify() {
  local id
  if ! sb versions "$src" >"$work/versions" 2>"$work/err"; then
    [ -n "$(ls "$snaps")" ] && problem "versions failed: $(head -c 300 "$work/err")"
  fi
  listed_ids >"$work/listed"
  settle_uncertain
  for id in $(ls "$snaps"); do
    grep -qx "$id" "$work/listed" || problem "reported backup $id is not listed"
  done
  for id in $(ls "$work/forgotten"); do
    grep -qx "$id" "$work/listed" && problem "forgotten backup $id is listed again"
  done
  sb check >"$work/check" 2>&1 || problem "check failed: $(tail -3 "$work/check" | tr '\n' ' ')"
  id=$(ls "$snaps" | shuf -n 1 --random-source=<(yes "$RANDOM"))
  [ -n "$id" ] && restore_and_compare "$home" "$id" "$snaps/$id"
  verify_copy
}

# Every backup a finished sync reported is in the copy, which checks.
verify_copy() {
  [ -n "$(ls "$work/copied")" ] || return 0
  [ -s "$copy/backup.db" ] || { problem "the copy's catalogue is gone"; return; }
  rm -rf "$check_home" && cp -a "$home" "$check_home"
  if ! "$cli" --home "$check_home" --no-lan init "$copy" >"$work/cout" 2>&1; then
    problem "the copy does not open: $(head -c 300 "$work/cout")"; return
  fi
  local listed id
  listed=$("$cli" --home "$check_home" --no-lan versions "$src" 2>&1)
  for id in $(ls "$work/copied"); do
    grep -q " $id " <<<"$listed" || problem "backup $id reported copied is not in the copy"
  done
  "$cli" --home "$check_home" --no-lan check >"$work/check" 2>&1 ||
    problem "check of the copy failed: $(tail -3 "$work/check" | tr '\n' ' ')"
}

# Milliseconds an uninterrupted run takes, to spread the kills over.
declare -A duration
measure() {
  local start end
  start=$(date +%s%N)
  "$@" >"$work/out" 2>&1
  end=$(date +%s%N)
  echo $(((end - start) / 1000000 + 1))
}

round=0 op=setup made=0 cuts=0 killed=0 finished=0 restored=0
declare -A kills runs
mount_layer
change_source
sb init "$repo" >"$work/out" 2>&1 || { echo "loop.sh: init failed: $(cat "$work/out")" >&2; exit 1; }
duration[backup]=$(measure sb backup "$src"); note_reports
cut_power; mount_layer; verify  # init and the first backup made the folders
change_source
sb backup "$src" >"$work/out" 2>&1; note_reports
duration[sync]=$(measure sb sync --to "$copy" --create)
grep -q "backups copied" "$work/out" || { echo "loop.sh: sync failed: $(cat "$work/out")" >&2; exit 1; }
note_copied
duration[compress]=$(measure sb compress)
duration[clean]=$(measure sb clean)
duration[forget]=$(measure sb forget --dry-run "$(ls "$snaps" | head -1)")
duration[repair]=$(measure sb repair)
cut_power; mount_layer; verify
[ -n "$progress" ] && echo "loop.sh: uninterrupted runs (ms): backup ${duration[backup]}, sync ${duration[sync]}," \
  "compress ${duration[compress]}, clean ${duration[clean]}, forget ${duration[forget]}, repair ${duration[repair]}"
ops=(backup backup forget clean compress sync repair)

for round in $(seq 1 "$rounds"); do
  op=${ops[$((RANDOM % ${#ops[@]}))]}
  args=("$op")
  case $op in
    backup) change_source; args+=("$src") ;;
    forget)
      # Never the last one: clean keeps the newest of a source anyway.
      [ "$(ls "$snaps" | wc -l)" -lt 3 ] && { op=backup; change_source; args=(backup "$src"); } ||
        { victim=$(ls "$snaps" | head -1); args+=("$victim"); } ;;
    sync) args+=(--to "$copy") ;;
    repair)
      # A lost index to rebuild, made durable first.
      idx=$(ls "$repo" | grep -E '^[0-9]+\.idx$' | shuf -n 1 --random-source=<(yes "$RANDOM"))
      [ -n "$idx" ] && rm "$repo/$idx" && sync "$repo" ;;
  esac
  runs[$op]=$((${runs[$op]:-0} + 1))
  # Up to twice a whole run's time of late: about half the runs finish.
  delay=$((RANDOM * 32768 + RANDOM))
  delay=$((delay % (duration[$op] * 2 + 1)))
  delay=$((delay + 1))  # timeout 0 would never kill
  start=$(date +%s%N)
  # SIGKILL after the delay unless it ended before: 137, or 124 when the run
  # ended just as the time ran out (the CLI exits with neither itself).
  timeout --foreground -s KILL "$(printf '%d.%03d' $((delay / 1000)) $((delay % 1000)))" \
    "$cli" --home "$home" --no-lan "${args[@]}" >"$work/out" 2>&1
  status=$?
  if [ $status -eq 137 ] || [ $status -eq 124 ]; then
    duration[$op]=$((duration[$op] * 5 / 4 + 1))  # a run longer than thought
    killed=$((killed + 1))
    kills[$op]=$((${kills[$op]:-0} + 1))
    [ "$op" = forget ] && ! grep -q "^forgot" "$work/out" && mkdir -p "$work/uncertain" &&
      mv "$snaps/$victim" "$work/uncertain/$victim"
  else
    elapsed=$((($(date +%s%N) - start) / 1000000 + 1))
    duration[$op]=$(((duration[$op] + elapsed) / 2))  # follows the machine's load
    finished=$((finished + 1))
    case $status in
      0) ;;
      3) [ "$op" = backup ] || problem "exit 3: $(head -c 300 "$work/out")" ;;
      *) problem "exit $status: $(head -c 300 "$work/out")" ;;
    esac
    [ "$op" = sync ] && [ $status -eq 0 ] && note_copied
  fi
  note_reports
  cut_power
  mount_layer
  # A repair cut short is run again whole; it must bring everything back.
  if [ "$op" = repair ]; then sb repair >"$work/out" 2>&1 || problem "repair after the cut: $(tail -3 "$work/out" | tr '\n' ' ')"; fi
  verify
  cut_power  # the checks' own writes are cut too
  mount_layer
  [ -n "$progress" ] && [ $((round % 25)) -eq 0 ] &&
    echo "loop.sh: round $round, $cuts cuts, $made made, $killed killed, $problems problems"
done

round=end op="restore all"
for id in $(ls "$snaps"); do restore_and_compare "$home" "$id" "$snaps/$id"; done
verify_copy
for id in $(ls "$work/copied"); do restore_and_compare "$check_home" "$id" "$work/copied/$id"; done
cut_power

summary=""
for op in backup forget clean compress sync repair; do
  summary+=" $op ${runs[$op]:-0}/${kills[$op]:-0}"
done
echo "loop.sh: whole runs of late (ms): backup ${duration[backup]}, sync ${duration[sync]}," \
  "compress ${duration[compress]}, clean ${duration[clean]}, forget ${duration[forget]}, repair ${duration[repair]}"
echo "loop.sh: $rounds rounds, $cuts cuts; runs/killed:$summary; $finished finished before the kill;" \
  "$made backups reported made, $(ls "$snaps" | wc -l) kept, $(ls "$work/forgotten" | wc -l) forgotten," \
  "$(ls "$work/copied" | wc -l) copied; $restored restores compared; $problems problems (seed $seed)"
[ $problems -eq 0 ]
