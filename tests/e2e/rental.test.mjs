// The whole marketplace on one machine: a host and a renter, each in a real program window,
// against the development backend, the identity emulator, the local tunnel and stand-ins for
// the GPU tool and the container engine. Every step is checked from what the windows show and
// what the backend records.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import { By, until } from 'selenium-webdriver';
import { launchProgram, freePort, tempDir, waitFor, sleep, screenshot } from '../support/program.mjs';
import { standInCalls, standInState } from '../support/stand_ins.mjs';

// Screenshots, logs and figures: CTest points this into the build folder.
const artifacts = process.env.KESTROVA_TEST_ARTIFACTS;
const emulator = process.env.KESTROVA_TEST_AUTH_EMULATOR;
const devBackendBinary = process.env.KESTROVA_DEVBACKEND;
// Each stage of the walk is announced, so a failure's output names where the walk stopped.
const step = (what) => console.log(`step: ${what}`);

async function startBackend(dir) {
  const child = spawn(devBackendBinary, ['--listen', '127.0.0.1:0', '--db', path.join(dir, 'market.sqlite3'),
    '--project-id', 'demo-kestrova', '--allow-origin', 'app://localhost', '--test-checkout'],
  { stdio: ['ignore', 'pipe', 'inherit'] });
  const line = await new Promise((resolve, reject) => {
    readline.createInterface({ input: child.stdout }).once('line', resolve);
    child.once('exit', (code) => reject(new Error(`development backend ended with ${code}`)));
  });
  const origin = line.replace(/^listening on /, '');
  return {
    origin,
    async get(route, token) {
      const reply = await fetch(origin + route, { headers: token ? { Authorization: `Bearer ${token}` } : {} });
      return reply.json();
    },
    stop: () => child.kill('SIGTERM'),
  };
}

// One program window and what the test does in it as its user would.
class Window {
  constructor(program, name) {
    this.program = program;
    this.driver = program.driver;
    this.name = name;
  }

  find(css) { return this.driver.findElement(By.css(css)); }

  async buttonWithText(text, scope = 'button') {
    const buttons = await this.driver.findElements(By.css(scope));
    for (const button of buttons) if ((await button.getText()).trim() === text) return button;
    throw new Error(`${this.name}: no button "${text}"`);
  }

  // The page scrolls smoothly; bring the control into view at once, as a user's scroll would.
  async press(element) {
    await this.driver.executeScript("arguments[0].scrollIntoView({block: 'center', behavior: 'instant'})", element);
    await element.click();
  }

  async click(text, scope) { await this.press(await this.buttonWithText(text, scope)); }

  async text(css) { return (await this.find(css).getText()).trim(); }

  async shown(css) { return this.find(css).isDisplayed(); }

  async dialog() {
    await this.driver.wait(until.alertIsPresent(), 20000, `${this.name}: no alert or prompt`);
    return this.driver.switchTo().alert();
  }

  async acceptAlert() {
    const box = await this.dialog();
    const text = await box.getText();
    await box.accept();
    return text;
  }

  async answerPrompt(answer) {
    const box = await this.dialog();
    await box.sendKeys(answer);
    await box.accept();
  }

  async signUp(name, email) {
    await this.click('Get Started');
    // The dialog fades in; its fields take keys once it is shown.
    await waitFor(`${this.name} sign-up dialog shown`, () => this.shown('#suName'), 5000);
    await this.find('#suName').sendKeys(name);
    await this.find('#suEmail').sendKeys(email);
    await this.find('#suPassword').sendKeys('correct-horse-9');
    await this.click('Create Account');
    await waitFor(`${this.name} signed in`, () => this.shown('#loggedInNav'), 20000);
  }

  token() {
    return this.driver.executeAsyncScript(
      'const done = arguments[arguments.length - 1]; firebase.auth().currentUser.getIdToken().then(done, () => done(null));');
  }
}

function dockerCalls(state) {
  return standInCalls(state).filter((call) => call.program === 'docker')
    .map((call) => ({ at: call.at, args: call.args.join(' ') }));
}

function notebookLog(state) {
  const file = path.join(state, 'notebook.log');
  if (!fs.existsSync(file)) return [];
  return fs.readFileSync(file, 'utf8').trim().split('\n').filter(Boolean).map((line) => JSON.parse(line));
}

const skip = (!emulator && 'needs KESTROVA_TEST_AUTH_EMULATOR')
  || (!artifacts && 'needs KESTROVA_TEST_ARTIFACTS, a folder under the build folder');

test('a rental from end to end between two program windows', { skip },
  async (t) => {
    const state = tempDir('e2e');
    const backend = await startBackend(state);
    const notebookPort = await freePort();
    const standIns = standInState(state, { gpuName: 'NVIDIA GeForce RTX 4090', gpuMemory: 24564, notebookPort });
    const settings = {
      KESTROVA_TUNNEL: 'local',
      KESTROVA_RELAY_TARGET: `http://127.0.0.1:${notebookPort}`,
      KESTROVA_AUTH_EMULATOR_URL: `http://${emulator}`,
      KESTROVA_FIREBASE_CONFIG: JSON.stringify({ apiKey: 'demo-key', authDomain: 'demo-kestrova.firebaseapp.com',
        projectId: 'demo-kestrova', storageBucket: '', messagingSenderId: '', appId: 'demo' }),
      KESTROVA_PAYMENT_KEY: 'rzp_test_kestrovadev01',
      KESTROVA_CHECKOUT_SCRIPT_URL: `${backend.origin}/dev/checkout.js`,
    };
    const open = async (name) => new Window(
      await launchProgram({ backend, dataDir: fs.mkdtempSync(path.join(state, `${name}-`)), env: settings, standIns }),
      name);

    const host = await open('host');
    let renter;
    t.after(async () => {
      fs.mkdirSync(artifacts, { recursive: true });
      fs.writeFileSync(path.join(artifacts, 'host.stderr.log'), host.program.stderr());
      if (renter) fs.writeFileSync(path.join(artifacts, 'renter.stderr.log'), renter.program.stderr());
      await host.program.close();
      if (renter) await renter.program.close();
      backend.stop();
    });
    const stamp = Date.now();

    step('The host signs up and lists the machine.');
    await host.signUp('Hema Host', `host${stamp}@example.com`);
    await host.click('Start Hosting My GPU');
    await host.answerPrompt('60');
    assert.equal(await host.acceptAlert(), '✅ Hosting Started! Hardware: NVIDIA GeForce RTX 4090');
    assert.ok(await host.shown('#hostActiveUI'));
    assert.equal(await host.text('#hostActiveRate'), '₹60/hr');
    assert.equal(await host.text('#hostSessionStatus'), 'Waiting for Renter...');

    step('The renter opens a second window, signs up and tops up through the checkout.');
    renter = await open('renter');
    await renter.signUp('Ravi Renter', `renter${stamp}@example.com`);
    await renter.press(renter.find('button[title="Add Funds"]'));
    await renter.answerPrompt('500');
    await renter.driver.wait(until.elementLocated(By.css('#devCheckoutPay')), 20000);
    await renter.press(renter.find('#devCheckoutPay'));
    assert.equal(await renter.acceptAlert(), 'Success! ₹500 added.');
    await waitFor('the renter balance', async () => (await renter.text('#userBalanceDisplay')) === '₹500.00');

    step("The renter sees the host's card and rents it.");
    const card = await waitFor('the host card', async () => {
      const cards = await renter.driver.findElements(By.xpath(
        "//*[@id='live-marketplace']/*[.//button[normalize-space()='Rent Now']]"));
      return cards[0];
    });
    const cardText = await card.getText();
    assert.match(cardText, /NVIDIA GeForce RTX 4090/);
    assert.match(cardText, /24 GB VRAM/);
    assert.match(cardText, /₹60/);
    const rentedAt = Date.now();
    await renter.press(card.findElement(By.xpath(".//button[normalize-space()='Rent Now']")));
    assert.equal(await renter.acceptAlert(), 'Success! Generating sandbox...');
    await waitFor('the rental panel', () => renter.shown('#activeRentalDashboard'));
    assert.equal(await renter.text('#activeRentalDetails'), 'NVIDIA GeForce RTX 4090 | ₹60/hr');

    step("Within a few seconds the host's watcher has the workspace up.");
    await waitFor('the host status to turn active', async () =>
      (await host.text('#hostSessionStatus')) === '🟢 Active & Earning', 15000);
    const run = dockerCalls(state).find((call) => call.args.startsWith('run '));
    assert.ok(run, 'the container was started');
    const rentalToken = run.args.match(/--NotebookApp\.token=(\S+)/)[1];

    step('The address the backend hands the renter answers through the relay with the token.');
    const renterToken = await renter.token();
    const active = await waitFor('the workspace address', async () => {
      const rental = await backend.get('/api/rentals/active', renterToken);
      return rental && rental.connection_url ? rental : null;
    }, 20000);
    const address = new URL(active.connection_url);
    assert.equal(address.searchParams.get('token'), rentalToken);
    assert.equal(address.pathname, '/');
    await waitFor('the first notebook answer', async () => (await fetch(address).catch(() => ({ ok: false }))).ok);
    const firstAnswerMs = Date.now() - rentedAt;

    step("'Connect to PC' opens the workspace in a new window; its page's WebSocket echo works there.");
    await renter.click('Connect to PC ↗');
    await waitFor('the workspace window', () =>
      notebookLog(state).some((entry) => entry.path === '/echo-seen' && entry.allowed), 20000);
    const relayed = notebookLog(state).filter((entry) => entry.method === 'UPGRADE');
    assert.ok(relayed.length > 0 && relayed.every((entry) => entry.allowed && entry.forwardedFor),
      'the WebSocket came through the relay with the session');
    screenshot(path.join(artifacts, 'e2e-workspace-open.png'));
    assert.equal((await renter.driver.getAllWindowHandles()).length, 2, 'the workspace has a window of its own');
    assert.equal(await renter.driver.executeScript('return location.href'), 'app://localhost/');

    step('The renter stops and is billed.');
    const stoppedAt = Date.now();
    await renter.click('Stop & Bill Me');
    const bill = await renter.acceptAlert();
    const billed = bill.match(/^Rental Stopped! Billed ₹(\d+\.\d{2}) for (\d+) min\.$/);
    assert.ok(billed, bill);
    const cost = Number(billed[1]);
    assert.equal(cost, Math.round((Number(billed[2]) * 60 / 60) * 100) / 100);
    const stop = await waitFor('the container stop', () =>
      dockerCalls(state).find((call) => call.args === 'stop gpu_workspace'), 15000);
    const containerStopMs = stop.at - stoppedAt;
    await waitFor('the rental panel to hide', async () => !(await renter.shown('#activeRentalDashboard')));
    await waitFor('the renter balance after the bill', async () =>
      (await renter.text('#userBalanceDisplay')) === `₹${(500 - cost).toFixed(2)}`);

    step('The host is waiting again and its balance shows the earnings.');
    await waitFor('the host status to return', async () =>
      (await host.text('#hostSessionStatus')) === 'Waiting for Renter...', 15000);
    await waitFor('the host earnings', async () =>
      (await host.text('#userBalanceDisplay')) === `₹${cost.toFixed(2)}`, 25000);
    const hostToken = await host.token();
    assert.equal((await backend.get('/api/users/balance', hostToken)).balance, cost);
    assert.equal(await backend.get('/api/rentals/active', renterToken), null);
    assert.equal((await backend.get('/api/users/balance', renterToken)).balance.toFixed(2), (500 - cost).toFixed(2));

    step('The host quits with the window button; the machine leaves the market.');
    // The click ends the program, so the driver may lose its session before it answers.
    await host.press(host.find('#window-controls button[title="Quit"]'))
      .catch((error) => { if (error.name !== 'NoSuchSessionError') throw error; });
    await host.program.waitForExit();
    assert.deepEqual(await backend.get('/api/machines'), []);
    await renter.driver.executeScript('setTimeout(() => location.reload(), 0)');
    await sleep(500);
    await waitFor('the empty market', async () =>
      (await renter.text('#live-marketplace')) === 'No GPUs currently online.');

    // Figures, not assertions: printed, and kept beside the screenshots.
    const figures = [
      `figure: Rent Now to first notebook answer through the public address: ${firstAnswerMs} ms`,
      `figure: Stop & Bill Me to container stop: ${containerStopMs} ms`,
    ];
    figures.forEach((line) => console.log(line));
    fs.writeFileSync(path.join(artifacts, 'figures.txt'), figures.join('\n') + '\n');
  });
