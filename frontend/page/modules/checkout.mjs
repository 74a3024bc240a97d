// The payment provider's checkout script. Its address is known only at run time, so the page loads
// it itself; a top-up waits until it is ready.
import { on } from './dom.mjs';
import { settings } from './settings.mjs';

let loading = null;

function load(src) {
  return new Promise((resolve, reject) => {
    if (!src) {
      reject(new Error('no checkout script configured'));
      return;
    }
    const script = document.createElement('script');
    script.src = src;
    on(script, 'load', () => {
      if (typeof window.Razorpay === 'function') resolve(window.Razorpay);
      else reject(new Error('the checkout script defined no checkout'));
    });
    on(script, 'error', () => {
      script.remove();
      reject(new Error('the checkout script did not load'));
    });
    document.head.append(script);
  });
}

// The checkout's constructor once its script has run. A failed load is tried again by the next call.
export function checkoutReady() {
  if (!loading) {
    loading = load(settings.checkoutScriptURL);
    loading.catch(() => { loading = null; });
  }
  return loading;
}
