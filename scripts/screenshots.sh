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
# Then, on a repository with backups of several days: the new backup
# dialog, the backup note, a running backup's progress, the restore dialog,
# the repository browser and a file search with results.
#
#   scripts/screenshots.sh [BUILD_DIR]     (default build/release)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
program=$build/app/stowbox
cli=$build/cli/stowbox-cli
for binary in "$program" "$cli"; do
  [ -x "$binary" ] || { echo "screenshots: no $binary; build it first" >&2; exit 1; }
done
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
  /usr/bin/import -window root /tmp/screenshots-failed.png 2>/dev/null || true
  echo "screenshots: no window titled '$1' (the screen is in /tmp/screenshots-failed.png)" >&2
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
  # it shows the running backup's speed and time left once its rate is steady.
  xdotool mousemove 1266 786
  sleep 4
  shot_root "tray-tooltip-$suffix"
  xdotool click 3
  sleep 1
  shot_root "tray-menu-$suffix"
  xdotool key Escape

  front_main
  xdotool key ctrl+comma
  shot_window "$settings_title" "settings-$suffix"
  xdotool key Escape
  sleep 0.5
  front_main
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

# Window geometry of the program's window of that title: sets X Y W H.
geometry() {  # (the client area, which xdotool's geometry misplaces under a frame)
  local id info
  id=$(wait_window "$1")
  info=$(xwininfo -id "$id")
  X=$(sed -n 's/.*Absolute upper-left X: *//p' <<<"$info")
  Y=$(sed -n 's/.*Absolute upper-left Y: *//p' <<<"$info")
  WIDTH=$(sed -n 's/^ *Width: *//p' <<<"$info")
  HEIGHT=$(sed -n 's/^ *Height: *//p' <<<"$info")
}
click_at() {  # click_at TITLE DX DY: a click relative to the window's top left (negative: from the right or bottom)
  local dx=$2 dy=$3
  geometry "$1"
  [ "$dx" -lt 0 ] && dx=$((WIDTH + dx))
  [ "$dy" -lt 0 ] && dy=$((HEIGHT + dy))
  xdotool mousemove $((X + dx)) $((Y + dy)) click 1
  sleep 0.4
}

# The main window to the front, as the next key or click needs it.
front_main() { xdotool windowactivate --sync "$(wait_window Stowbox)" 2>/dev/null || true; }
# pick_row DY: the main window to the front and a click on its task row DY
# pixels below the top.
pick_row() {
  front_main
  geometry Stowbox
  xdotool mousemove $((X + 200)) $((Y + $1)) click 1
  sleep 0.3
}

# A repository with three backups of Documents (nine days ago, two days ago
# and now), each with a note, made by the command line before the program
# starts; a large folder for a backup that runs while its progress is shown.
make_history() {
  local home=$1 docs=$1/Documents
  mkdir -p "$docs/reports" "$docs/photos" "$home/Videos"
  echo "Quarterly figures" >"$docs/reports/q3-summary.txt"
  head -c 150000 /dev/urandom >"$docs/reports/budget-2026.xlsx"
  head -c 9000 /dev/urandom >"$docs/reports/report.pdf"
  head -c 40000 /dev/urandom >"$docs/photos/beach.jpg"
  echo "# Notes" >"$docs/notes.md"
  ln -s report.pdf "$docs/reports/latest.pdf"  # the browser shows where a link points
  for i in $(seq 60); do head -c 8M /dev/urandom >"$home/Videos/clip-$i.mp4"; done
  "$cli" init "$home/backups" >/dev/null
  faketime -f "@$(date -d '-9 days' '+%F') 10:12:00" "$cli" backup "$docs" --note "$2" >/dev/null
  echo "Quarterly figures, revised" >"$docs/reports/q3-summary.txt"
  faketime -f "@$(date -d '-2 days' '+%F') 16:40:00" "$cli" backup "$docs" --note "$3" >/dev/null
  head -c 60000 /dev/urandom >"$docs/photos/mountain.jpg"
  "$cli" backup "$docs" --note "$4" >/dev/null
  cat >"$home/home/task.xml" <<XML
<?xml version="1.0" encoding="utf-8"?>
<tasks>
   <task><name>$docs</name><interval>fixed 86400</interval><last_time>$(date '+%F %T')</last_time><local>$docs</local></task>
   <task><name>$home/Videos</name><interval>manual</interval><last_time></last_time><local>$home/Videos</local></task>
</tasks>
XML
}

# take_dialogs LANG SUFFIX: titles and texts follow in the language's order.
take_dialogs() {
  local lang=$1 suffix=$2 t_new=$3 t_note=$4 t_progress=$5 t_restore=$6 t_browser=$7 t_search=$8
  local home=$work/$suffix-dialogs/ann
  mkdir -p "$home/home" "$home/run" "$home/config"
  chmod 700 "$home/run"
  # Only the program reads in the language: xdotool needs a locale that exists here.
  export HOME=$home STOWBOX_HOME=$home/home XDG_CONFIG_HOME=$home/config XDG_RUNTIME_DIR=$home/run
  make_history "$home" "$9" "${10}" "${11}"
  LANG=$lang LC_ALL=$lang STOWBOX_LOCALEDIR=$build/locale "$program" >/dev/null 2>&1 &
  local app=$!
  pids+=($app)
  front_main
  sleep 1

  # A new backup of the pictures folder.
  xdotool key ctrl+n
  wait_window "$t_new" >/dev/null
  sleep 0.5
  xdotool type "$home/Documents/photos"
  shot_window "$t_new" "new-backup-$suffix"
  click_at "$t_new" -140 -32  # OK (Cancel is at the right)

  # The versions of Documents, the second one chosen.
  pick_row 150  # the Documents row
  xdotool key ctrl+r
  wait_window "$t_restore" >/dev/null
  sleep 0.5
  click_at "$t_restore" 200 80
  shot_window "$t_restore" "restore-$suffix"
  xdotool key alt+F4
  sleep 0.5

  # The browser on the newest version's reports folder.
  front_main
  xdotool key ctrl+b
  wait_window "$t_browser" >/dev/null
  sleep 1
  click_at "$t_browser" 150 24  # "my backups"
  xdotool key Down Right Down Down Down
  sleep 0.5
  xdotool key Right
  sleep 0.8
  xdotool key Down Down
  sleep 1
  shot_window "$t_browser" "browser-$suffix"
  xdotool key Escape
  sleep 0.5

  # Every stored text file.
  front_main
  xdotool key ctrl+f
  wait_window "$t_search" >/dev/null
  sleep 0.5
  xdotool type "*.txt"
  xdotool key Return  # searches, as the button does
  sleep 1.5
  shot_window "$t_search" "search-$suffix"
  xdotool key alt+F4
  sleep 0.5

  # A backup of Videos with a note, and its progress (last: the repository is
  # busy compressing it afterwards).
  pick_row 180  # the Videos row
  xdotool key shift+F5
  wait_window "$t_note" >/dev/null
  sleep 0.5
  xdotool type "${12}"
  shot_window "$t_note" "backup-note-$suffix"
  click_at "$t_note" -165 -32  # start the backup (Cancel is at the right)
  sleep 2
  shot_window "$t_progress - $home/Videos" "progress-$suffix"
  for _ in $(seq 300); do find_window "$t_progress - $home/Videos" >/dev/null || break; sleep 0.2; done

  front_main
  xdotool key ctrl+q
  for _ in $(seq 100); do kill -0 "$app" 2>/dev/null || break; sleep 0.2; done
}

only=${STOWBOX_SCREENS:-all}  # "dialogs" takes the dialogs' pictures only
if [ "$only" != dialogs ]; then
  take zh_CN.UTF-8 zh_CN "新建仓库" "仓库设置" "关于 Stowbox" "更新 Stowbox" "Stowbox 错误报告"
  take C.UTF-8 en "New repository" "Repository settings" "About Stowbox" "Update Stowbox" "Stowbox error report"
fi
take_dialogs zh_CN.UTF-8 zh_CN "新建备份" "备份说明" "正在备份" "选择要恢复的版本" "仓库浏览器" "查找文件" \
  "出发前" "修改了第三季度总结" "新的照片" "本周的视频"
take_dialogs C.UTF-8 en "New backup" "Backup note" "Backing up" "Choose the version to restore" \
  "Repository browser" "Find files" "Before the trip" "Revised Q3 summary" "New photos" "This week's videos"
echo "screenshots: written to $out"
ls "$out"
