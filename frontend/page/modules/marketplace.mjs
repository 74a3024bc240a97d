// The machine list: loading it (the task `machineList`: every 15 s while the page is visible, at
// once when it is shown again and when the filters change, quietly; `{ quiet: false }` says
// "loading" first), asking the backend for a page of what the search, filters and order above it
// let through, and the next page on "Load more"; the filters are kept in web storage and applied
// to the list as last loaded.
import { backendRequest } from './backend.mjs';
import { byId, on } from './dom.mjs';
import { signedInToken } from './identity.mjs';
import { latestOnly } from './latest.mjs';
import { BACKEND_PAGE_MAX, LIST_PAGE, listQuery, machineFilters, readMachineList, withNextPage } from './machine_list.mjs';
import { scheduler } from './scheduler.mjs';
import { followSignIn, state } from './state.mjs';

const MACHINE_FILTERS_KEY = 'kestrova.machineFilters';
const MACHINE_FILTER_FIELDS = { machineSearch: 'search', machineMinVram: 'minVram', machineMaxPrice: 'maxPrice',
  machineSort: 'sort' };
const LIST_REFRESH_MS = 15000;

// A slow reply must not replace a newer list.
const listLoad = latestOnly();

const typedFilters = () => Object.fromEntries(
  Object.entries(MACHINE_FILTER_FIELDS).map(([id, name]) => [name, byId(id).value]));

function machineFiltersChanged() {
  const values = Object.fromEntries(Object.keys(MACHINE_FILTER_FIELDS).map((id) => [id, byId(id).value]));
  try {
    localStorage.setItem(MACHINE_FILTERS_KEY, JSON.stringify(values));
  } catch (error) {
    // Without web storage the filters last until the page closes.
  }
  state.set({ marketFilters: typedFilters() });
  // The backend filters too: ask again for what the filters now let through.
  scheduler.run('machineList');
}

function restoreMachineFilters() {
  let saved = null;
  try {
    saved = JSON.parse(localStorage.getItem(MACHINE_FILTERS_KEY));
  } catch (error) {
    return;
  }
  if (!saved || typeof saved !== 'object') return;
  for (const id of Object.keys(MACHINE_FILTER_FIELDS)) {
    if (typeof saved[id] === 'string') byId(id).value = saved[id];
  }
  // An order this page no longer offers leaves the select with no choice at all.
  if (byId('machineSort').selectedIndex < 0) byId('machineSort').value = '';
}

// Signed in, the list marks the user's own machines; without a token it is the same list unmarked.
async function viewerToken() {
  try {
    return await signedInToken();
  } catch {
    return null;
  }
}

async function listPage(filters, token, page) {
  const list = readMachineList(await backendRequest('/api/machines' + listQuery(filters, page), token));
  if (!list) throw new Error('machine list is not a list of machines');
  return list;
}

// The first `count` machines `filters` let through, a backend page at a time; a page that brings
// nothing new ends it, whatever its cursor says.
async function firstMachines(filters, count, token) {
  let machines = [];
  let cursor = null;
  let grew = true;
  do {
    const page = await listPage(filters, token, { limit: Math.min(count - machines.length, BACKEND_PAGE_MAX), cursor });
    const before = machines.length;
    machines = withNextPage(machines, page.machines);
    grew = machines.length > before;
    cursor = page.nextCursor;
  } while (cursor && grew && machines.length < count);
  return { machines, nextCursor: cursor };
}

const sameFilters = (a, b) => JSON.stringify(a) === JSON.stringify(b);

// A quiet load keeps the cards shown until the new list replaces them in one step, so the page
// neither flickers nor loses its scroll position; under the same filters it loads as many machines
// as "Load more" had brought, so the cards below the first page stay too.
async function loadLiveMarketplace({ quiet = true } = {}) {
  const current = listLoad.begin();
  const { market, marketFilters } = state.get();
  const filters = machineFilters(marketFilters);
  const count = quiet && market.machines && sameFilters(market.filters, filters)
    ? Math.max(LIST_PAGE, market.machines.length) : LIST_PAGE;
  if (!quiet) state.set({ market: { machines: null, failed: false, filters: null, nextCursor: null } });
  try {
    const list = await firstMachines(filters, count, await viewerToken());
    if (current()) state.set({ market: { ...list, filters, failed: false } });
  } catch (error) {
    if (current()) state.set({ market: { machines: null, failed: true, filters: null, nextCursor: null } });
  }
}

// The page after the cards shown. A failure keeps them and the button, to be pressed again.
async function loadMoreMachines() {
  const { market } = state.get();
  if (!market.machines || !market.nextCursor) return;
  const current = listLoad.begin();
  try {
    const page = await listPage(market.filters, await viewerToken(), { cursor: market.nextCursor });
    if (current()) {
      state.set({ market: { ...market, machines: withNextPage(market.machines, page.machines), nextCursor: page.nextCursor } });
    }
  } catch (error) {
    // Nothing changes: the list shown stays, and so does "Load more".
  }
}

// Binds the filters, "↻ Refresh" and "Load more", restores the kept filters and loads the list for the first time.
export function startMarketplace() {
  for (const id of ['machineSearch', 'machineMinVram', 'machineMaxPrice']) on(id, 'input', machineFiltersChanged);
  on('machineSort', 'change', machineFiltersChanged);
  restoreMachineFilters();
  state.set({ marketFilters: typedFilters() });
  scheduler.task('machineList', loadLiveMarketplace);
  on('refreshMarketplace', 'click', () => scheduler.run('machineList', { quiet: false }));
  on('loadMoreMachines', 'click', loadMoreMachines);
  scheduler.repeat('machineList', LIST_REFRESH_MS, { runOnReturn: true });
  // Whose machines are whose changes with the user.
  followSignIn(state, { signedIn: () => scheduler.run('machineList'), signedOut: () => scheduler.run('machineList') });
  scheduler.run('machineList', { quiet: false });
}
