#!/usr/bin/env bash
# Damages copies of a real repository and runs versions, restore, check and
# clean against each: none may crash, write outside its target, shorten a
# pack or fail without saying what is wrong. The repair cases then run
# repair on damage it can undo (check passes, the latest backup restores
# byte for byte) and on damage it cannot (it exits 1 and check still fails).
#
#   tests/torture/damage.sh [--short] [--cli PATH] [--keep] [CASE...]
#
# It builds one repository with the CLI (init, two backups of a generated
# tree), then for each case puts a fresh copy in place, damages it and runs
# the four commands. --short runs one case of each kind and skips PENDING
# (CI); --keep leaves the work folder for a look. Exit status 1 when a case
# failed; every failed assertion is printed with its case and command.
set -uo pipefail

# Cases that need repairs still under way elsewhere; --short skips them.
# Flip one to a normal case (delete it here) once the repair is merged.
PENDING=(

)

here=$(cd "$(dirname "$0")" && pwd)
cli=${STOWBOX_CLI:-$here/../../build/test/cli/stowbox-cli}
short=0 keep=0 only=()
while [ $# -gt 0 ]; do
  case $1 in
    --short) short=1 ;;
    --keep) keep=1 ;;
    --cli) cli=$2; shift ;;
    *) only+=("$1") ;;
  esac
  shift
done
[ -x "$cli" ] || { echo "damage.sh: no CLI at $cli (build first or pass --cli)" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/stowbox-damage-XXXXXX")
chmod 700 "$work"
[ $keep -eq 1 ] && echo "work folder: $work" || trap 'chmod -R u+rwX "$work" 2>/dev/null; rm -rf "$work"' EXIT
src=$work/src repo=$work/repo pristine=$work/pristine home=$work/home
target=$work/target outside=$work/outside logs=$work/logs
mkdir -p "$logs" "$outside"

sb() { "$cli" --home "$case_home" --no-wait "$@"; }

# --- the repository every case starts from ---------------------------------

make_tree() {
  mkdir -p "$src/docs/deep/er" "$src/photos" "$src/empty"
  for i in $(seq 1 20); do printf 'document %s\n%.0s' "$i" $(seq 1 $((i * 10))) >"$src/docs/d$i.txt"; done
  head -c 300000 /dev/urandom >"$src/photos/p1.jpg"
  head -c 5000000 /dev/urandom >"$src/photos/big.raw"  # more than one 4 MiB block
  echo "deep" >"$src/docs/deep/er/leaf.txt"
  : >"$src/docs/zero"  # an empty file beside the empty folder
  ln -s docs/d1.txt "$src/link"
}

build_pristine() {
  case_home=$home
  make_tree
  sb init "$repo" >/dev/null || { echo "damage.sh: init failed" >&2; exit 1; }
  sb backup "$src" --note first >/dev/null || { echo "damage.sh: backup failed" >&2; exit 1; }
  echo "changed" >>"$src/docs/d2.txt"
  head -c 100000 /dev/urandom >"$src/photos/p2.jpg"
  sleep 1  # a second backup needs another time text
  sb backup "$src" --note second >/dev/null || { echo "damage.sh: backup failed" >&2; exit 1; }
  cp -a "$repo" "$pristine"
  sb check >/dev/null || { echo "damage.sh: check fails on the undamaged repository" >&2; exit 1; }
}

# --- damage -----------------------------------------------------------------

# garble FILE OFFSET COUNT: overwrite COUNT bytes at OFFSET with 0x5a.
garble() {
  head -c "$3" /dev/zero | tr '\0' 'Z' | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}

# flip FILE OFFSET: invert the bits of one byte.
flip() {
  local old
  old=$(od -An -tu1 -j "$2" -N1 "$1" | tr -d ' ')
  printf "\\$(printf '%03o' $((old ^ 0xff)))" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}

# The first envelope 0.idx lists that has a payload (an empty content's
# envelope is its 48-byte header alone): "OFFSET LENGTH". The records follow
# the index's 32-byte header, 48 bytes each: the id, then the offset and the
# length of the envelope (8 bytes each); the count is at bytes 8..15.
first_payload_envelope() {
  local count offset length i
  count=$(od -An -tu8 -j 8 -N8 "$repo/0.idx" | tr -d ' ')
  for ((i = 0; i < count; i++)); do
    offset=$(od -An -tu8 -j $((64 + 48 * i)) -N8 "$repo/0.idx" | tr -d ' ')
    length=$(od -An -tu8 -j $((72 + 48 * i)) -N8 "$repo/0.idx" | tr -d ' ')
    [ "$length" -gt 48 ] && { echo "$offset $length"; return; }
  done
}
first_envelope() { local e; e=$(first_payload_envelope); echo "${e% *}"; }
last_payload_byte() { local e; e=$(first_payload_envelope); echo $((${e% *} + ${e#* } - 1)); }

# flip_field START: flip the first byte of an envelope header field.
flip_field() { flip "$repo/0.pck" $(($(first_envelope) + $1)); }

wrong_key() {
  # Another installation: its own identity, with this repository as default.
  case_home=$work/other-home
  rm -rf "$case_home"
  mv "$repo" "$work/repo.aside"
  sb init "$repo" >/dev/null 2>&1
  rm -rf "$repo"
  mv "$work/repo.aside" "$repo"
}

plant_link() { ln -s "$outside/victim" "$repo/$1"; rm -f "$repo/$1.keep"; }
plant_lock() { rm -f "$repo/lock"; ln -s "$outside/victim" "$repo/lock"; }
plant_target_link() { mkdir -p "$target" "$outside/dir"; ln -s "$outside/dir" "$target/src"; }

# name | damage | does check have to fail | word a failure message must name
CASES=(
  "index-truncated|truncate -s 100 \$repo/0.idx|1|0.idx"
  "index-emptied|truncate -s 0 \$repo/0.idx|1|0.idx"
  "index-deleted|rm \$repo/0.idx|1|0.idx"
  "index-garbled|garble \$repo/0.idx 40 64|1|0.idx"
  "pack-truncated|truncate -s 4096 \$repo/0.pck|1|0.pck"
  "pack-deleted|rm \$repo/0.pck|1|0.pck"
  "pack-garbled|garble \$repo/0.pck \$((\$(first_envelope) + 48)) 200|1|"
  "catalogue-truncated|truncate -s 5000 \$repo/backup.db|1|backup.db"
  "catalogue-emptied|truncate -s 0 \$repo/backup.db|1|backup.db"
  "catalogue-deleted|rm \$repo/backup.db|1|backup.db"
  "catalogue-garbled|garble \$repo/backup.db 4096 512|1|backup.db"
  "envelope-compressed|flip_field 1|1|"
  "envelope-compress-tried|flip_field 2|0|"
  "envelope-pad|flip_field 3|1|"
  "envelope-total-length|flip_field 4|1|"
  "envelope-size|flip_field 8|1|"
  "envelope-tag|flip_field 16|1|"
  "envelope-lzma-properties|flip_field 32|0|"
  "envelope-reserved|flip_field 40|0|"
  "envelope-payload-first|flip_field 48|1|"
  "envelope-payload-last|flip \$repo/0.pck \$(last_payload_byte)|1|"
  "wrong-key|wrong_key|1|key"
  "planted-lock|plant_lock|0|"
  "planted-index-temp|plant_link 0.idx.tmp|0|"
  "planted-restore-target|plant_target_link|0|"
)
SHORT=(index-truncated pack-truncated pack-garbled catalogue-garbled envelope-tag envelope-size
       envelope-payload-last wrong-key planted-index-temp planted-lock planted-restore-target
       repair-index-deleted repair-entry-id repair-pack-truncated)

# The records of 0.idx follow its 32-byte header, 48 bytes each: the id,
# then the offset and the length (8 bytes each) of its envelope in 0.pck.
# name | damage | repair's exit status (0: everything comes back)
REPAIR_CASES=(
  "repair-index-deleted|rm \$repo/0.idx|0"
  "repair-index-count|flip \$repo/0.idx 8|0"
  "repair-entry-id|flip \$repo/0.idx 40|0"
  "repair-entry-id-tail|flip \$repo/0.idx 100|0"  # past the 16 bytes the tag covers
  "repair-entry-offset|flip \$repo/0.idx 64|0"
  "repair-entry-offset-high|flip \$repo/0.idx 71|0"
  "repair-entry-length|flip \$repo/0.idx 72|0"
  "repair-last-entry-id|flip \$repo/0.idx \$((\$(stat -c %s \$repo/0.idx) - 48 - 16 * \$(free_records) + 3))|0"
  "repair-pack-truncated|truncate -s 4096 \$repo/0.pck|1"
)

# The number of free records 0.idx holds (bytes 16..23 of its header).
free_records() { od -An -tu8 -j 16 -N8 "$repo/0.idx" | tr -d ' '; }

# --- assertions -------------------------------------------------------------

failures=0
fail() { echo "  FAIL $case_name / $command: $*"; failures=$((failures + 1)); case_failed=1; }

pack_sizes() { for f in "$repo"/*.pck; do [ -e "$f" ] && echo "$(basename "$f") $(stat -c %s "$f")"; done; }

# run COMMAND ARGS...: runs one CLI command and checks what every command owes.
run() {
  command=$1
  local before after out err status
  before=$(pack_sizes)
  touch "$work/stamp"
  out=$logs/$case_name.$command.out err=$logs/$case_name.$command.err
  sb "$@" >"$out" 2>"$err"
  status=$?
  last_status=$status
  [ $status -ge 128 ] && fail "ended by signal $((status - 128))"
  grep -q 'Sanitizer' "$err" && fail "sanitizer report in stderr"
  # A failure explains itself on stderr; check's findings are its report on stdout.
  local said=$err
  { [ "$command" = check ] || [ "$command" = repair ]; } && said="$err $out"
  # shellcheck disable=SC2086
  [ $status -ne 0 ] && [ -z "$(cat $said)" ] && fail "exit $status without a message"
  # shellcheck disable=SC2086
  if [ $status -ne 0 ] && [ -n "$word" ] && ! grep -qiF -- "$word" $said; then
    fail "message does not name '$word': $(head -c 200 "$err")"
  fi
  after=$(pack_sizes)
  while read -r name size; do
    [ -z "$name" ] && continue
    local now
    now=$(awk -v n="$name" '$1 == n { print $2 }' <<<"$after")
    if [ -z "$now" ]; then fail "$name removed"
    elif [ "$now" -lt "$size" ]; then fail "$name shrank from $size to $now bytes"; fi
  done <<<"$before"
  local strays
  strays=$(find "$work" -newer "$work/stamp" -not -path "$repo*" -not -path "$target*" \
    -not -path "$logs*" -not -path "$case_home*" -not -path "$work/stamp" -not -path "$work" \
    -not -path "$outside/dir")
  [ -n "$strays" ] && fail "wrote outside its target: $strays"
  [ "$(cat "$outside/victim")" = "not yours" ] || fail "a file outside the repository was changed"
  [ "$(stat -c %a "$outside/victim")" = 600 ] || fail "a file outside the repository changed mode"
  [ -z "$(ls -A "$outside/dir" 2>/dev/null)" ] || fail "restore wrote through a planted link"
}

run_case() {
  local damage=$2 check_fails=$3
  case_name=$1 word=$4 case_failed=0 case_home=$home
  rm -rf "$repo" "$target" "$outside"
  mkdir -p "$outside" "$target"
  echo "not yours" >"$outside/victim" && chmod 600 "$outside/victim"
  cp -a "$pristine" "$repo"
  eval "$damage"
  run versions "$src"
  run restore "$src" --to "$target"
  run check
  [ "$check_fails" = 1 ] && [ "$last_status" -eq 0 ] && fail "passed on a damaged repository"
  run clean
  local label=ok
  [ $case_failed -eq 1 ] && label=FAILED
  is_pending "$case_name" && label="$label (pending)"
  printf '%-28s %s\n' "$case_name" "$label"
}

run_repair_case() {
  local damage=$2 repair_status=$3
  case_name=$1 word="" case_failed=0 case_home=$home
  rm -rf "$repo" "$target" "$outside"
  mkdir -p "$outside" "$target"
  echo "not yours" >"$outside/victim" && chmod 600 "$outside/victim"
  cp -a "$pristine" "$repo"
  eval "$damage"
  run repair
  [ "$last_status" -eq "$repair_status" ] || fail "exit $last_status, not $repair_status"
  run check
  if [ "$repair_status" -eq 0 ]; then
    [ "$last_status" -eq 0 ] || fail "check fails after the repair"
    run restore "$src" --to "$target"
    [ "$last_status" -eq 0 ] || fail "restore fails after the repair"
    diff -r --no-dereference "$src" "$target/src" >/dev/null 2>&1 ||
      fail "the restored tree differs from the source"
  else
    [ "$last_status" -ne 0 ] || fail "check passes on what repair could not mend"
  fi
  local label=ok
  [ $case_failed -eq 1 ] && label=FAILED
  is_pending "$case_name" && label="$label (pending)"
  printf '%-28s %s\n' "$case_name" "$label"
}

is_pending() { local p; for p in "${PENDING[@]}"; do [ "$p" = "$1" ] && return 0; done; return 1; }
wanted() {
  local name=$1 s
  if [ ${#only[@]} -gt 0 ]; then for s in "${only[@]}"; do [ "$s" = "$name" ] && return 0; done; return 1; fi
  [ $short -eq 0 ] && return 0
  is_pending "$name" && return 1
  for s in "${SHORT[@]}"; do [ "$s" = "$name" ] && return 0; done
  return 1
}

build_pristine
for entry in "${CASES[@]}"; do
  IFS='|' read -r name damage check_fails word <<<"$entry"
  wanted "$name" && run_case "$name" "$damage" "$check_fails" "$word"
done
for entry in "${REPAIR_CASES[@]}"; do
  IFS='|' read -r name damage repair_status <<<"$entry"
  wanted "$name" && run_repair_case "$name" "$damage" "$repair_status"
done
echo "damage.sh: $failures failed assertions"
[ $failures -eq 0 ]
