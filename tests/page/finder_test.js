// Finding a machine: search, filters and order over a fixed list, refresh, their memory across
// restarts, the driver line of a card, and paging through a market larger than a page.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startSuite, waitUntil } = require('./harness');
const { fixedList } = require('./machine_fixture');

let suite;
before(async () => { suite = await startSuite(); });
after(async () => { await suite?.close(); });

const names = (...ids) => ids.map((id) => fixedList.find((m) => m.id === id).gpu_name);
const noMatch = 'No GPUs match these filters.';
const noneOnline = 'No GPUs currently online.';

// The machine list answered from `list.body` whatever the query asks (the page filters what
// arrives too), counting the requests and keeping the last query.
function routedList(initial) {
  const list = { body: JSON.stringify(initial), loads: 0, query: null };
  list.route = ['**/api/machines*', (route) => {
    list.loads += 1;
    list.query = new URL(route.request().url()).search;
    return route.fulfill({ status: 200, contentType: 'application/json', body: list.body });
  }];
  return list;
}

const grid = (page) => page.evaluate(() => ({
  names: [...document.querySelectorAll('#live-marketplace .gpu-name')].map((n) => n.textContent),
  notes: [...document.querySelectorAll('#live-marketplace > p')].map((p) => p.textContent),
}));

const loaded = (page) => waitUntil(async () => !(await grid(page)).notes.includes('Loading live GPU network...'),
  10000, 'list loaded');

async function setFilters(page, { search = '', minVram = '', maxPrice = '', sort = '' }) {
  await page.fill('#machineSearch', search);
  await page.fill('#machineMinVram', minVram);
  await page.fill('#machineMaxPrice', maxPrice);
  await page.selectOption('#machineSort', sort);
}

// The page's visibility as a minimised or covered window reports it.
const setHidden = (page, hidden) => page.evaluate((value) => {
  Object.defineProperty(document, 'hidden', { configurable: true, get: () => value });
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (value ? 'hidden' : 'visible') });
  document.dispatchEvent(new Event('visibilitychange'));
}, hidden);

test('each card shows its host\'s record', async () => {
  const list = routedList(fixedList);
  const { page } = await suite.openPage({ routes: [list.route] });
  await loaded(page);
  const records = await page.$$eval('#live-marketplace .gpu-card', (cards) => cards.map((card) => [
    card.querySelector('.gpu-name').textContent,
    card.querySelector('.gpu-record').textContent,
    card.querySelector('.gpu-price-row').previousElementSibling === card.querySelector('.gpu-record'),
  ]));
  assert.deepEqual(records, [
    [names('a')[0], '3 of 4 rentals served · ready in ~5 s', true],
    [names('b')[0], 'New host', true],
    [names('c')[0], '2 of 2 rentals served · ready in ~13 s', true],
    [names('d')[0], '6 of 8 rentals served · ready in ~3 s', true],
    [names('e')[0], 'New host', true],
    [names('f')[0], '0 of 3 rentals served', true],
  ]);
});

test('filters and orders the loaded list', async () => {
  const list = routedList(fixedList);
  const { page, pageErrors } = await suite.openPage({ routes: [list.route] });
  await loaded(page);
  // Hidden, so the list's own refresh stays out of the count of loads.
  await setHidden(page, true);
  const cases = [
    ['nothing set: the backend order', {}, names('a', 'b', 'c', 'd', 'e', 'f')],
    ['search ignores case', { search: 'rtx' }, names('a', 'b', 'f')],
    ['search is trimmed', { search: '  4090 ' }, names('a', 'f')],
    ['minimum memory, inclusive; unknown memory fails it', { minVram: '16' }, names('a', 'c', 'd', 'f')],
    ['maximum price, inclusive; a numeric text counts', { maxPrice: '150' }, names('a', 'b', 'c', 'd', 'e', 'f')],
    ['maximum price below most', { maxPrice: '18.5' }, names('b')],
    ['decimal minimum', { minVram: '12.5' }, names('a', 'c', 'd', 'f')],
    ['all three together', { search: 'nvidia', minVram: '20', maxPrice: '100' }, names('a')],
    ['memory text that is not a number is ignored', { minVram: 'abc' }, names('a', 'b', 'c', 'd', 'e', 'f')],
    ['price text with a unit is ignored', { maxPrice: '20 rupees' }, names('a', 'b', 'c', 'd', 'e', 'f')],
    ['a lone sign is ignored', { minVram: '-', maxPrice: '.' }, names('a', 'b', 'c', 'd', 'e', 'f')],
    ['hexadecimal is not a number here', { maxPrice: '0x10' }, names('a', 'b', 'c', 'd', 'e', 'f')],
    ['price low to high; ties keep the backend order', { sort: 'price-asc' }, names('b', 'd', 'e', 'a', 'f', 'c')],
    ['price high to low; ties keep the backend order', { sort: 'price-desc' }, names('c', 'a', 'f', 'e', 'd', 'b')],
    ['memory high to low; unknown memory last', { sort: 'vram-desc' }, names('c', 'a', 'd', 'f', 'b', 'e')],
    ['filtered, then ordered', { maxPrice: '60', sort: 'vram-desc' }, names('a', 'd', 'f', 'b', 'e')],
    ['most reliable: share served, then count served; new hosts last', { sort: 'reliable' }, names('c', 'd', 'a', 'f', 'b', 'e')],
    ['nothing matches', { search: 'voodoo' }, []],
    ['nothing under the price', { maxPrice: '10', sort: 'price-asc' }, []],
  ];
  for (const [name, filters, expected] of cases) {
    await setFilters(page, filters);
    await waitUntil(async () => (await grid(page)).names.length === expected.length, 5000, name);
    const shown = await grid(page);
    assert.deepEqual(shown.names, expected, name);
    assert.deepEqual(shown.notes, expected.length ? [] : [noMatch], name);
  }
  // The backend is asked for what the filters let through, as they last read.
  await waitUntil(() => list.query === '?max_price=10&sort=price-asc&limit=50', 5000, 'the last filters asked for');

  const note = await page.$eval('#live-marketplace > p', (p) => ({ column: getComputedStyle(p).gridColumn,
    color: getComputedStyle(p).color, align: getComputedStyle(p).textAlign }));
  assert.deepEqual(note, { column: '1 / -1', color: 'rgb(107, 127, 163)', align: 'center' });
  await setFilters(page, { search: 'rtx', maxPrice: '60', sort: 'price-asc' });
  await page.evaluate(() => document.getElementById('pricing').scrollIntoView({ behavior: 'instant' }));
  await suite.screenshot(page, 'marketplace-filtered');
  assert.deepEqual(pageErrors, []);
});

test('an empty market says so whatever the filters; refresh reloads and keeps them', async () => {
  const list = routedList([]);
  const { page } = await suite.openPage({ routes: [list.route] });
  await loaded(page);
  assert.deepEqual(await grid(page), { names: [], notes: [noneOnline] });
  await setFilters(page, { search: 'rtx', sort: 'price-desc' });
  assert.deepEqual(await grid(page), { names: [], notes: [noneOnline] });

  await waitUntil(() => list.query === '?q=rtx&sort=price-desc&limit=50', 5000, 'the filters asked for');

  list.body = JSON.stringify(fixedList);
  let loads = list.loads;
  await page.click('#refreshMarketplace');
  await waitUntil(async () => (await grid(page)).names.length === 3, 10000, 'refreshed list');
  assert.deepEqual(await grid(page), { names: names('a', 'f', 'b'), notes: [] });
  assert.equal(list.loads, loads + 1, 'a refresh is one load');

  list.body = 'not json';
  loads = list.loads;
  await page.click('#refreshMarketplace');
  await waitUntil(async () => (await grid(page)).notes[0] === 'Error connecting.', 10000, 'error note');
  assert.equal(list.loads, loads + 1, 'a refresh is one load');
  await page.fill('#machineSearch', '');
  await waitUntil(() => list.loads === loads + 2, 5000, 'the wider filter is asked for');
  assert.deepEqual(await grid(page), { names: [], notes: ['Error connecting.'] }, 'a failed load stays failed');
});

test('the list follows the market every 15 s while visible, keeping filters and scroll; none while hidden', async () => {
  const list = routedList(fixedList);
  const { page, pageErrors } = await suite.openPage({ routes: [list.route], clock: Date.now() });
  await loaded(page);
  await setFilters(page, { search: 'rtx', sort: 'price-asc' });
  assert.deepEqual((await grid(page)).names, names('b', 'a', 'f'));
  // The page scrolls smoothly; an instant scroll leaves no movement still going when the position is read.
  await page.evaluate(() => window.scrollTo({ top: document.getElementById('live-marketplace').offsetTop - 100, behavior: 'instant' }));
  // A scroll the driver began before (bringing a filter into view) may still be settling.
  let scrolled = -1;
  await waitUntil(async () => {
    const before = scrolled;
    await page.waitForTimeout(150);
    scrolled = await page.evaluate(() => window.scrollY);
    return scrolled === before;
  }, 5000, 'the scroll settled');
  assert.ok(scrolled > 0, 'the page scrolls');

  await page.clock.pauseAt(Date.now() + 1000);
  const loads = list.loads;
  // The RTX 3060 went offline; a new RTX host came.
  list.body = JSON.stringify([...fixedList.filter((m) => m.id !== 'b'),
    { id: 'n', gpu_name: 'RTX 2080', vram_gb: 8, hourly_rate: 12, rentals: 0, served_rentals: 0, median_ready_seconds: null }]);
  await page.clock.runFor(15000);
  await waitUntil(async () => (await grid(page)).names[0] === 'RTX 2080', 5000, 'refreshed list');
  assert.equal(list.loads, loads + 1, 'one load in 15 s');
  assert.deepEqual(await grid(page), { names: ['RTX 2080', ...names('a', 'f')], notes: [] }, 'filters and order kept');
  assert.equal(await page.inputValue('#machineSearch'), 'rtx');
  assert.equal(await page.evaluate(() => window.scrollY), scrolled, 'scroll position kept');

  await setHidden(page, true);
  await page.clock.runFor(60000);
  assert.equal(list.loads, loads + 1, 'no refresh while hidden');
  await setHidden(page, false);
  await waitUntil(() => list.loads === loads + 2, 5000, 'a refresh when shown again');
  await page.clock.runFor(14000);
  assert.equal(list.loads, loads + 2, 'nothing more before 15 s');
  await page.clock.runFor(1000);
  await waitUntil(() => list.loads === loads + 3, 5000, 'and every 15 s after it');
  assert.deepEqual(pageErrors, []);
});

test('filters and order survive a restart; stored values that make no sense are dropped', async () => {
  const list = routedList(fixedList);
  const { page } = await suite.openPage({ routes: [list.route] });
  await loaded(page);
  await setFilters(page, { search: 'nvidia', minVram: '13', maxPrice: 'lots', sort: 'price-desc' });
  assert.deepEqual((await grid(page)).names, names('c', 'a'));

  // A fresh navigation, not a reload: the browser's own form restoring must not stand in for storage.
  const restart = async () => { await page.goto(suite.origin + '/'); await loaded(page); };
  await restart();
  const fields = () => page.evaluate(() => ['machineSearch', 'machineMinVram', 'machineMaxPrice', 'machineSort']
    .map((id) => document.getElementById(id).value));
  assert.deepEqual(await fields(), ['nvidia', '13', 'lots', 'price-desc']);
  assert.deepEqual(await grid(page), { names: names('c', 'a'), notes: [] });

  for (const [stored, expected] of [
    ['{"machineSort": "cheapest-first", "machineMinVram": 16, "machineSearch": "4090"}', ['4090', '', '', '']],
    ['not json', ['', '', '', '']],
    ['["machineSearch"]', ['', '', '', '']],
  ]) {
    await page.evaluate((value) => localStorage.setItem('kestrova.machineFilters', value), stored);
    await restart();
    assert.deepEqual(await fields(), expected, stored);
  }
  assert.deepEqual((await grid(page)).names, names('a', 'b', 'c', 'd', 'e', 'f'));
});

test('cards show memory, driver and CUDA versions when present, as text', async () => {
  const hostile = '<img src=x onerror="window.__injected=1">';
  const list = routedList([
    { id: 'v1', gpu_name: 'Both', vram_gb: 24, hourly_rate: 60, driver_version: '535.104.05', cuda_version: '12.2' },
    { id: 'v2', gpu_name: 'Driver only', vram_gb: 12, hourly_rate: 20, driver_version: '470.82.01' },
    { id: 'v3', gpu_name: 'CUDA only', vram_gb: 12, hourly_rate: 20, cuda_version: 12.4 },
    { id: 'v4', gpu_name: 'Neither', vram_gb: 8, hourly_rate: 10, driver_version: '', cuda_version: null },
    { id: 'v5', gpu_name: 'Markup', vram_gb: 8, hourly_rate: 10, driver_version: hostile, cuda_version: '<b>12</b>' },
    { id: 'v6', gpu_name: 'Objects', vram_gb: 8, hourly_rate: 10, driver_version: { v: 1 }, cuda_version: ['12'] },
    // A development host without a GPU, as the marketplace lists it.
    { id: 'v7', gpu_name: 'No GPU detected (development)', vram_gb: 0, hourly_rate: 30, driver_version: '', cuda_version: '' },
  ]);
  const { page } = await suite.openPage({ routes: [list.route] });
  await loaded(page);
  const shown = await page.$$eval('#live-marketplace .gpu-card', (cards) => cards.map((card) => ({
    name: card.querySelector('.gpu-name').textContent,
    vram: card.querySelector('.gpu-vram')?.textContent ?? null,
    driver: card.querySelector('.gpu-driver')?.textContent ?? null,
    blockBeforeRule: getComputedStyle(card.querySelector('.gpu-price-row').previousElementSibling).marginBottom,
  })));
  assert.deepEqual(shown.map((c) => [c.name, c.vram, c.driver]), [
    ['Both', '24 GB VRAM', 'Driver 535.104.05 · CUDA 12.2'],
    ['Driver only', '12 GB VRAM', 'Driver 470.82.01'],
    ['CUDA only', '12 GB VRAM', 'CUDA 12.4'],
    ['Neither', '8 GB VRAM', null],
    ['Markup', '8 GB VRAM', `Driver ${hostile} · CUDA <b>12</b>`],
    ['Objects', '8 GB VRAM', null],
    ['No GPU detected (development)', null, null],
  ]);
  assert.ok(shown.every((c) => c.blockBeforeRule === '20px'), 'the space above the price rule stays');
  assert.equal(await page.locator('#live-marketplace img, #live-marketplace b').count(), 0);
  assert.equal(await page.evaluate(() => window.__injected), undefined);
  await page.evaluate(() => document.getElementById('pricing').scrollIntoView({ behavior: 'instant' }));
  await suite.screenshot(page, 'marketplace-driver-versions');
});

// The list's requests as the page sends them: each one's query.
function listQueries(page) {
  const queries = [];
  page.on('request', (request) => {
    const url = new URL(request.url());
    if (url.pathname === '/api/machines') queries.push(url.search);
  });
  return queries;
}

const loadMore = (page) => page.locator('#loadMoreMachines');

// Presses "Load more" until it goes, each press waiting for the cards it brought.
async function loadEveryPage(page, name) {
  while (await loadMore(page).isVisible()) {
    const before = (await grid(page)).names.length;
    await loadMore(page).click();
    await waitUntil(async () => (await grid(page)).names.length > before || !(await loadMore(page).isVisible()),
      5000, `${name}: the next page`);
  }
  return (await grid(page)).names;
}

test('"Load more" pages through a market larger than a page: every machine once, in the order asked', async () => {
  const market = [];
  for (let i = 0; i < 120; i++) {
    const machine = { gpuName: `Paged GPU ${String(i).padStart(3, '0')}`, vramGb: [8, 24, 48][i % 3],
      hourlyRate: 10 + ((i * 37) % 90) };
    await suite.registerMachine({ hostId: `paged-host-${i}`, ...machine });
    market.push(machine);
  }
  let queries;
  const { page, pageErrors } = await suite.openPage({ beforeLoad: (p) => { queries = listQueries(p); } });
  await loaded(page);
  assert.deepEqual((await grid(page)).names, market.slice(0, 50).map((m) => m.gpuName), 'the first page');
  assert.equal(await loadMore(page).isVisible(), true);
  await page.evaluate(() => document.getElementById('loadMoreMachines').scrollIntoView({ behavior: 'instant' }));
  await suite.screenshot(page, 'marketplace-load-more');
  assert.deepEqual(await loadEveryPage(page, 'registration order'), market.map((m) => m.gpuName), 'every machine once');
  assert.deepEqual(queries.map((q) => new URLSearchParams(q).get('limit')), ['50', '50', '50']);
  assert.ok(queries.slice(1).every((q) => new URLSearchParams(q).get('cursor')), 'later pages start at a cursor');

  // A quiet reload under the same filters keeps every card "Load more" brought, in one request.
  await setHidden(page, true);
  const asked = queries.length;
  await setHidden(page, false);
  await waitUntil(() => queries.length === asked + 1, 5000, 'the reload when shown again');
  assert.equal(queries[asked], '?limit=120');
  assert.equal((await grid(page)).names.length, 120);

  // The filters and order the backend does page too; ties go by registration, as the page's own sort keeps them.
  await page.fill('#machineMinVram', '24');
  await page.selectOption('#machineSort', 'price-asc');
  const cheapestBig = market.filter((m) => m.vramGb >= 24).sort((a, b) => a.hourlyRate - b.hourlyRate).map((m) => m.gpuName);
  await waitUntil(async () => JSON.stringify((await grid(page)).names) === JSON.stringify(cheapestBig.slice(0, 50)),
    5000, 'the first page of the filtered order');
  assert.deepEqual(await loadEveryPage(page, 'price up'), cheapestBig, 'every match once, cheapest first');
  assert.ok(queries.at(-1).startsWith('?min_vram=24&sort=price-asc&limit=50&cursor='), queries.at(-1));

  // "↻ Refresh" starts from the first page again.
  await page.click('#refreshMarketplace');
  await waitUntil(async () => (await grid(page)).names.length === 50, 5000, 'the first page again');
  assert.equal(await loadMore(page).isVisible(), true);
  assert.deepEqual(pageErrors, []);
});

test('a backend that does not page shows every machine and no "Load more"; a failed next page keeps the cards', async () => {
  const many = Array.from({ length: 60 }, (_, i) => ({ id: `old${i}`, gpu_name: `Old GPU ${i}`, vram_gb: 8, hourly_rate: 10 }));
  const list = routedList(many);
  const { page } = await suite.openPage({ routes: [list.route] });
  await loaded(page);
  assert.equal((await grid(page)).names.length, 60, 'the limit asked for is not the backend\'s to honour');
  assert.equal(await loadMore(page).isVisible(), false);

  list.body = JSON.stringify({ machines: many.slice(0, 50), next_cursor: 'r.0.50' });
  await page.click('#refreshMarketplace');
  await waitUntil(async () => (await grid(page)).names.length === 50, 5000, 'a first page');
  list.body = 'not json';
  const loads = list.loads;
  await loadMore(page).click();
  await waitUntil(() => list.loads === loads + 1, 5000, 'the next page asked for');
  assert.match(list.query, /cursor=r\.0\.50/);
  await page.waitForTimeout(200);
  assert.deepEqual(await grid(page), { names: many.slice(0, 50).map((m) => m.gpu_name), notes: [] });
  assert.equal(await loadMore(page).isVisible(), true, 'to be pressed again');

  list.body = JSON.stringify({ machines: many.slice(49), next_cursor: null });
  await loadMore(page).click();
  await waitUntil(async () => (await grid(page)).names.length === 60, 5000, 'the last page');
  assert.deepEqual((await grid(page)).names, many.map((m) => m.gpu_name), 'a machine on both pages shown once');
  assert.equal(await loadMore(page).isVisible(), false);
});
