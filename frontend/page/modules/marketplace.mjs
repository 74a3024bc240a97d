// The machine list: loading it, its cards, and the search, filters and order above it, which are
// kept in web storage and work on the list as last loaded. While the page is visible the list
// follows the market by itself.
import { backendRequest } from './backend.mjs';
import { byId, element } from './dom.mjs';
import { driverLine, machineFilters, reliabilityLine, shownMachines } from './machine_list.mjs';

const MACHINE_FILTERS_KEY = 'kestrova.machineFilters';
const MACHINE_FILTER_FIELDS = { machineSearch: 'search', machineMinVram: 'minVram', machineMaxPrice: 'maxPrice',
  machineSort: 'sort' };

// The list as last loaded; null while it loads or after a failed load.
let loadedMachines = null;
// What "Rent Now" does with a machine's id.
let rentMachine = null;
// Only the latest load may draw: a slow reply must not replace a newer list.
let loadNumber = 0;
const LIST_REFRESH_MS = 15000;
let listRefreshInterval = null;

function machineCard(machine) {
  const card = element('div', 'gpu-card', '');
  const rentButton = element('button', 'btn-primary', 'Rent Now');
  rentButton.type = 'button';
  rentButton.addEventListener('click', () => rentMachine(machine.id));
  const priceRow = element('div', 'gpu-price-row', '');
  priceRow.append(element('span', 'gpu-price', '₹' + machine.hourly_rate), element('span', 'gpu-unit', '/ hr'), rentButton);
  card.append(element('span', 'live-badge', 'LIVE NODE'), element('div', 'gpu-name', String(machine.gpu_name)),
    element('div', 'gpu-vram', machine.vram_gb + ' GB VRAM'));
  const driver = driverLine(machine);
  if (driver) card.append(element('div', 'gpu-driver', driver));
  card.append(element('div', 'gpu-record', reliabilityLine(machine)), priceRow);
  return card;
}

function typedFilters() {
  return machineFilters(Object.fromEntries(
    Object.entries(MACHINE_FILTER_FIELDS).map(([id, name]) => [name, byId(id).value])));
}

function showMachines() {
  if (!loadedMachines) return;
  const shown = shownMachines(loadedMachines, typedFilters());
  const grid = byId('live-marketplace');
  grid.replaceChildren(...shown.map(machineCard));
  if (loadedMachines.length === 0) grid.append(element('p', 'grid-note', 'No GPUs currently online.'));
  else if (shown.length === 0) grid.append(element('p', 'grid-note', 'No GPUs match these filters.'));
}

function machineFiltersChanged() {
  const values = Object.fromEntries(Object.keys(MACHINE_FILTER_FIELDS).map((id) => [id, byId(id).value]));
  try {
    localStorage.setItem(MACHINE_FILTERS_KEY, JSON.stringify(values));
  } catch (error) {
    // Without web storage the filters last until the page closes.
  }
  showMachines();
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

// A quiet load keeps the cards shown until the new list replaces them in one step, so the page
// neither flickers nor loses its scroll position.
export async function loadLiveMarketplace({ quiet = false } = {}) {
  const grid = byId('live-marketplace');
  const thisLoad = ++loadNumber;
  if (!quiet) {
    loadedMachines = null;
    grid.replaceChildren(element('p', 'grid-note', 'Loading live GPU network...'));
  }
  try {
    const machines = await backendRequest('/api/machines');
    if (!Array.isArray(machines) || !machines.every((m) => m !== null && typeof m === 'object')) {
      throw new Error('machine list is not a list of machines');
    }
    if (thisLoad !== loadNumber) return;
    loadedMachines = machines;
    showMachines();
  } catch (error) {
    if (thisLoad !== loadNumber) return;
    loadedMachines = null;
    grid.replaceChildren(element('p', 'grid-error', 'Error connecting.'));
  }
}

function refreshListQuietly() { loadLiveMarketplace({ quiet: true }); }

// Every 15 s while the page is visible; a page shown again catches up at once.
function followVisibility() {
  clearInterval(listRefreshInterval);
  listRefreshInterval = null;
  if (document.hidden) return;
  listRefreshInterval = setInterval(refreshListQuietly, LIST_REFRESH_MS);
}

// Binds the filters and "↻ Refresh", restores the kept filters and loads the list for the first time.
export function startMarketplace({ rent }) {
  rentMachine = rent;
  for (const id of ['machineSearch', 'machineMinVram', 'machineMaxPrice']) {
    byId(id).addEventListener('input', machineFiltersChanged);
  }
  byId('machineSort').addEventListener('change', machineFiltersChanged);
  byId('refreshMarketplace').addEventListener('click', () => loadLiveMarketplace());
  restoreMachineFilters();
  loadLiveMarketplace();
  document.addEventListener('visibilitychange', () => {
    if (!document.hidden) refreshListQuietly();
    followVisibility();
  });
  followVisibility();
}
