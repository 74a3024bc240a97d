// The runway's arithmetic and text, without a browser. What a stop bills comes from the table the
// development backend's billing test reads too, so page and backend bill alike.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { billFor, durationText, isoTime, runwayText, stopChoicesOf, waitingText } from '../../../frontend/page/modules/runway.mjs';

const billingCases = JSON.parse(fs.readFileSync(new URL('../../support/billing_cases.json', import.meta.url))).cases;
const minute = 60000;

test('a stop bills like the backend: whole minutes started, at least one, to the paisa', () => {
  assert.ok(billingCases.length > 0);
  for (const c of billingCases) {
    assert.deepEqual(billFor(c.elapsed_ms, c.hourly_rate), { minutes: c.minutes, paise: c.cost_paise },
      `${c.elapsed_ms} ms at ${c.hourly_rate}/hr${c.why ? ': ' + c.why : ''}`);
  }
});

test('durations read in hours and whole minutes', () => {
  const cases = [
    [0, 'under 1 min'], [0.99, 'under 1 min'], [1, '1 min'], [59.9, '59 min'], [60, '1 h'], [61.5, '1 h 1 min'],
    [125, '2 h 5 min'], [24 * 60, '24 h'],
  ];
  for (const [minutes, text] of cases) assert.equal(durationText(minutes), text, String(minutes));
});

test('a start time counts only in ISO 8601 with a zone', () => {
  const cases = [
    ['2024-05-01T10:00:00Z', Date.UTC(2024, 4, 1, 10)],
    ['2024-05-01T10:00:00.250Z', Date.UTC(2024, 4, 1, 10, 0, 0, 250)],
    ['2024-05-01T15:30:00+05:30', Date.UTC(2024, 4, 1, 10)],
    ['2024-05-01T10:00:00', NaN],
    ['2024-05-01 10:00:00', NaN],
    ['2024-05-01', NaN],
    ['2024-13-45T99:00:00Z', NaN],
    ['yesterday', NaN],
    [Date.UTC(2024, 4, 1), NaN],
    [null, NaN],
    [undefined, NaN],
  ];
  for (const [value, time] of cases) assert.equal(isoTime(value), time, String(value));
});

test('runway text, low mark and the end of the balance', () => {
  const now = Date.UTC(2024, 4, 1, 12);
  const cases = [
    // [name, started ms before now, rate, balance, text, low, ranOut]
    ['balance not known: no time left', 12 * minute, 60, null, '12 min used · ₹12.00 so far (whole minutes)', false, false],
    ['hours left', 12 * minute, 60, 500, '12 min used · ₹12.00 so far (whole minutes) · about 8 h 8 min left', false, false],
    ['a started minute is billed whole', 12 * minute + 20000, 45, 100, '12 min used · ₹9.75 so far (whole minutes) · about 2 h left', false, false],
    ['just started', 10000, 18.5, 50, 'under 1 min used · ₹0.31 so far (whole minutes) · about 2 h 41 min left', false, false],
    ['ten minutes left is not low yet', 45 * minute, 60, 55, '45 min used · ₹45.00 so far (whole minutes) · about 10 min left', false, false],
    ['below ten minutes', 50 * minute, 60, 55, '50 min used · ₹50.00 so far (whole minutes) · low balance: about 5 min left', true, false],
    ['under a minute left', 54.5 * minute, 60, 55, '54 min used · ₹55.00 so far (whole minutes) · low balance: under 1 min left', true, false],
    ['the balance is used up', 55 * minute, 60, 55, '55 min used · ₹55.00 so far (whole minutes) · low balance: under 1 min left', true, true],
    ['a balance that cannot pay a minute', 0, 60, 0.5, 'under 1 min used · ₹1.00 so far (whole minutes) · low balance: under 1 min left', true, true],
    ['a negative balance', 0, 60, -20, 'under 1 min used · ₹1.00 so far (whole minutes) · low balance: under 1 min left', true, true],
    ['a free machine never runs out', 12 * minute, 0, 10, '12 min used · ₹0.00 so far (whole minutes)', false, false],
    ['a start ahead of the clock counts as just started', -5 * minute, 60, 500, 'under 1 min used · ₹1.00 so far (whole minutes) · about 8 h 20 min left', false, false],
  ];
  for (const [name, ago, rate, balance, text, low, ranOut] of cases) {
    assert.deepEqual(runwayText({ readyAt: now - ago, rate }, balance, now), { text, low, ranOut, timeUp: false }, name);
  }
});

test('the runway says when the rental stops by itself', () => {
  const now = Date.UTC(2024, 4, 1, 12);
  const cases = [
    // [name, ready ms before now, stop choices from the active rental, text, timeUp]
    ['neither chosen', 12 * minute, {}, '12 min used · ₹12.00 so far (whole minutes) · about 8 h 8 min left', false],
    ['a time chosen', 12 * minute, { max_minutes: 120 },
      '12 min used · ₹12.00 so far (whole minutes) · about 8 h 8 min left · stops automatically in 1 h 48 min', false],
    ['an idle time chosen', 12 * minute, { idle_minutes: 30 },
      '12 min used · ₹12.00 so far (whole minutes) · about 8 h 8 min left · stops automatically after 30 min idle', false],
    ['both chosen', 12 * minute, { max_minutes: 90, idle_minutes: 45 },
      '12 min used · ₹12.00 so far (whole minutes) · about 8 h 8 min left · stops automatically in 1 h 18 min or after 45 min idle', false],
    ['the last minute', 119.5 * minute, { max_minutes: 120 },
      '1 h 59 min used · ₹120.00 so far (whole minutes) · about 6 h 20 min left · stops automatically in under 1 min', false],
    ['the time is up', 120 * minute, { max_minutes: 120 },
      '2 h used · ₹120.00 so far (whole minutes) · about 6 h 20 min left · stops automatically in under 1 min', true],
    ['choices that are not whole minutes count as none', 12 * minute, { max_minutes: '120', idle_minutes: 2.5 },
      '12 min used · ₹12.00 so far (whole minutes) · about 8 h 8 min left', false],
  ];
  for (const [name, ago, choices, text, timeUp] of cases) {
    const runway = runwayText({ readyAt: now - ago, rate: 60, ...stopChoicesOf(choices) }, 500, now);
    assert.equal(runway.text, text, name);
    assert.equal(runway.timeUp, timeUp, name);
  }
});

test('before the workspace is ready the runway says when the rental will stop', () => {
  const cases = [
    [{}, 'Billing starts when your workspace is ready.'],
    [{ max_minutes: 150 }, 'Billing starts when your workspace is ready. It stops automatically 2 h 30 min after that.'],
    [{ idle_minutes: 30 }, 'Billing starts when your workspace is ready. It stops automatically after 30 min idle.'],
    [{ max_minutes: 60, idle_minutes: 15 },
      'Billing starts when your workspace is ready. It stops automatically 1 h after that, or after 15 min idle.'],
    [{ max_minutes: 0, idle_minutes: null }, 'Billing starts when your workspace is ready.'],
  ];
  for (const [choices, text] of cases) assert.equal(waitingText(stopChoicesOf(choices)), text, JSON.stringify(choices));
});
