// Sign-in dialog, sign-up, sign-in and sign-out; the signed-in user goes into the state, which the
// header and every signed-in feature follow.
import { byId, on, onAction, setMarked, setShown } from './dom.mjs';
import { createAccount, currentUser, signInWithPassword, signOutUser, startIdentity } from './identity.mjs';
import { state } from './state.mjs';

export function openModal(tab = 'signin') {
  setMarked('authModal', 'active', true);
  switchTab(tab);
}

export function closeModal() {
  setMarked('authModal', 'active', false);
  clearErr();
}

function switchTab(tab) {
  const signIn = tab === 'signin';
  setShown('formSignIn', signIn);
  setShown('formSignUp', !signIn);
  setMarked('tabSignIn', 'active', signIn);
  setMarked('tabSignUp', 'active', !signIn);
  clearErr();
}

export function showErr(message) {
  byId('authError').textContent = message;
  setMarked('authError', 'show', true);
}

function clearErr() { setMarked('authError', 'show', false); }

// The dialog works even without the identity SDK: it is bound before the SDK is set up.
export function bindAccountDialog() {
  onAction('openSignIn', () => openModal('signin'));
  onAction('openSignUp', () => openModal('signup'));
  onAction('closeDialog', closeModal);
  on('tabSignIn', 'click', () => switchTab('signin'));
  on('tabSignUp', 'click', () => switchTab('signup'));
}

async function handleSignIn() {
  try {
    await signInWithPassword(byId('siEmail').value, byId('siPassword').value);
    closeModal();
  } catch (error) {
    showErr(error.message);
  }
}

// The sign-in listener runs as soon as the account exists, before the name is saved: once it is,
// the same user is set again so the header shows the name.
async function handleSignUp() {
  try {
    const user = await createAccount(byId('suEmail').value, byId('suPassword').value, byId('suName').value);
    if (currentUser() === user) state.set({ user });
    closeModal();
  } catch (error) {
    showErr(error.message);
  }
}

// Sets up the identity SDK and keeps the state's user in step with the sign-in.
export function startAccount() {
  startIdentity((user) => state.set({ user: user ?? null }));
  onAction('signIn', handleSignIn);
  onAction('signUp', handleSignUp);
  onAction('signOut', () => signOutUser());
}
