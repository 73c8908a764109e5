#!/usr/bin/env bash
# Kills backup, clean and compress with SIGKILL at random moments, N times
# (default 100), and checks after each kill that the repository opens, lists
# every backup that completed and passes `check`; at the end every completed
# backup must restore byte for byte. Prints the counts.
#
#   tests/torture/crash.sh [N] [--cli PATH] [--keep]
#
# Each backup commits a catalogue transaction at its end, clean deletes
# objects and rewrites pack indexes, compress rewrites objects and marks
# backups in the catalogue: the kills land in all of these.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
cli=${STOWBOX_CLI:-$here/../../build/test/cli/stowbox-cli}
rounds=100 keep=0
while [ $# -gt 0 ]; do
  case $1 in
    --keep) keep=1 ;;
    --cli) cli=$2; shift ;;
    *) rounds=$1 ;;
  esac
  shift
done
[ -x "$cli" ] || { echo "crash.sh: no CLI at $cli (build first or pass --cli)" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/stowbox-crash-XXXXXX")
[ $keep -eq 1 ] && echo "work folder: $work" || trap 'rm -rf "$work"' EXIT
src=$work/src repo=$work/repo home=$work/home snaps=$work/snapshots
mkdir -p "$src" "$snaps"
sb() { "$cli" --home "$home" "$@"; }

problems=0
problem() { echo "  PROBLEM round $round ($op): $*"; problems=$((problems + 1)); }

# Changes a few files of the source so every backup has something to store.
change_source() {
  local i
  for i in $(seq 1 4); do
    head -c $((RANDOM * 40)) /dev/urandom >"$src/f$((RANDOM % 12)).bin"
  done
  printf 'round %s\n' "$round" >>"$src/log.txt"
  local dir=$src/d$((RANDOM % 3))
  mkdir -p "$dir" && head -c 70000 /dev/urandom >"$dir/x$round"
}

# A completed backup: its id and a copy of what it stored.
record_backup() {
  local id
  id=$(awk '/^backup / { print $2 }' "$work/out")
  [ -n "$id" ] || return 0
  cp -a "$src" "$snaps/$id"
  completed=$((completed + 1))
}

# Milliseconds each operation takes uninterrupted, to spread the kills over.
declare -A duration
measure() {
  local start end
  start=$(date +%s%N)
  "$@" >"$work/out" 2>&1
  end=$(date +%s%N)
  echo $(((end - start) / 1000000 + 1))
}

verify_opens_and_checks() {
  local listed
  if ! sb versions "$src" >"$work/versions" 2>"$work/err"; then
    [ $completed -gt 0 ] && problem "versions failed: $(head -c 200 "$work/err")"
  fi
  listed=$(grep -c . "$work/versions")
  [ "$listed" -lt "$(ls "$snaps" | wc -l)" ] &&
    problem "versions lists $listed of $(ls "$snaps" | wc -l) completed backups"
  sb check >"$work/check" 2>&1 || problem "check failed: $(tail -3 "$work/check" | tr '\n' ' ')"
}

round=0 op=setup completed=0 killed=0 finished=0
declare -A kills
change_source
sb init "$repo" >/dev/null || { echo "crash.sh: init failed" >&2; exit 1; }
duration[backup]=$(measure sb backup "$src") && record_backup
duration[clean]=$(measure sb clean)
change_source
sb backup "$src" >"$work/out" 2>&1 && record_backup
duration[compress]=$(measure sb compress)
ops=(backup clean compress)

for round in $(seq 1 "$rounds"); do
  op=${ops[$((RANDOM % 3))]}
  [ "$op" = backup ] && change_source
  delay=$((RANDOM % (duration[$op] * 12 / 10 + 1)))
  args=("$op")
  [ "$op" = backup ] && args+=("$src")
  "$cli" --home "$home" "${args[@]}" >"$work/out" 2>&1 &  # not through sb: the kill must hit the CLI
  pid=$!
  sleep "$(printf '%d.%03d' $((delay / 1000)) $((delay % 1000)))"
  if kill -9 "$pid" 2>/dev/null; then
    wait "$pid" 2>/dev/null
    killed=$((killed + 1))
    kills[$op]=$((${kills[$op]:-0} + 1))
  else
    wait "$pid"
    status=$?
    finished=$((finished + 1))
    [ $status -ne 0 ] && problem "exit $status: $(head -c 200 "$work/out")"
    [ "$op" = backup ] && [ $status -eq 0 ] && record_backup
  fi
  verify_opens_and_checks
done

# Every completed backup restores byte for byte.
restored=0
for snap in "$snaps"/*; do
  id=$(basename "$snap")
  rm -rf "$work/target" && mkdir -p "$work/target"
  round=end op="restore $id"
  if ! sb restore "$src" --to "$work/target" --version "${id:0:12}" >"$work/out" 2>&1; then
    problem "restore failed: $(head -c 200 "$work/out")"
  elif ! diff -r --no-dereference "$snap" "$work/target/src" >"$work/diff" 2>&1; then
    problem "restored content differs: $(head -5 "$work/diff" | tr '\n' ' ')"
  else
    restored=$((restored + 1))
  fi
done

echo "crash.sh: $rounds rounds, $killed killed (backup ${kills[backup]:-0}, clean ${kills[clean]:-0}," \
  "compress ${kills[compress]:-0}), $finished finished before the kill;" \
  "$completed backups completed, $restored restored byte for byte; $problems problems"
[ $problems -eq 0 ]
