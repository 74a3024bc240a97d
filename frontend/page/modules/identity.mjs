// The identity SDK (the compat build the page's head loads as a classic script): set up once, then
// the signed-in user, its tokens and the account operations for every other module.
import { settings } from './settings.mjs';

let auth = null;

// Throws when the SDK is missing; the page's start stops there on purpose.
export function startIdentity(listener) {
  firebase.initializeApp(settings.firebaseConfig);
  auth = firebase.auth();
  if (settings.authEmulatorURL) auth.useEmulator(settings.authEmulatorURL, { disableWarnings: true });
  auth.onAuthStateChanged(listener);
}

export function currentUser() { return auth.currentUser; }

// The signed-in user's identity token for backendRequest, or null when nobody is signed in.
// Rejects when the identity service cannot give one.
export async function signedInToken() {
  const user = auth.currentUser;
  return user ? user.getIdToken() : null;
}

export function signInWithPassword(email, password) { return auth.signInWithEmailAndPassword(email, password); }

// Resolves to the new user once its name is saved.
export async function createAccount(email, password, displayName) {
  const credential = await auth.createUserWithEmailAndPassword(email, password);
  await credential.user.updateProfile({ displayName });
  return credential.user;
}

export function signOutUser() { return auth.signOut(); }
