// Which machines a renter sees and in which order, and a card's driver line.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { driverLine, listQuery, machineFilters, readMachineList, reliabilityLine, shownMachines, vramLine, withNextPage }
  from '../../../frontend/page/modules/machine_list.mjs';
import fixture from '../machine_fixture.js';

// The finder suite's list, and a machine without a name or a price.
const list = [...fixture.fixedList, { id: 'g', gpu_name: null, vram_gb: 8, hourly_rate: null }];

const typed = (fields) => machineFilters({ search: '', minVram: '', maxPrice: '', sort: '', ...fields });

test('filters and order over the loaded list', () => {
  const cases = [
    ['nothing set: the backend order', {}, 'abcdefg'],
    ['search ignores case and is trimmed', { search: '  RTX ' }, 'abf'],
    ['minimum memory, inclusive; unknown memory fails it', { minVram: '16' }, 'acdf'],
    ['maximum price, inclusive; a numeric text counts; no price fails it', { maxPrice: '150' }, 'abcdef'],
    ['a filter that is not one number filters nothing', { minVram: '16 GB', maxPrice: 'cheap' }, 'abcdefg'],
    ['filters together', { search: 'nvidia', minVram: '20', maxPrice: '100' }, 'a'],
    ['price up; ties keep the backend order; no price last', { sort: 'price-asc' }, 'bdeafcg'],
    ['price down', { sort: 'price-desc' }, 'cafedbg'],
    ['memory down; unknown memory last', { sort: 'vram-desc' }, 'cadfbge'],
    ['most reliable: share served, then count served; new hosts and odd records last', { sort: 'reliable' }, 'cdafbeg'],
    ['an order this page does not offer keeps the backend order', { sort: 'toString' }, 'abcdefg'],
    ['nothing matches', { search: 'h100' }, ''],
  ];
  for (const [name, fields, ids] of cases) {
    assert.equal(shownMachines(list, typed(fields)).map((m) => m.id).join(''), ids, name);
  }
  assert.equal(list.map((m) => m.id).join(''), 'abcdefg', 'the loaded list keeps its order');
});

test('driver line from whichever version is a non-empty text or number', () => {
  const cases = [
    [{ driver_version: '550.54.14', cuda_version: '12.4' }, 'Driver 550.54.14 · CUDA 12.4'],
    [{ driver_version: '550.54.14' }, 'Driver 550.54.14'],
    [{ cuda_version: 12.4 }, 'CUDA 12.4'],
    [{ driver_version: '', cuda_version: '' }, ''],
    [{ driver_version: 0, cuda_version: null }, ''],
    [{ driver_version: { v: 1 }, cuda_version: ['12'] }, ''],
    [{}, ''],
  ];
  for (const [machine, line] of cases) assert.equal(driverLine(machine), line, JSON.stringify(machine));
});

test('memory line only for a machine with a GPU', () => {
  const cases = [
    [{ vram_gb: 24 }, '24 GB VRAM'],
    [{ vram_gb: 0.5 }, '0.5 GB VRAM'],
    [{ vram_gb: 0 }, ''],
    [{ vram_gb: -8 }, ''],
    [{ vram_gb: null }, ''],
    [{ vram_gb: '24' }, ''],
    [{ vram_gb: Infinity }, ''],
    [{}, ''],
  ];
  for (const [machine, line] of cases) assert.equal(vramLine(machine), line, JSON.stringify(machine));
});

test('reliability line from the machine\'s record', () => {
  const cases = [
    [{ rentals: 0, served_rentals: 0, median_ready_seconds: null }, 'New host'],
    [{}, 'New host'],
    [{ rentals: 4, served_rentals: 3, median_ready_seconds: 5.4 }, '3 of 4 rentals served · ready in ~5 s'],
    [{ rentals: 1, served_rentals: 1, median_ready_seconds: 2.5 }, '1 of 1 rentals served · ready in ~3 s'],
    [{ rentals: 3, served_rentals: 0, median_ready_seconds: null }, '0 of 3 rentals served'],
    [{ rentals: 2, served_rentals: 1, median_ready_seconds: 'soon' }, '1 of 2 rentals served'],
    [{ rentals: '4', served_rentals: '3', median_ready_seconds: 5 }, 'New host'],
    [{ rentals: 2, served_rentals: 3, median_ready_seconds: 5 }, 'New host'],
    [{ rentals: 2.5, served_rentals: 1, median_ready_seconds: 5 }, 'New host'],
  ];
  for (const [machine, line] of cases) assert.equal(reliabilityLine(machine), line, JSON.stringify(machine));
});

test('the list asks the backend for a page of what the filters let through', () => {
  const cases = [
    ['nothing set: the first page', {}, '?limit=50'],
    ['the search as the page matches it', { search: '  RTX 4090 ' }, '?q=rtx+4090&limit=50'],
    ['text LIKE would read is sent as text', { search: '50%_off&x' }, '?q=50%25_off%26x&limit=50'],
    ['a search cut to the backend\'s limit', { search: 'a'.repeat(120) }, '?q=' + 'a'.repeat(100) + '&limit=50'],
    ['numbers as typed', { minVram: ' 23.5 ', maxPrice: '+120' }, '?min_vram=23.5&max_price=120&limit=50'],
    ['numbers that are not one filter nothing', { minVram: '16 GB', maxPrice: 'cheap' }, '?limit=50'],
    ['a negative or huge number the backend would refuse is left to the page', { minVram: '-4', maxPrice: '9999999999' },
      '?limit=50'],
    ['orders the backend does', { sort: 'vram-desc' }, '?sort=vram-desc&limit=50'],
    ['an order only the page does asks for the whole list', { sort: 'reliable' }, ''],
    ['an order this page does not offer pages in the backend order', { sort: 'toString' }, '?limit=50'],
    ['all together', { search: 'a100', minVram: '40', maxPrice: '300', sort: 'price-asc' },
      '?q=a100&min_vram=40&max_price=300&sort=price-asc&limit=50'],
  ];
  for (const [name, fields, query] of cases) assert.equal(listQuery(typed(fields)), query, name);

  const pages = [
    ['the next page from its cursor', { sort: 'price-asc' }, { cursor: 'p.80.5054' }, '?sort=price-asc&limit=50&cursor=p.80.5054'],
    ['a cursor is sent as text', {}, { cursor: 'r.0.7&sort=x' }, '?limit=50&cursor=r.0.7%26sort%3Dx'],
    ['a larger page, up to the backend\'s largest', {}, { limit: 120 }, '?limit=120'],
    ['beyond it, the largest', {}, { limit: 2000 }, '?limit=500'],
    ['never below one', {}, { limit: 0 }, '?limit=1'],
    ['no cursor for an order asked for whole', { sort: 'reliable' }, { cursor: 'r.0.7' }, ''],
  ];
  for (const [name, fields, page, query] of pages) assert.equal(listQuery(typed(fields), page), query, name);
});

test('a list reply is a page or every machine; anything else is no list', () => {
  const machines = [{ id: 'a' }, { id: 'b' }];
  const cases = [
    ['a plain array is every machine', machines, { machines, nextCursor: null }],
    ['an empty array', [], { machines: [], nextCursor: null }],
    ['a page with more after it', { machines, next_cursor: 'r.0.2' }, { machines, nextCursor: 'r.0.2' }],
    ['the last page', { machines, next_cursor: null }, { machines, nextCursor: null }],
    ['an empty last page', { machines: [], next_cursor: null }, { machines: [], nextCursor: null }],
    ['a page without its cursor member', { machines }, null],
    ['an empty cursor', { machines, next_cursor: '' }, null],
    ['a cursor that is not text', { machines, next_cursor: 7 }, null],
    ['machines that are not objects', { machines: [null], next_cursor: null }, null],
    ['an array with a non-object', [{ id: 'a' }, 'b'], null],
    ['machines that are not a list', { machines: {}, next_cursor: null }, null],
    ['null', null, null],
    ['a text', 'machines', null],
  ];
  for (const [name, reply, read] of cases) assert.deepEqual(readMachineList(reply), read, name);
});

test('the next page joins the list after it, each machine once', () => {
  const ids = (list) => list.map((m) => m.id).join('');
  const cases = [
    ['appended in its order', 'ab', 'cd', 'abcd'],
    ['a machine seen already stays where it was', 'abc', 'bdc', 'abcd'],
    ['an empty page adds nothing', 'ab', '', 'ab'],
    ['onto nothing', '', 'ab', 'ab'],
  ];
  for (const [name, loaded, page, joined] of cases) {
    const list = (text) => [...text].map((id) => ({ id, gpu_name: id.toUpperCase() }));
    assert.equal(ids(withNextPage(list(loaded), list(page))), joined, name);
  }
});
