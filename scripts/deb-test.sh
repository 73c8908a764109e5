#!/usr/bin/env bash
# Installs the package on this machine with apt-get, checks what a user gets
# (the version, the man pages, the systemd user unit, a backup and restore by
# the installed program in a scratch HOME), then purges it and checks that no
# file of ours is left. Needs root; refuses when stowbox is already installed.
# usage: deb-test.sh [PACKAGE.deb]   (default: the one scripts/deb-build.sh made)
set -euo pipefail
cd "$(dirname "$0")/.."
fail() { echo "deb-test: FAIL: $*" >&2; exit 1; }

[ "$(id -u)" -eq 0 ] || fail "needs root (it installs and purges a package)"
version=$(dpkg-parsechangelog -l debian/changelog -S Version)
deb=$(realpath "${1:-build/deb/stowbox_${version}_amd64.deb}")
[ -f "$deb" ] || fail "no $deb (make deb)"
if dpkg-query -W -f='${Status}' stowbox 2>/dev/null | grep -q installed; then
    fail "stowbox is installed already; this test would purge it"
fi

# Every place a package or its scripts may write, outside users' homes.
places=(/etc /usr /var/lib /opt)
ours() { find "${places[@]}" -xdev -iname '*stowbox*' 2>/dev/null | sort; }
before=$(mktemp); listed=$(mktemp); account=$(mktemp -d)
trap 'rm -rf "$before" "$listed" "$account"; apt-get purge -y -qq stowbox >/dev/null 2>&1 || true' EXIT
ours >"$before"

export DEBIAN_FRONTEND=noninteractive
apt-get install -y -qq --no-install-recommends "$deb" >/dev/null || fail "apt-get install"
dpkg -L stowbox >"$listed"

[ "$(stowbox-cli --version)" = "stowbox-cli $version" ] || fail "version: $(stowbox-cli --version)"
[ "$(command -v stowbox-cli)" = /usr/bin/stowbox-cli ] || fail "stowbox-cli is not the installed one"
for page in stowbox-cli stowbox; do
    man -w "$page" >/dev/null || fail "no man page $page"
done
unit=/usr/lib/systemd/user/stowbox.service
grep -qx "ExecStart=/usr/bin/stowbox-cli run --create-default" "$unit" || fail "unit: $(grep ExecStart "$unit")"
verify=$(systemd-analyze verify --man=no "$unit" 2>&1) || fail "systemd-analyze verify: $verify"
[ -z "$verify" ] || fail "systemd-analyze verify: $verify"
for file in /usr/share/stowbox/publisher_key.pem /usr/share/locale/zh_CN/LC_MESSAGES/stowbox.mo \
    /usr/share/applications/stowbox.desktop /usr/share/icons/hicolor/scalable/apps/Stowbox.svg \
    /usr/share/bash-completion/completions/stowbox-cli /usr/share/zsh/vendor-completions/_stowbox-cli \
    /usr/share/doc/stowbox/copyright /usr/share/doc/stowbox/changelog.gz; do
    [ -s "$file" ] || fail "not installed: $file"
done
# Depends came from the binaries: every library they need is there.
for program in /usr/bin/stowbox /usr/bin/stowbox-cli; do
    missing=$(ldd "$program" | grep 'not found' || true)
    [ -z "$missing" ] || fail "$program lacks $missing"
done

# A backup and a restore by the installed program, as a user with nothing yet,
# in a network namespace of its own (loopback only).
mkdir -p "$account/data/sub" "$account/restored"
printf 'first file\n' >"$account/data/a.txt"
head -c 300000 /dev/urandom >"$account/data/sub/b.bin"
as_user() {
    env -i HOME="$account" PATH=/usr/bin:/bin LANG=C.UTF-8 unshare --net \
        stowbox-cli --no-lan -q "$@"
}
as_user init "$account/repository" >/dev/null || fail "init"
as_user backup "$account/data" >/dev/null || fail "backup"
as_user restore "$account/data" --to "$account/restored" >/dev/null || fail "restore"
diff -r "$account/data" "$account/restored/data" || fail "the restore differs from the data"

apt-get purge -y -qq stowbox >/dev/null || fail "apt-get purge"
dpkg-query -W -f='${Status}' stowbox 2>/dev/null | grep -q installed && fail "still installed after purge"
while read -r path; do
    # Shared folders (/usr, /usr/share/man/man1 ...) stay; our own must go.
    if [ -e "$path" ] && { [ ! -d "$path" ] || [[ "$path" == *stowbox* ]]; }; then
        fail "left after purge: $path"
    fi
done <"$listed"
left=$(comm -13 "$before" <(ours))
[ -z "$left" ] || fail "left after purge: $left"
echo "deb-test: $(basename "$deb") installs, backs up and restores, and purges clean"
