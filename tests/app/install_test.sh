#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks what a desktop user
# gets: the program, its desktop entry naming it, the icon in the theme's
# folders and the autostart template.
# usage: install_test.sh BUILD_DIR
. "$(dirname "${BASH_SOURCE[0]}")/../install_prefix.sh"

[ -x "$prefix/bin/stowbox" ] || fail "no program"
entry=$prefix/share/applications/stowbox.desktop
grep -qx "Exec=stowbox" "$entry" || fail "desktop entry does not start the program"
grep -qx "Icon=Stowbox" "$entry" || fail "desktop entry names no icon"
for size in 16 22 24 32 48 64 96 128 256; do
    icon=$prefix/share/icons/hicolor/${size}x${size}/apps/Stowbox.png
    [ -s "$icon" ] || fail "no ${size}px icon"
    # The PNG header's width (bytes 16-19, big-endian).
    width=$(od -An -tu1 -j16 -N4 "$icon" | awk '{print ((($1 * 256) + $2) * 256 + $3) * 256 + $4}')
    [ "$width" = "$size" ] || fail "the ${size}px icon is $width wide"
done
grep -q "<svg" "$prefix/share/icons/hicolor/scalable/apps/Stowbox.svg" || fail "no scalable icon"
grep -qx "Exec=stowbox" "$prefix/share/stowbox/stowbox.desktop" || fail "no autostart template"
echo "install: program, desktop entry, icons and autostart template in place"
