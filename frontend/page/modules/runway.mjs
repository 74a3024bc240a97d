// The rental runway's arithmetic and text: time used, what a stop now would bill and how long the
// balance lasts. Pure functions; times in milliseconds.
import { decimalValue } from './numbers.mjs';

const MINUTE = 60000;

// ISO 8601 with a zone, as the backend writes it; other texts Date.parse would guess at count as no time.
const ISO_TIME = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d+)?(Z|[+-]\d{2}:\d{2})$/;

export function isoTime(value) {
  return typeof value === 'string' && ISO_TIME.test(value) ? Date.parse(value) : NaN;
}

export function durationText(minutes) {
  if (minutes < 1) return 'under 1 min';
  const hours = Math.floor(minutes / 60);
  const rest = Math.floor(minutes % 60);
  if (!hours) return rest + ' min';
  return rest ? hours + ' h ' + rest + ' min' : hours + ' h';
}

// What a stop after `elapsed` bills, as the backend does: whole minutes started, at least one, at
// the hourly rate, to the paisa.
export function billFor(elapsed, hourlyRate) {
  const minutes = elapsed <= 0 ? 1 : Math.ceil(elapsed / MINUTE);
  return { minutes, paise: Math.round(minutes * hourlyRate * 100 / 60) };
}

// The renter's choices at the start as the active rental gives them: whole minutes, or null.
export function stopChoicesOf(rental) {
  const minutes = (value) => (Number.isInteger(value) && value > 0 ? value : null);
  return { maxMinutes: minutes(rental?.max_minutes), idleMinutes: minutes(rental?.idle_minutes) };
}

// When the rental stops by itself: `stopAt` (ms) for the chosen time, the idle minutes; '' when
// neither was chosen.
function stopsText(stopAt, idleMinutes, now) {
  const parts = [];
  if (stopAt !== null) parts.push('in ' + durationText(Math.max(0, stopAt - now) / MINUTE));
  if (idleMinutes) parts.push('after ' + durationText(idleMinutes) + ' idle');
  return parts.length ? 'stops automatically ' + parts.join(' or ') : '';
}

// The runway before the workspace is ready: nothing is billed yet, and when the rental will stop.
export function waitingText(choices) {
  const parts = [];
  if (choices.maxMinutes) parts.push(durationText(choices.maxMinutes) + ' after that');
  if (choices.idleMinutes) parts.push('after ' + durationText(choices.idleMinutes) + ' idle');
  const stops = parts.length ? ' It stops automatically ' + parts.join(', or ') + '.' : '';
  return 'Billing starts when your workspace is ready.' + stops;
}

// runway: when the rental became ready (billing counts from there), its hourly rate and, when
// chosen, maxMinutes and idleMinutes. balance: rupees, or null when not loaded (then the time left is
// not shown). low: under ten minutes left; ranOut: none left; timeUp: the chosen time has passed.
export function runwayText(runway, balance, now) {
  const elapsed = Math.max(0, now - runway.readyAt);
  const used = elapsed / MINUTE;
  const cost = (billFor(elapsed, runway.rate).paise / 100).toFixed(2);
  // A started minute is billed whole: say so, or ₹1.00 after a few seconds looks wrong.
  const parts = [durationText(used) + ' used', '₹' + cost + ' so far (whole minutes)'];
  let low = false;
  let ranOut = false;
  if (balance !== null && runway.rate > 0) {
    // The rental is billed at its end, so the whole balance pays for it.
    const left = Math.floor(balance / (runway.rate / 60)) - used;
    const leftText = left < 1 ? 'under 1 min left' : 'about ' + durationText(left) + ' left';
    low = left < 10;
    ranOut = left <= 0;
    parts.push(low ? 'low balance: ' + leftText : leftText);
  }
  const stopAt = runway.maxMinutes ? runway.readyAt + runway.maxMinutes * MINUTE : null;
  const stops = stopsText(stopAt, runway.idleMinutes, now);
  if (stops) parts.push(stops);
  return { text: parts.join(' · '), low, ranOut, timeUp: stopAt !== null && now >= stopAt };
}

// What the runway box shows for the active rental: { runway } once it is ready with a time and a
// rate, { waiting } (its stop choices) before it is ready, neither (hidden) otherwise.
export function runwayOf(rental) {
  if (!rental) return {};
  const readyAt = isoTime(rental.ready_at);
  const rate = decimalValue(rental.hourly_rate);
  const choices = stopChoicesOf(rental);
  if (Number.isFinite(readyAt) && rate >= 0) return { runway: { readyAt, rate, ...choices } };
  return rental.ready_at === null || rental.ready_at === undefined ? { waiting: choices } : {};
}
