#!/bin/bash
# A rental between three networks on one bridge, each a network namespace of this test:
#   cloud  nginx (TLS from a throwaway authority, a wildcard certificate for the gateway's names,
#          the repository's two sample sites), kestrova-server and kestrova-gateway over one store;
#   home   the host: a real notebook server and the agent's endpoint (relay, marketplace tunnel,
#          address report), behind NAT: outbound masqueraded, every new inbound connection dropped;
#   cafe   the renter: tops up, rents, runs print(6*7) in a kernel over its WebSocket, downloads a
#          file through https://<id>.gw1.kestrova.test/, stops, and finds the ended address refused.
# Names come from per-namespace hosts files. Needs root; without it says so in one line and skips.
# Usage: three_networks.sh SOURCE_DIR SERVER GATEWAY NETWORK_WALK
#   KESTROVA_WALK_BYTES: the download's size (200 MiB); KESTROVA_WALK_HOLD_SECONDS: how long the kernel's
#   WebSocket is held idle before the cell runs again on it (none in CI; 180 for the long run).
set -euo pipefail

if [[ $(id -u) != 0 ]]; then
  echo "three-network rental skipped: network namespaces need root"
  exit 77
fi
source_dir=$1 server=$2 gateway=$3 walk=$4
bytes=${KESTROVA_WALK_BYTES:-$((200 * 1024 * 1024))}
for tool in ip nft nginx openssl jupyter-notebook; do
  command -v "$tool" >/dev/null || PATH=$PATH:/usr/sbin command -v "$tool" >/dev/null \
    || { echo "three-network rental: $tool is missing (bash scripts/setup.sh installs it)"; exit 1; }
done
export PATH=$PATH:/usr/sbin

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
show() { echo "--- $1"; cat "$1" 2>/dev/null | tail -n 30; }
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
cloudIP=10.231.0.1
for ns in $cloud $home $cafe; do
  mkdir -p "/etc/netns/$ns"
  printf '127.0.0.1 localhost\n%s market.kestrova.test gw1.kestrova.test\n' $cloudIP >"/etc/netns/$ns/hosts"
done
ip netns exec $home nft -f - <<'NFT'
table inet home {
  counter inbound_new { }
  chain input {
    type filter hook input priority 0; policy accept;
    iif lo accept
    ct state established,related accept
    ct state new counter name inbound_new drop
  }
  chain postrouting {
    type nat hook postrouting priority 100;
    oifname "eth0" masquerade
  }
}
NFT

step "authority and certificates"
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=walk-authority -keyout "$work/ca.key" -out "$work/ca.pem" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj /CN=kestrova.test -keyout "$work/site.key" -out "$work/site.csr" 2>/dev/null
printf 'subjectAltName=DNS:market.kestrova.test,DNS:gw1.kestrova.test,DNS:*.gw1.kestrova.test\n' >"$work/san.ext"
openssl x509 -req -in "$work/site.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial -days 1 \
  -extfile "$work/san.ext" -out "$work/site.pem" 2>/dev/null

step "cloud: server, gateway, nginx"
secret=walk-payment-secret
ip netns exec $cloud "$server" --listen 127.0.0.1:8787 --db "$work/market.sqlite3" --public-name market.kestrova.test \
  --trusted-proxy 127.0.0.1 --gateway https://gw1.kestrova.test --payment-key-secret $secret >"$work/server.log" 2>&1 &
pids+=($!)
# The gateway opens the store once the server has made it.
listening() { for _ in $(seq 150); do grep -q '^listening' "$1" 2>/dev/null && return 0; sleep 0.1; done; fail "$2 did not start"; }
listening "$work/server.log" kestrova-server
ip netns exec $cloud "$gateway" --listen 127.0.0.1:8788 --db "$work/market.sqlite3" \
  --gateway-origin https://gw1.kestrova.test >"$work/gateway.log" 2>&1 &
pids+=($!)
listening "$work/gateway.log" kestrova-gateway
site() {
  sed -e "s|/etc/letsencrypt/live/[^/]*/fullchain.pem|$work/site.pem|; s|/etc/letsencrypt/live/[^/]*/privkey.pem|$work/site.key|" \
    -e 's/market\.example\.com/market.kestrova.test/g; s/gw1\.workspaces\.example\.com/gw1.kestrova.test/g' "$1"
}
{ site "$source_dir/server/deploy/nginx.conf"; site "$source_dir/server/deploy/nginx-gateway.conf"; } >"$work/sites.conf"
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

step "home: notebook and host"
mkdir -p "$work/notebooks" "$work/jupyter"
head -c "$bytes" /dev/zero >"$work/notebooks/big.bin"
token=$(openssl rand -hex 24)
ip netns exec $home env -u JUPYTER_CONFIG_DIR HOME="$work/jupyter" JUPYTER_TOKEN="$token" \
  JUPYTER_CONFIG_DIR="$work/jupyter/config" JUPYTER_DATA_DIR="$work/jupyter/data" JUPYTER_RUNTIME_DIR="$work/jupyter/runtime" IPYTHONDIR="$work/jupyter/ipython" \
  jupyter-notebook --no-browser --allow-root --ip=127.0.0.1 --port=8888 --port-retries=0 \
  --NotebookApp.allow_remote_access=True \
  --notebook-dir="$work/notebooks" --log-level=WARN >"$work/notebook.log" 2>&1 &
pids+=($!)
for _ in $(seq 150); do
  ip netns exec $cloud bash -c '</dev/tcp/10.231.0.1/443' 2>/dev/null && break
  sleep 0.2
done
ip netns exec $home "$walk" host https://market.kestrova.test "$work/ca.pem" 8888 "$token" >"$work/host.out" 2>"$work/host.log" &
pids+=($!)
for _ in $(seq 150); do grep -q '^machine ' "$work/host.out" && break; sleep 0.2; done
machine=$(sed -n 's/^machine //p' "$work/host.out")
[[ -n $machine ]] || fail "the host did not register"

step "cafe: the rental"
ip netns exec $cafe "$walk" renter https://market.kestrova.test "$work/ca.pem" "$machine" $secret \
  /etc/hosts $cloudIP big.bin "$bytes" | tee "$work/renter.out" || fail "the renter's walk"
grep -q "Gateway connection up" "$work/host.log" || fail "the host's activity never said the gateway was up"

step "home accepted no inbound connection"
ip netns exec $cafe bash -c 'timeout 2 bash -c "</dev/tcp/10.231.0.2/8888"' 2>/dev/null && fail "home accepted a connection"
dropped=$(ip netns exec $home nft list counter inet home inbound_new | sed -n 's/.*packets \([0-9]*\).*/\1/p')
echo "home: new inbound connections dropped: $dropped (the probe from cafe among them); every connection of the rental went out"
[[ $dropped -ge 1 ]] || fail "the drop counter did not count the probe"
echo "three-network rental passed"
