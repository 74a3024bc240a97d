#!/usr/bin/env python3
"""The marketplace of bench/server.sh's load model, written where the bench needs it.

usage: server_model.py FOLDER SECRET PROCESSES
Writes FOLDER/seed.sql (10,000 listed machines whose hosts poll, 1,000 funded renters, each
balance backed by a payment so the books hold, and orders for the top-ups made during the run) and,
for each process P, the wrk scripts FOLDER/{list,pairs,beats,topups}.P.lua over its share.
"""
import base64, hashlib, hmac, json, os, random, sys, time

folder, secret, processes = sys.argv[1], sys.argv[2].encode(), int(sys.argv[3])
MACHINES, RENTERS, RENTED, TOPUPS = 10_000, 1_000, 500, 4_000
random.seed(7)
now_ms = int(time.time() * 1000)
gpus = ["RTX 4090", "RTX 3090", "A100", "L4", "H100", "RTX A6000", "T4", "L40S"]
memories = [8, 12, 16, 24, 48, 80]

def token(i):  # a machine token's shape: 43 characters of [0-9A-Za-z]
    return "k" + str(i).rjust(42, "0")

def identity(user):
    b = lambda o: base64.urlsafe_b64encode(json.dumps(o).encode()).decode().rstrip("=")
    now = int(time.time())
    return b({"alg": "none", "typ": "JWT"}) + "." + b({"iss": "https://securetoken.google.com/demo-kestrova",
        "aud": "demo-kestrova", "sub": user, "iat": now, "exp": now + 7200}) + "."

machines = [f"bm{i:05d}" for i in range(MACHINES)]
renters = [f"bench-renter-{i}" for i in range(RENTERS)]
tokens = {r: identity(r) for r in renters}

with open(os.path.join(folder, "seed.sql"), "w") as sql:
    sql.write("BEGIN;\n")
    for start in range(0, MACHINES, 500):
        rows = []
        for i in range(start, start + 500):
            rate = 60 + random.randrange(0, 40000, 10)
            rows.append(f"('{machines[i]}','bench-host-{i}','{random.choice(gpus)}',{random.choice(memories)},{rate},{now_ms})")
        sql.write("INSERT INTO machines(id, host_id, gpu_name, vram_gb, hourly_rate_paise, last_heard_at) VALUES "
                  + ",".join(rows) + ";\n")
        rows = [f"('{machines[i]}','{hashlib.sha256(token(i).encode()).hexdigest()}')" for i in range(start, start + 500)]
        sql.write("INSERT INTO machine_tokens(machine_id, token_hash) VALUES " + ",".join(rows) + ";\n")
    for i, r in enumerate(renters):
        sql.write(f"INSERT INTO orders(id, user_id, amount, created_at) VALUES ('order_seed{i}','{r}',5000000,{now_ms});\n")
        sql.write(f"INSERT INTO payments(payment_id, order_id, user_id, amount, created_at) VALUES "
                  f"('pay_seed{i}','order_seed{i}','{r}',5000000,{now_ms});\n")
        sql.write(f"INSERT INTO users(id, balance) VALUES ('{r}',5000000);\n")
    topups = []
    for i in range(TOPUPS):
        r = renters[i % RENTERS]
        order, pay = f"order_top{i}", f"pay_top{i}"
        sql.write(f"INSERT INTO orders(id, user_id, amount, created_at) VALUES ('{order}','{r}',10000,{now_ms});\n")
        sig = hmac.new(secret, f"{order}|{pay}".encode(), hashlib.sha256).hexdigest()
        topups.append((tokens[r], order, pay, sig))
    sql.write("COMMIT;\n")

def lua(value):
    return json.dumps(value)

def share(items, p):
    return items[p::processes]

# The page's filters: a search, memory, price and order, each first page as the page asks for it.
pages = ["/api/machines?limit=50", "/api/machines?limit=50&sort=price-asc",
         "/api/machines?limit=50&min_vram=24&sort=price-desc", "/api/machines?limit=50&max_price=120&sort=vram-desc",
         "/api/machines?limit=50&q=rtx&min_vram=16", "/api/machines?limit=50&q=a100&max_price=300&sort=price-asc"]

for p in range(processes):
    with open(os.path.join(folder, f"list.{p}.lua"), "w") as f:
        f.write("local pages = {" + ",".join(lua(x) for x in pages) + "}\nlocal n = 0\n"
                "function request() n = n + 1; return wrk.format('GET', pages[n % #pages + 1]) end\n")
    beats = share(list(range(MACHINES)), p)
    with open(os.path.join(folder, f"beats.{p}.lua"), "w") as f:
        f.write("local ids = {" + ",".join(lua(machines[i]) for i in beats) + "}\n"
                "local keys = {" + ",".join(lua(token(i)) for i in beats) + "}\n"
                "local n = 0\nlocal count = 0\nfunction setup(t) count = count + 1; t:set('offset', count * 997) end\n"
                "function init() n = offset end\n"
                "function request() n = n % #ids + 1; return wrk.format('GET', '/api/machines/' .. ids[n] .. '/status',"
                " {['Authorization'] = 'Bearer ' .. keys[n]}) end\n")
    # Two renters per machine on the first RENTED machines, so starts race, across processes too.
    mine = share(list(range(RENTERS)), p)
    with open(os.path.join(folder, f"pairs.{p}.lua"), "w") as f:
        f.write("local renters = {" + ",".join("{token=%s, machine=%s}" % (lua(tokens[renters[i]]), lua(machines[i % RENTED]))
                                              for i in mine) + "}\n")
        f.write("""local count, threads = 0, {}
function setup(thread) count = count + 1; thread:set("index", count); table.insert(threads, thread) end
function init() n = index; rental = nil; stops, refused, failed = 0, 0, 0 end
function request()
  local me = renters[n]
  local headers = {["Authorization"] = "Bearer " .. me.token, ["Content-Type"] = "application/json"}
  if rental then
    return wrk.format("POST", "/api/rentals/stop", headers, '{"rental_id":"' .. rental .. '","machine_id":"' .. me.machine .. '"}')
  end
  return wrk.format("POST", "/api/rentals/start", headers, '{"machine_id":"' .. me.machine .. '"}')
end
function response(status, headers, body)
  if rental then
    if status == 200 then stops = stops + 1 else failed = failed + 1 end
    rental = nil
    n = (n + 63) % #renters + 1
  elseif status == 200 then
    rental = string.match(body, '"rental_id":"([^"]+)"')
  elseif status == 409 then
    refused = refused + 1
    n = (n + 63) % #renters + 1
  else
    failed = failed + 1
  end
end
function done()
  local p, r, f = 0, 0, 0
  for _, t in ipairs(threads) do p = p + t:get("stops"); r = r + t:get("refused"); f = f + t:get("failed") end
  io.write(string.format("pairs %d refused %d failed %d\\n", p, r, f))
end
""")
    with open(os.path.join(folder, f"topups.{p}.lua"), "w") as f:
        f.write("local topups = {" + ",".join("{%s,%s,%s,%s}" % tuple(lua(x) for x in t) for t in share(topups, p)) + "}\n")
        f.write("""local n = 0
function request()
  n = n % #topups + 1
  local t = topups[n]
  return wrk.format("POST", "/api/payments/verify", {["Authorization"] = "Bearer " .. t[1], ["Content-Type"] = "application/json"},
    '{"razorpay_payment_id":"' .. t[3] .. '","razorpay_order_id":"' .. t[2] .. '","razorpay_signature":"' .. t[4] .. '","amount_paid":100}')
end
""")
