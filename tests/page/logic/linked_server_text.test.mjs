// What the list of linked servers says of each server.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { linkedServerDetail, linkedServerState } from '../../../frontend/page/modules/linked_server_text.mjs';

const now = Date.parse('2027-01-15T12:00:00Z');

test('a server\'s state, offline with when it was last heard from', () => {
  const cases = [
    [{ state: 'listed' }, 'Listed'],
    [{ state: 'rented' }, 'Rented'],
    [{ state: 'paused' }, 'Paused by its owner'],
    [{ state: 'offline', last_heard_at: null }, 'Offline · not run yet'],
    [{ state: 'offline', last_heard_at: 'yesterday' }, 'Offline · not run yet'],
    [{ state: 'offline', last_heard_at: '2027-01-15T11:59:30Z' }, 'Offline · last heard just now'],
    [{ state: 'offline', last_heard_at: '2027-01-15T11:55:00Z' }, 'Offline · last heard 5 min ago'],
    [{ state: 'offline', last_heard_at: '2027-01-15T09:00:00Z' }, 'Offline · last heard 3 h ago'],
    [{ state: 'offline', last_heard_at: '2027-01-10T12:00:00Z' }, 'Offline · last heard 5 days ago'],
    [{ state: 'unknown-state', last_heard_at: '2027-01-15T11:55:00Z' }, 'Offline · last heard 5 min ago'],
  ];
  for (const [server, text] of cases) assert.equal(linkedServerState(server, now), text, JSON.stringify(server));
});

test('a server\'s GPU, price (once it has one) and earnings', () => {
  const cases = [
    [{ gpu_name: 'RTX 4090', hourly_rate: 60, earnings: 12.5 }, 'RTX 4090 · ₹60/hr · earned ₹12.50'],
    [{ gpu_name: 'RTX 4090', hourly_rate: 0, earnings: 0 }, 'RTX 4090 · earned ₹0'],
    [{ gpu_name: 'A100', hourly_rate: 49.5, earnings: 'lots' }, 'A100 · ₹49.50/hr · earned ₹0'],
    [{ hourly_rate: 10, earnings: 3 }, '₹10/hr · earned ₹3'],
  ];
  for (const [server, text] of cases) assert.equal(linkedServerDetail(server), text, JSON.stringify(server));
});
