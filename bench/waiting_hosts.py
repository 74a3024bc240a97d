#!/usr/bin/env python3
# Waiting hosts for bench/server.sh: registers N machines on the server at BASE, then obeys the lines
# of its standard input until it closes: "hold" opens one waiting status request per machine, each
# asked again whenever answered, and says "waiting" once all are sent; "drop" closes them all and
# says "dropped". The first waits last 1 to 30 s, spread evenly, the later ones 30 s: the hosts
# come back at the steady rate of hosts whose waits began at different moments, not all at once.
# With "abandon ROUNDS", instead opens and drops ROUNDS waiting requests (5,000 at a time) and
# returns: the server must release each one at once. Loopback only.
import asyncio, http.client, json, sys, urllib.parse

base = urllib.parse.urlsplit(sys.argv[1])
count = int(sys.argv[2])
mode = sys.argv[3] if len(sys.argv) > 3 else "hold"
host, port = base.hostname, base.port
assert host in ("127.0.0.1", "localhost", "::1"), "loopback only"
longestWait = 30


def register(n):
    machines = []
    conn = http.client.HTTPConnection(host, port)
    for i in range(n):
        body = json.dumps({"host_id": f"waiting-host-{i}", "gpu_name": "Waiting GPU", "vram_gb": 24, "hourly_rate": 10})
        conn.request("POST", "/api/machines/register", body, {"Content-Type": "application/json"})
        reply = json.loads(conn.getresponse().read())
        machines.append((reply["machine_id"], reply["machine_token"]))
    return machines


def statusRequest(machine, token, wait=longestWait):
    return (f"GET /api/machines/{machine}/status?wait={wait}&known=available HTTP/1.1\r\nHost: {host}:{port}\r\n"
            f"Authorization: Bearer {token}\r\n\r\n").encode()


async def hold(machine, token, firstWait, sent):
    reader, writer = await asyncio.open_connection(host, port)
    try:
        request = statusRequest(machine, token, firstWait)
        while True:
            writer.write(request)
            await writer.drain()
            sent.add(machine)
            head = await reader.readuntil(b"\r\n\r\n")
            length = int([l for l in head.split(b"\r\n") if l.lower().startswith(b"content-length:")][0].split(b":")[1])
            await reader.readexactly(length)
            request = statusRequest(machine, token)
    finally:
        writer.close()


async def obey(machines):
    loop = asyncio.get_running_loop()
    tasks = []
    while line := (await loop.run_in_executor(None, sys.stdin.readline)).strip():
        if line == "hold" and not tasks:
            sent = set()
            tasks = [asyncio.create_task(hold(m, t, 1 + i * longestWait // len(machines), sent))
                     for i, (m, t) in enumerate(machines)]
            while len(sent) < len(machines):
                await asyncio.sleep(0.1)
            print(f"waiting: {len(machines)}", flush=True)
        elif line == "drop":
            for task in tasks:
                task.cancel()
            await asyncio.gather(*tasks, return_exceptions=True)
            tasks = []
            print("dropped", flush=True)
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
    asyncio.run(obey(machines))
