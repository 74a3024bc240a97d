#!/usr/bin/env python3
# Waiting hosts for bench/server.sh: registers N machines on the server at BASE, then, after a line
# on its standard input, holds one waiting status request per machine (asked again whenever
# answered) until its standard input closes. With "abandon ROUNDS", instead opens and drops ROUNDS waiting requests (5,000 at a time)
# and returns: the server must release each one at once. Loopback only.
import asyncio, http.client, json, sys, urllib.parse

base = urllib.parse.urlsplit(sys.argv[1])
count = int(sys.argv[2])
mode = sys.argv[3] if len(sys.argv) > 3 else "hold"
host, port = base.hostname, base.port
assert host in ("127.0.0.1", "localhost", "::1"), "loopback only"


def register(n):
    machines = []
    conn = http.client.HTTPConnection(host, port)
    for i in range(n):
        body = json.dumps({"host_id": f"waiting-host-{i}", "gpu_name": "Waiting GPU", "vram_gb": 24, "hourly_rate": 10})
        conn.request("POST", "/api/machines/register", body, {"Content-Type": "application/json"})
        reply = json.loads(conn.getresponse().read())
        machines.append((reply["machine_id"], reply["machine_token"]))
    return machines


def statusRequest(machine, token):
    return (f"GET /api/machines/{machine}/status?wait=30&known=available HTTP/1.1\r\nHost: {host}:{port}\r\n"
            f"Authorization: Bearer {token}\r\n\r\n").encode()


async def hold(machine, token, waiting):
    reader, writer = await asyncio.open_connection(host, port)
    request = statusRequest(machine, token)
    while True:
        writer.write(request)
        await writer.drain()
        waiting.add(machine)
        head = await reader.readuntil(b"\r\n\r\n")
        length = int([l for l in head.split(b"\r\n") if l.lower().startswith(b"content-length:")][0].split(b":")[1])
        await reader.readexactly(length)


async def holdAll(machines):
    waiting = set()
    tasks = [asyncio.create_task(hold(m, t, waiting)) for m, t in machines]
    while len(waiting) < len(machines):
        await asyncio.sleep(0.1)
    print(f"waiting: {len(machines)}", flush=True)
    await asyncio.get_running_loop().run_in_executor(None, sys.stdin.read)
    for task in tasks:
        task.cancel()


async def abandon(machines, rounds):
    batch = 5000
    for start in range(0, rounds, batch):
        writers = []
        for i in range(start, min(rounds, start + batch)):
            machine, token = machines[i % len(machines)]
            _, writer = await asyncio.open_connection(host, port)
            writer.write(statusRequest(machine, token))
            writers.append(writer)
        await asyncio.gather(*(w.drain() for w in writers))
        await asyncio.sleep(0.2)
        for writer in writers:
            writer.close()
        await asyncio.gather(*(w.wait_closed() for w in writers), return_exceptions=True)
    print(f"abandoned: {rounds}", flush=True)


machines = register(count)
print(f"registered: {count}", flush=True)
if mode == "abandon":
    asyncio.run(abandon(machines, int(sys.argv[4])))
else:
    sys.stdin.readline()
    asyncio.run(holdAll(machines))
