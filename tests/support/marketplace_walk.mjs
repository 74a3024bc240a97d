// The walk through the marketplace in real program windows, shared by the end-to-end test and the
// rental benchmark: the development backend, a program window driven as its user would, and the
// renter's first cell in the rented machine's notebook.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import { By, Key, until } from 'selenium-webdriver';
import { waitFor } from './program.mjs';

// The development backend on a free loopback port, its database in `dir`.
export async function startBackend(serverBinary, dir) {
  const child = spawn(serverBinary, ['--listen', '127.0.0.1:0', '--db', path.join(dir, 'market.sqlite3'),
    '--project-id', 'demo-kestrova', '--allow-origin', 'app://localhost', '--test-checkout', '--workspace-tunnel', 'local',
    ...(process.env.KESTROVA_TEST_AUTH_EMULATOR ? ['--identity-emulator-url', `http://${process.env.KESTROVA_TEST_AUTH_EMULATOR}`] : [])],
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

// One program window and what the walk does in it as its user would.
export class Window {
  constructor(program, name) {
    this.program = program;
    this.driver = program.driver;
    this.name = name;
  }

  find(css) { return this.driver.findElement(By.css(css)); }

  // Looked up in one script, so a list the page redraws meanwhile cannot leave a stale button.
  async buttonWithText(text, scope = 'button') {
    const button = await this.driver.executeScript(
      'return [...document.querySelectorAll(arguments[0])].find((b) => b.getClientRects().length > 0'
      + ' && b.innerText.trim() === arguments[1]) ?? null', scope, text);
    if (!button) throw new Error(`${this.name}: no button "${text}"`);
    return button;
  }

  // The page scrolls smoothly; bring the control into view at once, as a user's scroll would.
  async press(element) {
    await this.driver.executeScript("arguments[0].scrollIntoView({block: 'center', behavior: 'instant'})", element);
    await element.click();
  }

  // A redraw between the look and the press replaces the button: the user presses the new one.
  async click(text, scope) {
    for (let attempt = 1; ; attempt++) {
      try {
        return await this.press(await this.buttonWithText(text, scope));
      } catch (error) {
        if (error.name !== 'StaleElementReferenceError' || attempt === 3) throw error;
      }
    }
  }

  // A press that ends the program: the driver may lose its session before it answers, with
  // whatever error its engine gives then, so the program's exit is the proof the press worked.
  async pressToQuit(element) {
    const pressed = await this.press(element).then(() => null, (error) => error);
    try {
      await this.program.waitForExit();
    } catch (notEnded) {
      throw pressed ?? notEnded;
    }
  }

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
    // And fades out again; until then it takes the clicks meant for the page.
    await waitFor(`${this.name} sign-up dialog gone`, async () => !(await this.shown('#authModal')), 5000);
  }

  // "Rent Now" opens a dialog asking when the rental should stop by itself; its answers as they
  // stand (the walk keeps the defaults) start the rental.
  // The dialog opens once the page has the renter's token, a moment after "Rent Now"; its confirm
  // is pressed as soon as it shows.
  async confirmRent() {
    const confirm = this.find('#rentDialog button[data-action="confirmRent"]');
    await waitFor(`${this.name} rent dialog shown`, () => confirm.isDisplayed(), 5000, 10);
    await confirm.click();
  }

  // "Start Hosting My GPU" at `rate` rupees an hour; resolves with the alert it brings.
  async startHosting(rate) {
    await this.click('Start Hosting My GPU');
    await this.answerPrompt(String(rate));
    return this.acceptAlert();
  }

  // "Add Funds" paid through the test checkout; resolves with the alert that follows.
  async topUp(amount) {
    await this.press(this.find('button[title="Add Funds"]'));
    await this.answerPrompt(String(amount));
    await this.driver.wait(until.elementLocated(By.css('#devCheckoutPay')), 20000);
    await this.press(this.find('#devCheckoutPay'));
    return this.acceptAlert();
  }

  // A renter's first steps in a window opened beside `host`'s, as on two computers (a window covered
  // whole counts as hidden, and a hidden page polls nothing until it is seen again): sign-up, then
  // a top-up of `amount`; resolves with the top-up's alert once the balance shows it.
  async joinBesideAndTopUp(host, name, email, amount) {
    await this.driver.manage().window().setRect({ x: 576, y: 432 });
    await waitFor(`${host.name} window in sight`, async () => (await host.program.call('document.visibilityState')).value === 'visible');
    await this.signUp(name, email);
    const told = await this.topUp(amount);
    await waitFor(`${this.name} balance`, async () => (await this.text('#userBalanceDisplay')) === `₹${amount.toFixed(2)}`);
    return told;
  }

  // The first card of the market once it shows, "Rent Now" on it and the dialog's confirm; resolves
  // with the card's text as it was and the moment of the press.
  async rentFirstCard() {
    const card = await waitFor(`${this.name}: a card to rent`, async () => {
      const cards = await this.driver.findElements(By.xpath(
        "//*[@id='live-marketplace']/*[.//button[normalize-space()='Rent Now']]"));
      return cards[0];
    }, 20000);
    const cardText = await card.getText();
    const rentedAt = Date.now();
    await this.press(card.findElement(By.xpath(".//button[normalize-space()='Rent Now']")));
    await this.confirmRent();
    return { cardText, rentedAt };
  }

  // "Stop & Bill Me", its confirm and the bill's alert; resolves with the bill's rupees and minutes.
  async stopAndBill() {
    await this.click('Stop & Bill Me');
    const confirm = await this.acceptAlert();
    if (!/^Stop this rental and bill it now\?\n\nThe workspace's files are deleted/.test(confirm)) {
      throw new Error(`${this.name}: the stop asked "${confirm}"`);
    }
    const bill = await this.acceptAlert();
    const billed = bill.match(/^Rental Stopped! Billed ₹(\d+\.\d{2}) for (\d+) min\.$/);
    if (!billed) throw new Error(`${this.name}: the bill said "${bill}"`);
    return { cost: Number(billed[1]), minutes: Number(billed[2]) };
  }

  token() {
    return this.driver.executeAsyncScript(
      'const done = arguments[arguments.length - 1]; firebase.auth().currentUser.getIdToken().then(done, () => done(null));');
  }
}

// The processes whose command lines mention `text`: {pid, commandLine} each.
export function processesMentioning(text) {
  const found = [];
  for (const pid of fs.readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    try {
      const commandLine = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').replaceAll('\0', ' ');
      if (commandLine.includes(text)) found.push({ pid: Number(pid), commandLine });
    } catch { /* ended meanwhile */ }
  }
  return found;
}

// Command lines of the processes that mention `text`.
export function processesWith(text) {
  return processesMentioning(text).map(({ commandLine }) => commandLine);
}

// Switches the driver to the window that is not among `known`, once it exists.
export async function switchToNewWindow(window, known) {
  const handle = await waitFor(`${window.name}: a new window`, async () =>
    (await window.driver.getAllWindowHandles()).find((h) => !known.includes(h)), 20000);
  await window.driver.switchTo().window(handle);
  return handle;
}

// From the renter's main window: "Connect to PC ↗" opens the workspace, a new Python notebook is
// made there, and its first cell runs print(6*7) until the window shows 42. `whileOpen` runs with
// the notebook's window in front and is given the file list's window and every window open; then
// the workspace's windows close and the main window is in front again.
export async function runCellInWorkspace(window, { whileOpen = async () => {} } = {}) {
  const { driver } = window;
  const mainWindow = await driver.getWindowHandle();
  await window.click('Connect to PC ↗');
  const treeWindow = await switchToNewWindow(window, [mainWindow]);
  const newButton = await driver.wait(until.elementLocated(By.css('#new-dropdown-button')), 30000);
  await driver.wait(until.elementIsVisible(newButton), 10000);
  await newButton.click();
  const python = await driver.wait(until.elementLocated(By.css('#kernel-python3 a')), 10000);
  await driver.wait(until.elementIsVisible(python), 10000);
  await python.click();
  const notebookWindow = await switchToNewWindow(window, [mainWindow, treeWindow]);
  await driver.wait(until.elementLocated(By.css('#notebook .cell .CodeMirror')), 30000);
  await waitFor('the kernel', () => driver.executeScript(
    'return Boolean(window.Jupyter && Jupyter.notebook && Jupyter.notebook.kernel && Jupyter.notebook.kernel.is_connected())'),
  30000);
  await runSixTimesSeven(window);
  await whileOpen({ treeWindow, windows: [mainWindow, treeWindow, notebookWindow] });
  for (const handle of [notebookWindow, treeWindow]) {
    await driver.switchTo().window(handle);
    await driver.close();
  }
  await driver.switchTo().window(mainWindow);
}

// In the notebook's window: print(6*7) typed into the last cell and run, until the cell shows 42.
export async function runSixTimesSeven(window) {
  const { driver } = window;
  const cells = await driver.findElements(By.css('#notebook .cell'));
  const cell = cells[cells.length - 1];
  await cell.findElement(By.css('.CodeMirror-lines')).click();
  await driver.actions().sendKeys('print(6*7)').keyDown(Key.SHIFT).sendKeys(Key.ENTER).keyUp(Key.SHIFT).perform();
  await driver.wait(async () => {
    const output = await cell.findElements(By.css('.output_area .output_text pre'));
    return output.length > 0 && (await output[0].getText()).trim() === '42';
  }, 30000, `${window.name}: the cell printed no 42`);
}

// The lines of the terminal's screen, as xterm holds them (its canvas shows no text in the DOM).
const terminalLines = `
  const term = window.terminal && window.terminal.term;
  if (!term || !term.buffer) return null;
  const lines = [];
  for (let i = 0; i < term.buffer.length; ++i) lines.push(term.buffer.getLine(i).translateToString(true));
  return lines;`;

// From the workspace's file list (`treeWindow`; `windows` are all open): New → Terminal opens a
// shell in a new window, and echo $((6*7)) typed there prints 42 on a line of its own. `whileOpen`
// runs with the terminal in front; then it closes and the file list is in front again.
export async function runInWorkspaceTerminal(window, treeWindow, windows, { whileOpen = async () => {} } = {}) {
  const { driver } = window;
  await driver.switchTo().window(treeWindow);
  const newButton = await driver.findElement(By.css('#new-dropdown-button'));
  await newButton.click();
  const terminal = await driver.wait(until.elementLocated(By.css('#new-terminal a')), 10000);
  await driver.wait(until.elementIsVisible(terminal), 10000);
  await terminal.click();
  const terminalWindow = await switchToNewWindow(window, windows);
  const screen = await driver.wait(until.elementLocated(By.css('#terminado-container .xterm')), 30000);
  // The shell has drawn its prompt.
  await waitFor(`${window.name}: the shell's prompt`, async () =>
    ((await driver.executeScript(terminalLines)) ?? []).some((line) => line.trim() !== ''), 30000);
  await screen.click();
  await driver.actions().sendKeys('echo $((6*7))', Key.ENTER).perform();
  await waitFor(`${window.name}: 42 in the terminal`, async () =>
    ((await driver.executeScript(terminalLines)) ?? []).some((line) => line.trim() === '42'), 30000);
  await whileOpen();
  await driver.close();
  await driver.switchTo().window(treeWindow);
}
