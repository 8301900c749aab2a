// Small DOM helpers. Everything that comes from the shell, the engine or the user is put into the
// page as text nodes, never as markup.

export function h(tag, props = {}, ...children) {
  const el = document.createElement(tag);
  for (const [key, value] of Object.entries(props)) {
    if (value === undefined || value === null || value === false) continue;
    if (key === 'class') el.className = value;
    else if (key === 'dataset') Object.assign(el.dataset, value);
    else if (key.startsWith('on') && typeof value === 'function') el.addEventListener(key.slice(2), value);
    else if (key === 'html') el.innerHTML = value; // only for the app's own constant icons
    else if (key in el && typeof value !== 'string') el[key] = value;
    else el.setAttribute(key, value === true ? '' : value);
  }
  append(el, children);
  return el;
}

function append(el, children) {
  for (const child of children.flat(Infinity)) {
    if (child === undefined || child === null || child === false) continue;
    el.append(child instanceof Node ? child : String(child));
  }
}

// Views re-render small regions when the state they read changes. A region belongs either to the
// persistent chrome (sidebar, top bar) or to the current route, whose regions are dropped when the
// route changes.
const scopes = { chrome: new Set(), view: new Set() };

export function live(keys, build, scope = 'view') {
  const box = h('div', { class: 'live' });
  const draw = () => box.replaceChildren(...[build()].flat().filter((n) => n != null && n !== false));
  draw();
  scopes[scope].add({ keys, draw });
  return box;
}

// Runs `fn` whenever one of `keys` changes, for the life of the page.
export function watch(keys, fn) {
  scopes.chrome.add({ keys, draw: fn });
}

export function changed(keys) {
  for (const scope of Object.values(scopes)) {
    for (const region of [...scope]) {
      if (region.keys.some((k) => keys.includes(k))) region.draw();
    }
  }
}

export function leaveView() {
  scopes.view.clear();
}
