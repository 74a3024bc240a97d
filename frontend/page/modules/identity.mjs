// The identity SDK (the compat build the page's head loads as a classic script): set up once, then
// the signed-in user and its tokens for every other module.
import { settings } from './settings.mjs';

let auth = null;

// Throws when the SDK is missing; the page's start stops there on purpose.
export function startIdentity(listener) {
  firebase.initializeApp(settings.firebaseConfig);
  auth = firebase.auth();
  if (settings.authEmulatorURL) auth.useEmulator(settings.authEmulatorURL, { disableWarnings: true });
  auth.onAuthStateChanged(listener);
  return auth;
}

export function currentUser() { return auth.currentUser; }

// The signed-in user's identity token for backendRequest, or null when nobody is signed in.
// Rejects when the identity service cannot give one.
export async function signedInToken() {
  const user = auth.currentUser;
  return user ? user.getIdToken() : null;
}
