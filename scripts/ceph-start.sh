#!/usr/bin/env bash
# Starts a throw-away Ceph cluster for the S3 tests under DIR: one monitor,
# one OSD on memstore and one RADOS Gateway, plain processes on 127.0.0.1,
# no systemd and no cephx. Writes DIR/env (STOWBOX_S3_ENDPOINT, the user's
# AWS_ACCESS_KEY_ID / AWS_SECRET_ACCESS_KEY) for the tests; stop it with
# scripts/ceph-stop.sh DIR. The OSD keeps its objects in memory, at most
# STOWBOX_CEPH_MEMORY bytes (4 GiB unless set).
set -euo pipefail
dir=${1:?usage: ceph-start.sh DIR}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
unset CEPH_CONF CEPH_ARGS

for tool in ceph-mon ceph-osd radosgw radosgw-admin ceph monmaptool; do
  command -v "$tool" >/dev/null || { echo "ceph-start: $tool is missing (scripts/install-deps test)" >&2; exit 1; }
done

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

mon_port=$(free_port)
gw_port=$(free_port)
while [ "$gw_port" = "$mon_port" ]; do gw_port=$(free_port); done
fsid=$(uuidgen)
conf="$dir/ceph.conf"
mkdir -p "$dir/mon" "$dir/osd" "$dir/run" "$dir/log" "$dir/rgw"

cat >"$conf" <<EOF
[global]
fsid = $fsid
mon host = v2:127.0.0.1:$mon_port
public addr = 127.0.0.1
auth cluster required = none
auth service required = none
auth client required = none
ms mon client mode = crc
run dir = $dir/run
log file = $dir/log/\$name.log
admin socket = $dir/run/\$name.asok
pid file = $dir/run/\$name.pid
keyring = $dir/keyring
osd pool default size = 1
osd pool default min size = 1
osd pool default pg num = 8
osd pool default pgp num = 8
osd pool default pg autoscale mode = off
osd crush chooseleaf type = 0
mon allow pool size one = true
mon allow pool delete = true
mon warn on pool no redundancy = false
mon max pg per osd = 1000
mon data avail warn = 1
mon data avail crit = 0
[mon.a]
mon data = $dir/mon
[osd.0]
osd data = $dir/osd
osd objectstore = memstore
memstore device bytes = ${STOWBOX_CEPH_MEMORY:-4294967296}
osd max object name len = 460
osd max object namespace len = 64
[client]
ms mon client mode = crc
auth client required = none
[client.rgw.gw]
rgw frontends = beast endpoint=127.0.0.1:$gw_port tcp_nodelay=1
rgw data = $dir/rgw
rgw thread pool size = 64
rgw dns name = 127.0.0.1
EOF

C=(-c "$conf")
touch "$dir/keyring"
monmaptool --create --addv a "[v2:127.0.0.1:$mon_port]" --fsid "$fsid" "$dir/monmap" >/dev/null
ceph-mon "${C[@]}" --mkfs -i a --monmap "$dir/monmap" 2>>"$dir/log/setup.log"
ceph-mon "${C[@]}" -i a 2>>"$dir/log/setup.log"

osd_uuid=$(uuidgen)
osd_id=$(ceph "${C[@]}" osd new "$osd_uuid" 2>>"$dir/log/setup.log")
ceph-osd "${C[@]}" -i "$osd_id" --mkfs --osd-uuid "$osd_uuid" 2>>"$dir/log/setup.log" >/dev/null
ceph-osd "${C[@]}" -i "$osd_id" 2>>"$dir/log/setup.log"

radosgw "${C[@]}" -n client.rgw.gw 2>>"$dir/log/setup.log"

# The gateway answers once its pools exist.
for _ in $(seq 1 240); do
  if curl -s -o /dev/null "http://127.0.0.1:$gw_port/"; then break; fi
  sleep 0.25
done
curl -s -o /dev/null "http://127.0.0.1:$gw_port/" || {
  echo "ceph-start: the gateway on port $gw_port did not answer; see $dir/log" >&2; exit 1; }

access=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n' | tr a-f A-F)
secret=$(head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n')
radosgw-admin "${C[@]}" user create --uid=stowbox --display-name=stowbox \
  --access-key="$access" --secret="$secret" >/dev/null 2>>"$dir/log/setup.log"

cat >"$dir/env" <<EOF
STOWBOX_S3_ENDPOINT=http://127.0.0.1:$gw_port
AWS_ACCESS_KEY_ID=$access
AWS_SECRET_ACCESS_KEY=$secret
EOF
echo "ceph-start: gateway at http://127.0.0.1:$gw_port (env in $dir/env)"
