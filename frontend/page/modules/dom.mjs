// Small helpers over the page's markup: the one way the page binds events and shows or hides
// elements.

export function byId(id) { return document.getElementById(id); }

// Values from outside go in as text, never as markup.
export function element(tag, className, text) {
  const node = document.createElement(tag);
  node.className = className;
  node.textContent = text;
  return node;
}

// `target`: an element's id, or anything that takes listeners (a built card, the window, a media query).
export function on(target, event, handler) {
  (typeof target === 'string' ? byId(target) : target).addEventListener(event, handler);
}

// The markup names each button's job with data-action; the module that does the job binds it here.
export function onAction(action, handler) {
  for (const node of document.querySelectorAll(`[data-action="${action}"]`)) on(node, 'click', handler);
}

export function setShown(id, shown, display = 'block') {
  byId(id).style.display = shown ? display : 'none';
}

// Dialogs and notes fade in and out by their class rather than by display.
export function setMarked(id, className, marked) {
  byId(id).classList.toggle(className, marked);
}
