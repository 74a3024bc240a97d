// Page script for the policy checks of the page suites (Chromium) and the window suite (WebKitGTK):
// injects an inline script and an element with an inline handler, clicks it, and gives a moment
// later what of the two ran. Under the page's policy neither runs.
'use strict';

const injectInline = `(async () => {
  window.injectedRan = [];
  const script = document.createElement('script');
  script.textContent = "window.injectedRan.push('inline script')";
  document.body.append(script);
  const button = document.createElement('button');
  button.setAttribute('onclick', "window.injectedRan.push('inline handler')");
  document.body.append(button);
  button.click();
  await new Promise((resolve) => setTimeout(resolve, 300));
  return window.injectedRan;
})()`;

module.exports = { injectInline };
