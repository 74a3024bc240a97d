// Which machines of the loaded list a renter sees, in which order, and what a card says beyond
// name, memory and price. Pure functions.
import { decimalValue } from './numbers.mjs';

// The filters as typed: a search text (any case, trimmed) and number fields whose text is not
// one decimal number filter nothing, rather than hiding every card.
export function machineFilters({ search, minVram, maxPrice, sort }) {
  return {
    search: search.trim().toLowerCase(),
    minVram: decimalValue(minVram),
    maxPrice: decimalValue(maxPrice),
    sort,
  };
}

// The orders the backend does itself; the page orders the rest.
const BACKEND_ORDERS = ['price-asc', 'price-desc', 'vram-desc'];

// What one load shows, and what "Load more" adds to it.
export const LIST_PAGE = 50;
// The most machines the backend gives in one reply.
export const BACKEND_PAGE_MAX = 500;

// An order only the page does needs every machine to order, so its list is asked for whole.
const pageOnlyOrder = (sort) => Object.hasOwn(MACHINE_ORDERS, sort) && !BACKEND_ORDERS.includes(sort);

// The list's query for `filters` (machineFilters'), so the backend sends only what the page can
// show: `limit` machines from `cursor` (a reply's `next_cursor`) on. The page still filters and
// orders what arrives: a search cut to the backend's limit or an order it does not do asks for
// more, never less.
export function listQuery(filters, { limit = LIST_PAGE, cursor = null } = {}) {
  const params = new URLSearchParams();
  if (filters.search) params.set('q', filters.search.slice(0, 100));
  const plain = (value, max) => Number.isFinite(value) && value >= 0 && value <= max && !/e/i.test(String(value));
  if (plain(filters.minVram, 1e6)) params.set('min_vram', String(filters.minVram));
  if (plain(filters.maxPrice, 1e9)) params.set('max_price', String(filters.maxPrice));
  if (BACKEND_ORDERS.includes(filters.sort)) params.set('sort', filters.sort);
  if (!pageOnlyOrder(filters.sort)) {
    params.set('limit', String(Math.min(Math.max(1, limit), BACKEND_PAGE_MAX)));
    if (cursor) params.set('cursor', cursor);
  }
  const text = params.toString();
  return text ? '?' + text : '';
}

const isMachines = (list) => Array.isArray(list) && list.every((m) => m !== null && typeof m === 'object');

// A list reply as { machines, nextCursor }, or null when it is neither form: a page
// ({ machines, next_cursor }, the cursor null on the last page) or a plain array, which is every
// machine (a backend that does not page, or an order asked for whole).
export function readMachineList(reply) {
  if (isMachines(reply)) return { machines: reply, nextCursor: null };
  if (reply === null || typeof reply !== 'object' || !isMachines(reply.machines)) return null;
  const cursor = reply.next_cursor;
  if (cursor !== null && !(typeof cursor === 'string' && cursor)) return null;
  return { machines: reply.machines, nextCursor: cursor };
}

// `loaded` with the next page after it; a machine already shown (its price changed between the two
// pages, say) stays where it was.
export function withNextPage(loaded, page) {
  const shown = new Set(loaded.map((m) => m.id));
  return [...loaded, ...page.filter((m) => !shown.has(m.id))];
}

// A machine whose memory or price is not a number fails any filter on it.
function machineMatches(machine, filters) {
  if (filters.search && !String(machine.gpu_name).toLowerCase().includes(filters.search)) return false;
  if (!Number.isNaN(filters.minVram) && !(decimalValue(machine.vram_gb) >= filters.minVram)) return false;
  if (!Number.isNaN(filters.maxPrice) && !(decimalValue(machine.hourly_rate) <= filters.maxPrice)) return false;
  return true;
}

// Machines without a number to order by go last; ties keep the backend's order (the sort is stable).
function orderBy(member, direction) {
  return (a, b) => {
    const x = decimalValue(a[member]);
    const y = decimalValue(b[member]);
    if (Number.isNaN(x) || Number.isNaN(y)) return Number.isNaN(x) - Number.isNaN(y);
    return (x - y) * direction;
  };
}

// A machine's record: rentals ended on it and how many of them were served; null for a new host
// (or a record that is not a pair of whole counts).
function record(machine) {
  const { rentals, served_rentals: served } = machine;
  if (!Number.isInteger(rentals) || rentals < 1 || !Number.isInteger(served) || served < 0 || served > rentals) {
    return null;
  }
  return { rentals, served };
}

// Proven hosts first, by the share of rentals served, then by how many; new hosts last, since an
// unknown record is not a reliable one.
function byReliability(a, b) {
  const x = record(a);
  const y = record(b);
  if (!x || !y) return !x - !y;
  return y.served / y.rentals - x.served / x.rentals || y.served - x.served;
}

const MACHINE_ORDERS = {
  'price-asc': orderBy('hourly_rate', 1),
  'price-desc': orderBy('hourly_rate', -1),
  'vram-desc': orderBy('vram_gb', -1),
  'reliable': byReliability,
};

// The machines the filters let through, in the chosen order; an unknown order keeps the backend's.
export function shownMachines(machines, filters) {
  const shown = machines.filter((machine) => machineMatches(machine, filters));
  const order = Object.hasOwn(MACHINE_ORDERS, filters.sort) ? MACHINE_ORDERS[filters.sort] : null;
  return order ? shown.sort(order) : shown;
}

function versionText(value) {
  return (typeof value === 'string' || typeof value === 'number') && Boolean(value) ? String(value) : '';
}

// "{n} GB VRAM", or nothing for a machine listed without a GPU (0 GB, a development host) or with
// no memory figure.
export function vramLine(machine) {
  const vram = machine.vram_gb;
  return typeof vram === 'number' && Number.isFinite(vram) && vram > 0 ? vram + ' GB VRAM' : '';
}

// "Driver {driver_version} · CUDA {cuda_version}" with whichever of the two is a non-empty text or
// number; empty when neither is.
export function driverLine(machine) {
  const driver = versionText(machine.driver_version);
  const cuda = versionText(machine.cuda_version);
  return [driver && 'Driver ' + driver, cuda && 'CUDA ' + cuda].filter(Boolean).join(' · ');
}

// "New host", or "{served} of {rentals} rentals served · ready in ~{s} s" (the last part only with
// a median start-up time).
export function reliabilityLine(machine) {
  const known = record(machine);
  if (!known) return 'New host';
  const line = `${known.served} of ${known.rentals} rentals served`;
  const median = machine.median_ready_seconds;
  if (typeof median !== 'number' || !Number.isFinite(median) || median < 0) return line;
  return `${line} · ready in ~${Math.round(median)} s`;
}
