// The "Rent Now" dialog's two answers, read as the backend takes them. Pure functions.
import { decimalValue } from './numbers.mjs';

// The backend takes whole minutes from 1 up to 30 days for either choice.
const LONGEST_MINUTES = 30 * 24 * 60;

export const MAX_HOURS_ERROR = 'Stop after: type the hours as a number, such as 2 or 1.5 (at most 720), or leave it empty.';
export const IDLE_MINUTES_ERROR = 'Idle time: type whole minutes, such as 30 (at most 43200), or 0 to never stop for it.';

// maxHours: decimal hours (empty or 0: no time limit); idleMinutes: whole minutes (empty or 0:
// never). { members } to send with the start, or { error } to show.
export function stopChoices({ maxHours, idleMinutes }) {
  const members = {};
  if (String(maxHours ?? '').trim() !== '') {
    const hours = decimalValue(maxHours);
    const minutes = Math.round(hours * 60);
    if (!(hours >= 0) || (hours > 0 && minutes < 1) || minutes > LONGEST_MINUTES) return { error: MAX_HOURS_ERROR };
    if (minutes > 0) members.max_minutes = minutes;
  }
  if (String(idleMinutes ?? '').trim() !== '') {
    const minutes = decimalValue(idleMinutes);
    if (!Number.isInteger(minutes) || minutes < 0 || minutes > LONGEST_MINUTES) return { error: IDLE_MINUTES_ERROR };
    if (minutes > 0) members.idle_minutes = minutes;
  }
  return { members };
}
