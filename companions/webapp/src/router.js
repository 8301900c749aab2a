// Client-side routes on the history API. The shell serves index.html for every address without a
// file extension, and its menus push a route from outside and then send a popstate event, so
// popstate alone decides what is shown.
import { state, set } from './state.js';

const known = ['/', '/connections', '/agents', '/files'];

export function currentRoute() {
  // index.html opened by its own name is the home route too.
  return location.pathname.replace(/\/index\.html$/, '/').replace(/\/+$/, '') || '/';
}

export function isKnown(path) {
  return known.includes(path);
}

export function navigate(path) {
  if (path !== location.pathname + location.search) history.pushState(null, '', path);
  follow();
}

export function follow() {
  const route = currentRoute();
  if (route !== state.route) set({ route });
}

export function startRouter() {
  window.addEventListener('popstate', follow);
  // Plain links inside the app move on the client; links with a modifier, a target or to another
  // origin are left to the browser (the shell opens outside addresses in the default browser).
  document.addEventListener('click', (event) => {
    const link = event.target instanceof Element ? event.target.closest('a[href]') : null;
    if (!link || event.defaultPrevented || event.button !== 0) return;
    if (event.metaKey || event.ctrlKey || event.shiftKey || event.altKey || link.target) return;
    const url = new URL(link.href, location.href);
    if (url.origin !== location.origin) return;
    event.preventDefault();
    navigate(url.pathname + url.search);
  });
  state.route = currentRoute();
}
