#!/usr/bin/env bash
# The installed systemd user unit on a new account: systemd-analyze finds no
# fault in it, and its ExecStart line, run as systemd would on an account
# with no settings and no repository, creates the default repository, serves
# and stops cleanly on SIGTERM (KillSignal), twice in a row.
# usage: unit_test.sh BUILD_DIR
. "$(dirname "${BASH_SOURCE[0]}")/../install_prefix.sh"

unit=$prefix/lib/systemd/user/stowbox.service
[ -s "$unit" ] || fail "no unit"
command -v systemd-analyze >/dev/null || fail "systemd-analyze is missing (scripts/install-deps test)"
verify=$(systemd-analyze verify --man=no "$unit" 2>&1) || fail "systemd-analyze verify: $verify"
[ -z "$verify" ] || fail "systemd-analyze verify: $verify"

exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
[ -n "$exec_start" ] || fail "no ExecStart"
account=$(mktemp -d)
log=$account/service.log
trap 'rm -rf "$prefix" "$account"' EXIT

# A namespace of its own with loopback only: the service's LAN part stays in it.
isolate=(unshare --net)
[ "$(id -u)" -eq 0 ] || isolate=(unshare --net --map-root-user)

for start in first second; do
    # The environment systemd gives a user's service on an account that has
    # nothing yet: HOME, PATH and no settings of ours.
    env -i HOME="$account" PATH=/usr/bin:/bin LANG=C.UTF-8 \
        "${isolate[@]}" bash -c "exec $exec_start" >"$log" 2>&1 &
    service=$!
    for _ in $(seq 600); do
        grep -q "service started" "$log" && break
        kill -0 $service 2>/dev/null || fail "$start start ended: $(cat "$log")"
        sleep 0.1
    done
    grep -q "service started" "$log" || fail "$start start never served: $(cat "$log")"
    repository=$account/.local/share/Stowbox/repository
    [ -f "$repository/backup.db" ] || fail "no default repository after the $start start: $(cat "$log")"
    if [ $start = first ]; then
        grep -q "first start: creating the default repository in $repository" "$log" ||
            fail "the first start does not say where: $(cat "$log")"
    else
        grep -q "first start" "$log" && fail "the second start created again: $(cat "$log")"
    fi
    kill -TERM $service
    status=0
    wait $service || status=$?
    [ $status -eq 0 ] || fail "$start stop exited $status: $(cat "$log")"
    grep -q "service stopped" "$log" || fail "$start stop: $(cat "$log")"
done
echo "unit: verified; a new account's first start creates the repository and serves"
