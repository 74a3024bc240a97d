#!/bin/bash
# A rental between two program windows on three networks, each a network namespace of this test on
# one bridge:
#   cloud  nginx (TLS from a throwaway authority, a wildcard certificate for the gateway's names,
#          the repository's two sample sites, and the identity service's name in front of the
#          suites' identity emulator), kestrova-server and kestrova-gateway over PostgreSQL;
#   home   the host's program behind NAT: outbound masqueraded, every new inbound connection dropped;
#   cafe   the renter's program.
# Names come from per-namespace hosts files, the authority from per-namespace copies of the system's
# trust store (/etc/netns/<name>/, which `ip netns exec` puts over /etc). three_networks.test.mjs
# drives the windows; this script then reads home's counters. Needs root and the identity emulator
# (KESTROVA_TEST_AUTH_EMULATOR); without them says so in one line and skips.
# Usage: three_networks.sh SOURCE_DIR SERVER GATEWAY   (under a display; KESTROVA_PROGRAM set)
set -euo pipefail

if [[ $(id -u) != 0 ]]; then
  echo "three-network rental skipped: network namespaces need root"
  exit 77
fi
if [[ -z ${KESTROVA_TEST_AUTH_EMULATOR:-} ]]; then
  echo "three-network rental skipped: needs KESTROVA_TEST_AUTH_EMULATOR"
  exit 77
fi
source_dir=$1 server=$2 gateway=$3
export PATH=$PATH:/usr/sbin
for tool in ip nft nginx openssl curl node jupyter-notebook WebKitWebDriver; do
  command -v "$tool" >/dev/null || { echo "three-network rental: $tool is missing (bash scripts/setup.sh installs it)"; exit 1; }
done

tag=kv$$
cloud=$tag-cloud home=$tag-home cafe=$tag-cafe net=$tag-net
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  for ns in $cloud $home $cafe $net; do ip netns del "$ns" 2>/dev/null || true; rm -rf "/etc/netns/$ns"; done
  rm -rf "$work"
}
trap cleanup EXIT
step() { echo "step: $*"; }
show() { echo "--- $1"; tail -n 30 "$1" 2>/dev/null; }
fail() {
  echo "three-network rental failed: $*"
  for log in "$work"/*.log; do show "$log"; done
  exit 1
}

step "networks"
ip netns add $net
ip netns exec $net ip link add br0 type bridge
ip netns exec $net ip link set br0 up
address=1
for ns in $cloud $home $cafe; do
  ip netns add "$ns"
  ip link add "$tag$address" type veth peer name "${tag}p$address"
  ip link set "$tag$address" netns "$ns" name eth0
  ip link set "${tag}p$address" netns $net
  ip netns exec $net ip link set "${tag}p$address" master br0 up
  ip netns exec "$ns" ip addr add "10.231.0.$address/24" dev eth0
  ip netns exec "$ns" ip link set eth0 up
  ip netns exec "$ns" ip link set lo up
  address=$((address + 1))
done
cloudIP=10.231.0.1 homeIP=10.231.0.2
for ns in $cloud $home $cafe; do
  mkdir -p "/etc/netns/$ns"
  printf '127.0.0.1 localhost\n%s market.kestrova.test gw1.kestrova.test identity.kestrova.test\n' $cloudIP \
    >"/etc/netns/$ns/hosts"
done
# New inbound TCP connections counted apart, so that the rental's own count can be read: none.
ip netns exec $home nft -f - <<'NFT'
table inet home {
  counter inbound_tcp { }
  counter inbound_other { }
  chain input {
    type filter hook input priority 0; policy accept;
    iif lo accept
    ct state established,related accept
    ct state new tcp flags syn counter name inbound_tcp drop
    ct state new counter name inbound_other drop
  }
  chain postrouting {
    type nat hook postrouting priority 100;
    oifname "eth0" masquerade
  }
}
NFT
inboundTCP() { ip netns exec $home nft list counter inet home inbound_tcp | sed -n 's/.*packets \([0-9]*\).*/\1/p'; }

step "authority, certificates, trust stores"
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=walk-authority -keyout "$work/ca.key" -out "$work/ca.pem" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj /CN=kestrova.test -keyout "$work/site.key" -out "$work/site.csr" 2>/dev/null
printf 'subjectAltName=DNS:market.kestrova.test,DNS:identity.kestrova.test,DNS:gw1.kestrova.test,DNS:*.gw1.kestrova.test\n' \
  >"$work/san.ext"
openssl x509 -req -in "$work/site.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial -days 1 \
  -extfile "$work/san.ext" -out "$work/site.pem" 2>/dev/null
# The programs trust the system's store, as a deployment with a public certificate relies on: in
# home and cafe that store is a copy with the authority added, the way a local authority is
# installed (in the bundle, and by its hash for OpenSSL's folder lookup). No private key is copied.
for ns in $home $cafe; do
  ssl=/etc/netns/$ns/ssl
  mkdir -p "$ssl"
  for entry in /etc/ssl/*; do [[ $entry == /etc/ssl/private ]] || cp -a "$entry" "$ssl/"; done
  mkdir -m 700 "$ssl/private"
  cp "$work/ca.pem" "$ssl/certs/kestrova-walk-authority.pem"
  cat "$work/ca.pem" >>"$ssl/certs/ca-certificates.crt"
  ln -s kestrova-walk-authority.pem "$ssl/certs/$(openssl x509 -hash -noout -in "$work/ca.pem").0"
done

step "cloud: PostgreSQL, server, gateway, identity, nginx"
ip netns exec $cloud bash "$source_dir/scripts/postgres.sh" "$work/postgres" 5432 >"$work/postgres.log" 2>&1 &
pids+=($!)
for _ in $(seq 300); do grep -q '^postgresql://' "$work/postgres.log" && break; sleep 0.1; done
database=$(grep -m 1 '^postgresql://' "$work/postgres.log") || fail "PostgreSQL did not start"
ip netns exec $cloud "$server" --listen 127.0.0.1:8787 --db "$database" --public-name market.kestrova.test \
  --trusted-proxy 127.0.0.1 --gateway https://gw1.kestrova.test --allow-origin app://localhost --test-checkout \
  --identity-emulator-url https://identity.kestrova.test >"$work/server.log" 2>&1 &
pids+=($!)
# The gateway opens the store once the server has made it.
listening() { for _ in $(seq 150); do grep -q '^listening' "$1" 2>/dev/null && return 0; sleep 0.1; done; fail "$2 did not start"; }
listening "$work/server.log" kestrova-server
ip netns exec $cloud "$gateway" --listen 127.0.0.1:8788 --db "$database" \
  --gateway-origin https://gw1.kestrova.test >"$work/gateway.log" 2>&1 &
pids+=($!)
listening "$work/gateway.log" kestrova-gateway
# The identity service stands on the internet; here the suites' emulator is reached from cloud's
# nginx through a socket file.
node "$source_dir/tests/support/socket_forward.mjs" "unix:$work/identity.sock" "$KESTROVA_TEST_AUTH_EMULATOR" \
  >"$work/identity-forward.log" 2>&1 &
pids+=($!)
site() {
  sed -e "s|/etc/letsencrypt/live/[^/]*/fullchain.pem|$work/site.pem|; s|/etc/letsencrypt/live/[^/]*/privkey.pem|$work/site.key|" \
    -e 's/market\.example\.com/market.kestrova.test/g; s/gw1\.workspaces\.example\.com/gw1.kestrova.test/g' "$1"
}
{
  site "$source_dir/server/deploy/nginx.conf"
  site "$source_dir/server/deploy/nginx-gateway.conf"
  cat <<SITE
server {
    listen 443 ssl;
    server_name identity.kestrova.test;
    ssl_certificate     $work/site.pem;
    ssl_certificate_key $work/site.key;
    location / {
        proxy_pass http://unix:$work/identity.sock;
        proxy_set_header Host \$host;
    }
}
SITE
} >"$work/sites.conf"
mkdir -p "$work/nginx"
cat >"$work/nginx.conf" <<CONF
daemon off;
master_process off;
pid $work/nginx.pid;
events { worker_connections 512; }
http {
  access_log $work/access.log;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  include $work/sites.conf;
}
CONF
ip netns exec $cloud nginx -p "$work/nginx" -e "$work/nginx-error.log" -c "$work/nginx.conf" >"$work/nginx.log" 2>&1 &
pids+=($!)
for _ in $(seq 150); do
  ip netns exec $cafe bash -c "</dev/tcp/$cloudIP/443" 2>/dev/null && break
  sleep 0.2
done
# Node starts slower than nginx on a loaded machine.
for _ in $(seq 150); do grep -q forwarding "$work/identity-forward.log" && break; sleep 0.2; done
grep -q forwarding "$work/identity-forward.log" || fail "the identity service's forward did not start"

step "home and cafe: the rental in the programs' windows"
KESTROVA_HOME_NAMESPACE=$home KESTROVA_CAFE_NAMESPACE=$cafe KESTROVA_CLOUD_ADDRESS=$cloudIP \
  KESTROVA_MARKETPLACE_URL=https://market.kestrova.test \
  node --test "$source_dir/tests/e2e/three_networks.test.mjs" || fail "the rental in the windows"

step "home accepted no inbound connection"
during=$(inboundTCP)
[[ $during == 0 ]] || fail "home was asked for $during inbound TCP connections during the rental"
ip netns exec $cafe bash -c "timeout 2 bash -c '</dev/tcp/$homeIP/443'" 2>/dev/null && fail "home accepted a connection"
probed=$(inboundTCP)
echo "home: inbound TCP connections asked for during the rental: $during; dropped once probed from cafe: $probed packets"
[[ $probed -ge 1 ]] || fail "the drop counter did not count the probe"
echo "three-network rental passed"
