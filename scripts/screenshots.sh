#!/usr/bin/env bash
# Pictures of the desktop program for docs/screenshots: the real program under
# a virtual X server with a window manager and a tray host, driven with
# xdotool, in Chinese and in English. Each language gets a fresh home: the
# new repository dialog, then the main window with three tasks (one running
# with its progress, one waiting, one stopped), the tray icon's tooltip and
# menu, the
# repository settings dialog and the about box; then the update offer and
# the error report's send dialog, shown by stowbox-dialog-preview as the
# program shows them.
#
#   scripts/screenshots.sh [BUILD_DIR]     (default build/release)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
program=$build/app/stowbox
[ -x "$program" ] || { echo "screenshots: no $program; build it first" >&2; exit 1; }
cmake --build "$build" --target stowbox-dialog-preview >/dev/null
preview=$build/app/stowbox-dialog-preview
bash "$root/scripts/install-screenshot-tools"
out=$root/docs/screenshots
mkdir -p "$out"
work=$(mktemp -d /tmp/stowbox-screens.XXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

display=:$((70 + RANDOM % 20))
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY=$display
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
xsetroot -solid '#5a7fa8'
openbox >/dev/null 2>&1 &
pids+=($!)
trayer --edge bottom --align right --widthtype request --height 28 --SetDockType true --SetPartialStrut true \
  --transparent false --tint 0x303030 >/dev/null 2>&1 &
pids+=($!)
sleep 1

shot_root() { /usr/bin/import -window root "$out/$1.png"; }
# The program's window of that title (xdotool's name search misses UTF-8
# titles, so each of the program's windows is asked for its name).
find_window() {
  local id
  for id in $(xdotool search --onlyvisible --class stowbox 2>/dev/null); do
    [ "$(xdotool getwindowname "$id")" = "$1" ] && { echo "$id"; return 0; }
  done
  return 1
}
wait_window() {  # wait_window TITLE: prints the window's id once it is mapped
  for _ in $(seq 150); do
    find_window "$1" && return 0
    sleep 0.2
  done
  echo "screenshots: no window titled '$1'" >&2
  return 1
}
shot_window() {  # shot_window TITLE NAME: that window with its frame
  local id
  id=$(wait_window "$1")
  xdotool windowactivate --sync "$id" 2>/dev/null || true
  sleep 0.8
  /usr/bin/import -frame -window "$id" "$out/$2.png"
}

# A task file of three tasks: a daily one that never ran (it starts at once
# and runs while the picture is taken), an hourly one that ran a minute ago
# (waiting) and a manual one (stopped).
write_tasks() {
  local home=$1 source=$2 recent
  recent=$(date -d '1 minute ago' '+%F %T')
  cat >"$home/task.xml" <<XML
<?xml version="1.0" encoding="utf-8"?>
<tasks>
   <task><name>$source</name><interval>fixed 86400</interval><last_time></last_time><local>$source</local></task>
   <task><name>$HOME_DIR/Documents</name><interval>fixed 3600</interval><last_time>$recent</last_time><local>$HOME_DIR/Documents</local></task>
   <task><name>$HOME_DIR/Pictures</name><interval>manual</interval><last_time></last_time><local>$HOME_DIR/Pictures</local></task>
</tasks>
XML
}

take() {  # take LANG SUFFIX TITLE_NEW_REPO TITLE_SETTINGS TITLE_ABOUT TITLE_UPDATE TITLE_ERROR
  local lang=$1 suffix=$2 new_title=$3 settings_title=$4 about_title=$5 update_title=$6 error_title=$7
  HOME_DIR=$work/$suffix/ann
  mkdir -p "$HOME_DIR/home" "$HOME_DIR/Documents" "$HOME_DIR/Pictures" "$HOME_DIR/run" "$HOME_DIR/big"
  chmod 700 "$HOME_DIR/run"
  echo "notes" >"$HOME_DIR/Documents/notes.txt"
  # Enough content for the first backup to be running when the picture is taken.
  for i in $(seq 60); do head -c 8M /dev/urandom >"$HOME_DIR/big/file-$i.bin"; done
  write_tasks "$HOME_DIR/home" "$HOME_DIR/big"
  HOME=$HOME_DIR STOWBOX_HOME=$HOME_DIR/home XDG_CONFIG_HOME=$HOME_DIR/config \
    XDG_RUNTIME_DIR=$HOME_DIR/run LANG=$lang LC_ALL=$lang "$program" >/dev/null 2>&1 &
  local app=$!
  pids+=($app)

  shot_window "$new_title" "new-repository-$suffix"
  xdotool key Return  # accepts the proposed folder
  sleep 2.5
  shot_root "main-window-$suffix"

  # The tray icon sits at the right end of the tray host's bar; resting on
  # it shows the running backup's speed and time left.
  xdotool mousemove 1266 786
  sleep 2
  shot_root "tray-tooltip-$suffix"
  xdotool click 3
  sleep 1
  shot_root "tray-menu-$suffix"
  xdotool key Escape

  xdotool windowactivate --sync "$(wait_window Stowbox)" 2>/dev/null || true
  xdotool key ctrl+comma
  shot_window "$settings_title" "settings-$suffix"
  xdotool key Escape
  sleep 0.5
  xdotool windowactivate --sync "$(wait_window Stowbox)" 2>/dev/null || true
  xdotool key F1
  shot_window "$about_title" "about-$suffix"
  xdotool key Return
  sleep 0.5
  xdotool key ctrl+q
  for _ in $(seq 100); do kill -0 "$app" 2>/dev/null || break; sleep 0.2; done

  local kind title
  for kind in update error; do
    title=$update_title
    [ "$kind" = error ] && title=$error_title
    HOME=$HOME_DIR STOWBOX_HOME=$HOME_DIR/home XDG_RUNTIME_DIR=$HOME_DIR/run LANG=$lang LC_ALL=$lang \
      "$preview" "$kind" >/dev/null 2>&1 &
    local shown=$!
    pids+=($shown)
    shot_window "$title" "$kind-$suffix"
    xdotool key Escape  # "Later", "Cancel"
    for _ in $(seq 50); do kill -0 "$shown" 2>/dev/null || break; sleep 0.2; done
  done
}

take zh_CN.UTF-8 zh_CN "新建仓库" "仓库设置" "关于 Stowbox" "更新 Stowbox" "Stowbox 错误报告"
take C.UTF-8 en "New repository" "Repository settings" "About Stowbox" "Update Stowbox" "Stowbox error report"
echo "screenshots: written to $out"
ls "$out"
