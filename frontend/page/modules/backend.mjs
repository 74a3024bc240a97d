// Requests to the marketplace backend, and how its replies are read.
import { settings } from './settings.mjs';

const NO_REASON_TEXT = 'The request failed and the server gave no reason.';

// A reply member counts as set when present and not false, 0, null or an empty text.
export function isSet(value) { return Boolean(value); }

export function replyErrorText(reply) {
  return isSet(reply.error) ? String(reply.error) : NO_REASON_TEXT;
}

// GET without a body, POST with a JSON one; the reply read as JSON whatever its status. `signal`
// cuts the request short.
export async function backendRequest(path, token, body, signal) {
  const init = { headers: {}, signal };
  if (token) init.headers.Authorization = 'Bearer ' + token;
  if (body !== undefined) {
    init.method = 'POST';
    init.headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(body);
  }
  const response = await fetch(settings.backendURL + path, init);
  return response.json();
}

// DELETE, the reply read as JSON whatever its status.
export async function backendDelete(path, token) {
  const response = await fetch(settings.backendURL + path, { method: 'DELETE', headers: { Authorization: 'Bearer ' + token } });
  return response.json();
}
