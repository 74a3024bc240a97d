// Sign-in dialog, sign-up, sign-in and sign-out, and the header's two account groups.
import { byId, onAction, setShown } from './dom.mjs';
import { startIdentity } from './identity.mjs';

let auth = null;

export function openModal(tab = 'signin') {
  byId('authModal').classList.add('active');
  switchTab(tab);
}

export function closeModal() {
  byId('authModal').classList.remove('active');
  clearErr();
}

export function switchTab(tab) {
  const signIn = tab === 'signin';
  setShown('formSignIn', signIn);
  setShown('formSignUp', !signIn);
  byId('tabSignIn').classList.toggle('active', signIn);
  byId('tabSignUp').classList.toggle('active', !signIn);
  clearErr();
}

export function showErr(message) {
  const box = byId('authError');
  box.textContent = message;
  box.classList.add('show');
}

function clearErr() { byId('authError').classList.remove('show'); }

// The dialog works even without the identity SDK: it is bound before the SDK is set up.
export function bindAccountDialog() {
  onAction('openSignIn', () => openModal('signin'));
  onAction('openSignUp', () => openModal('signup'));
  onAction('closeDialog', closeModal);
  byId('tabSignIn').addEventListener('click', () => switchTab('signin'));
  byId('tabSignUp').addEventListener('click', () => switchTab('signup'));
}

async function handleSignIn() {
  try {
    await auth.signInWithEmailAndPassword(byId('siEmail').value, byId('siPassword').value);
    closeModal();
  } catch (error) {
    showErr(error.message);
  }
}

// The sign-in listener runs as soon as the account exists, before the name is saved: once it is,
// the header shows it.
async function handleSignUp() {
  try {
    const credential = await auth.createUserWithEmailAndPassword(byId('suEmail').value, byId('suPassword').value);
    await credential.user.updateProfile({ displayName: byId('suName').value });
    if (auth.currentUser === credential.user) showUser(credential.user);
    closeModal();
  } catch (error) {
    showErr(error.message);
  }
}

function showUser(user) {
  const name = user.displayName || (user.email || '').split('@')[0];
  byId('userNameDisplay').textContent = name;
  byId('userAvatar').textContent = name.charAt(0).toUpperCase();
}

// Sets up the identity SDK and keeps the header in step with the sign-in. `signedIn` runs the
// sign-in refreshers after each sign-in (and a restored one at load), `signedOut` after a sign-out.
export function startAccount({ signedIn, signedOut }) {
  auth = startIdentity(async (user) => {
    setShown('loggedOutNav', !user, 'flex');
    setShown('loggedInNav', Boolean(user), 'flex');
    if (!user) {
      signedOut();
      return;
    }
    showUser(user);
    await signedIn();
  });
  onAction('signIn', handleSignIn);
  onAction('signUp', handleSignUp);
  onAction('signOut', () => auth.signOut());
}
