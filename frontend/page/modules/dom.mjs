// Small helpers over the page's markup.

export function byId(id) { return document.getElementById(id); }

// Values from outside go in as text, never as markup.
export function element(tag, className, text) {
  const node = document.createElement(tag);
  node.className = className;
  node.textContent = text;
  return node;
}

// The markup names each button's job with data-action; the module that does the job binds it here.
export function onAction(action, handler) {
  for (const node of document.querySelectorAll(`[data-action="${action}"]`)) {
    node.addEventListener('click', handler);
  }
}

export function setShown(id, shown, display = 'block') {
  byId(id).style.display = shown ? display : 'none';
}
