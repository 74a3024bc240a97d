// What the "Rent Now" dialog's answers send with the start, or why they cannot be sent.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { IDLE_MINUTES_ERROR, MAX_HOURS_ERROR, stopChoices } from '../../../frontend/page/modules/stop_choices.mjs';

test('answers become whole minutes, or the error to show', () => {
  const cases = [
    ['both empty: runs until stopped', { maxHours: '', idleMinutes: '' }, { members: {} }],
    ['the defaults', { maxHours: '', idleMinutes: '30' }, { members: { idle_minutes: 30 } }],
    ['decimal hours', { maxHours: '1.5', idleMinutes: '30' }, { members: { max_minutes: 90, idle_minutes: 30 } }],
    ['hours round to the minute', { maxHours: '0.01', idleMinutes: '' }, { members: { max_minutes: 1 } }],
    ['thirty days is the most', { maxHours: '720', idleMinutes: '43200' }, { members: { max_minutes: 43200, idle_minutes: 43200 } }],
    ['0 idle minutes: never for idleness', { maxHours: '2', idleMinutes: '0' }, { members: { max_minutes: 120 } }],
    ['0 hours: no time limit', { maxHours: '0', idleMinutes: ' 15 ' }, { members: { idle_minutes: 15 } }],
    ['hours that are not a number', { maxHours: 'two', idleMinutes: '30' }, { error: MAX_HOURS_ERROR }],
    ['negative hours', { maxHours: '-1', idleMinutes: '30' }, { error: MAX_HOURS_ERROR }],
    ['under half a minute', { maxHours: '0.005', idleMinutes: '30' }, { error: MAX_HOURS_ERROR }],
    ['over thirty days', { maxHours: '721', idleMinutes: '30' }, { error: MAX_HOURS_ERROR }],
    ['hours with a unit', { maxHours: '2h', idleMinutes: '30' }, { error: MAX_HOURS_ERROR }],
    ['fractional idle minutes', { maxHours: '', idleMinutes: '2.5' }, { error: IDLE_MINUTES_ERROR }],
    ['negative idle minutes', { maxHours: '', idleMinutes: '-5' }, { error: IDLE_MINUTES_ERROR }],
    ['idle over thirty days', { maxHours: '', idleMinutes: '43201' }, { error: IDLE_MINUTES_ERROR }],
    ['idle minutes in words', { maxHours: '', idleMinutes: 'half an hour' }, { error: IDLE_MINUTES_ERROR }],
  ];
  for (const [name, answers, expected] of cases) assert.deepEqual(stopChoices(answers), expected, name);
});
