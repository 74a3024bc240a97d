#!/usr/bin/env bash
# Runs a throwaway PostgreSQL cluster for the suites on a loopback port, in the foreground; the
# cluster's folder is removed when it stops. Database `kestrova`, user `kestrova`, no password
# (trust on loopback only: nothing but this machine's suites reach it).
# usage: postgres.sh FOLDER PORT
# The server refuses to run as root, so under root the cluster belongs to `nobody`; when FOLDER's
# parents do not let others through (a checkout in a private folder), it goes to a fresh folder
# under /tmp instead.
set -euo pipefail
folder="${1:?folder}"
port="${2:?port}"
bin="$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -n 1)"

rm -rf "$folder"
mkdir -p "$folder"
as=()
if [ "$(id -u)" = 0 ]; then
  as=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
  if ! "${as[@]}" test -x "$folder"; then
    rmdir "$folder"
    folder=$(mktemp -d /tmp/kestrova-postgres.XXXXXX)
  fi
  chown nobody:nogroup "$folder"
fi
trap 'rm -rf "$folder"' EXIT

"${as[@]}" "$bin/initdb" -D "$folder/data" -U kestrova --auth=trust --no-sync -E UTF8 --locale=C.UTF-8 >/dev/null
# Durability is not wanted from a cluster that lives as long as one test run.
"${as[@]}" "$bin/postgres" -D "$folder/data" -h 127.0.0.1 -p "$port" -k "$folder" \
  -c fsync=off -c synchronous_commit=off -c full_page_writes=off -c max_connections=200 &
server=$!
trap 'kill -INT "$server" 2>/dev/null' TERM INT
for ((i = 0; i < 300; i++)); do
  "$bin/pg_isready" -q -U kestrova -h 127.0.0.1 -p "$port" && break
  sleep 0.1
done
"$bin/createdb" -h 127.0.0.1 -p "$port" -U kestrova kestrova
echo "postgresql://kestrova@127.0.0.1:$port/kestrova"
wait "$server" || wait "$server"
