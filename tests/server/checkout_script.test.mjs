// The test-mode checkout script in a real browser: overlay, pay through the backend, cancel.
// Needs SERVER_PROGRAM (the server binary) and Chromium; signs users up on the identity
// emulator named by KESTROVA_TEST_AUTH_EMULATOR, and skips without it.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { createServer } from "node:http";
import { createInterface } from "node:readline";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";

const emulator = process.env.KESTROVA_TEST_AUTH_EMULATOR;
const skip = emulator ? false : "KESTROVA_TEST_AUTH_EMULATOR is not set: start scripts/auth-emulator.sh PORT first";

let dir, backend, backendURL, pageServer, pageURL, browser;

function listen(server) {
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server.address().port)));
}

async function startBackend(origin) {
  backend = spawn(process.env.SERVER_PROGRAM, ["--listen", "127.0.0.1:0", "--db", join(dir, "db.sqlite3"),
    "--test-checkout", "--allow-origin", origin], { stdio: ["ignore", "pipe", "inherit"] });
  const lines = createInterface({ input: backend.stdout });
  for await (const line of lines) {
    const match = /^listening on (http:\/\/127\.0\.0\.1:\d+)$/.exec(line);
    if (match) return match[1];
  }
  throw new Error("backend did not announce its port");
}

async function signUp() {
  const reply = await fetch(`http://${emulator}/identitytoolkit.googleapis.com/v1/accounts:signUp?key=any`, {
    method: "POST", headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ email: `checkout-${Date.now()}-${Math.random()}@example.test`, password: "test-password-1",
      returnSecureToken: true }),
  });
  return (await reply.json()).idToken;
}

async function backendCall(path, token, body) {
  const reply = await fetch(backendURL + path, {
    method: body === undefined ? "GET" : "POST",
    headers: { "Content-Type": "application/json", Authorization: `Bearer ${token}` },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  return reply.json();
}

before(async () => {
  if (skip) return;
  dir = mkdtempSync(join(tmpdir(), "server-checkout-"));
  pageServer = createServer((request, response) => {
    response.setHeader("Content-Type", "text/html; charset=utf-8");
    response.end(`<!doctype html><html><body><script src="${backendURL}/dev/checkout.js"></script></body></html>`);
  });
  const pagePort = await listen(pageServer);
  pageURL = `http://127.0.0.1:${pagePort}/`;
  backendURL = await startBackend(`http://127.0.0.1:${pagePort}`);
  browser = await chromium.launch({ executablePath: process.env.CHROMIUM || "/usr/bin/chromium", args: ["--no-sandbox"] });
});

after(async () => {
  await browser?.close();
  backend?.kill("SIGTERM");
  pageServer?.close();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

async function openCheckout(page, order) {
  await page.goto(pageURL);
  await page.evaluate((order) => {
    window.events = [];
    new window.Razorpay({
      key: "rzp_test_kestrovadev01", amount: order.amount, currency: "INR", name: "Kestrova",
      description: "Add Platform Credits", order_id: order.id, theme: { color: "#00d4ff" },
      handler: (payment) => window.events.push({ paid: payment }),
      modal: { ondismiss: () => window.events.push({ dismissed: true }) },
    }).open();
  }, order);
  await page.waitForSelector("#devCheckout");
}

test("pay calls the handler with a payment the backend verifies", { skip }, async () => {
  const token = await signUp();
  const order = await backendCall("/api/payments/create-order", token, { amount: 250 });
  const page = await browser.newPage();
  await openCheckout(page, order);
  assert.match(await page.textContent("#devCheckout"), /₹250/);

  await page.click("#devCheckoutPay");
  await page.waitForFunction(() => window.events.length > 0);
  const [event] = await page.evaluate(() => window.events);
  assert.equal(event.paid.razorpay_order_id, order.id);
  assert.equal(await page.$("#devCheckout"), null, "the overlay closes after paying");

  const verified = await backendCall("/api/payments/verify", token, { ...event.paid, amount_paid: 250 });
  assert.deepEqual(verified, { success: true });
  assert.deepEqual(await backendCall("/api/users/balance", token), { balance: 250 });
  await page.close();
});

test("cancel removes the overlay and reports the dismissal", { skip }, async () => {
  const token = await signUp();
  const order = await backendCall("/api/payments/create-order", token, { amount: 50 });
  const page = await browser.newPage();
  await openCheckout(page, order);
  await page.click("#devCheckoutCancel");
  assert.equal(await page.$("#devCheckout"), null);
  assert.deepEqual(await page.evaluate(() => window.events), [{ dismissed: true }]);
  assert.deepEqual(await backendCall("/api/users/balance", token), { balance: 0 });
  await page.close();
});

test("a refused payment stays in the overlay with its error", { skip }, async () => {
  const page = await browser.newPage();
  await openCheckout(page, { id: "order_unknown", amount: 5000 });
  await page.click("#devCheckoutPay");
  await page.waitForFunction(() => document.getElementById("devCheckoutStatus").textContent !== "");
  assert.match(await page.textContent("#devCheckoutStatus"), /Unknown order/);
  assert.deepEqual(await page.evaluate(() => window.events), []);
  await page.close();
});
