#!/usr/bin/env bash
# usage: wait-for-port.sh HOST PORT [SECONDS] — waits until something listens there.
host="$1" port="$2" limit="${3:-60}"
for ((i = 0; i < limit * 10; i++)); do
  (exec 3<>"/dev/tcp/$host/$port") 2>/dev/null && exit 0
  sleep 0.1
done
echo "nothing listens on $host:$port after ${limit}s" >&2
exit 1
