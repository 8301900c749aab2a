// The Vantrel Studio web app: a sidebar and a top bar that reach the window's top edge, a few
// client-side routes, the theme, the command palette, and the shell's services.
import { config, insideShell, openSettings, primaryKeyLabel } from './bridge.js';
import { h, live, leaveView, watch } from './dom.js';
import { checkHealth } from './health.js';
import { icons, logo } from './icons.js';
import { closePalette, setCommands, togglePalette } from './palette.js';
import { navigate, startRouter } from './router.js';
import { state, set, load, save } from './state.js';
import { applyTheme, startTheme, themes } from './theme.js';
import { button, dot, pageHead } from './ui.js';
import { agentsView } from './views/agents.js';
import { connectionsView } from './views/connections.js';
import { filesView } from './views/files.js';
import { homeView } from './views/home.js';

const routes = [
  { path: '/', title: 'Home', icon: 'home', view: homeView },
  { path: '/connections', title: 'Connections', icon: 'connections', view: connectionsView },
  { path: '/agents', title: 'Agents', icon: 'agents', view: agentsView },
  { path: '/files', title: 'Files', icon: 'files', view: filesView },
];

const routeFor = (path) => routes.find((r) => r.path === path);

function notFoundView() {
  return [
    pageHead('Not found', `There is no page at ${state.route}.`),
    h('div', { class: 'actions' }, h('a', { class: 'btn btn-primary', href: '/' }, 'Go Home')),
  ];
}

function toggleSidebar() {
  set({ sidebarOpen: !state.sidebarOpen });
  save('sidebarOpen', state.sidebarOpen);
}

function toast(message, action) {
  const box = document.getElementById('toasts');
  const item = h('div', { class: 'toast', role: 'status' },
    h('span', {}, message),
    action ? h('button', { class: 'btn btn-ghost', type: 'button', onclick: () => { item.remove(); action.run(); } }, action.label) : null);
  box.append(item);
  setTimeout(() => item.remove(), 5000);
}

function statusLine() {
  if (!insideShell()) return dot('faint', 'Not in Vantrel Studio');
  const mode = config().mode === 'cloud' ? 'Cloud' : 'Local';
  const { status } = state.health;
  const tone = { ok: 'success', http: 'danger', down: 'danger', checking: 'warning' }[status] ?? 'faint';
  const word = { ok: 'healthy', http: 'refused', down: 'not answering', checking: 'checking' }[status] ?? 'no address';
  return dot(tone, `${mode} · ${word}`);
}

function sidebar() {
  return h('aside', { class: 'sidebar' },
    h('div', { class: 'sb-brand' }, h('span', { html: logo(24) }), h('span', { class: 'sb-name' }, 'Vantrel Studio')),
    live(['route'], () => h('nav', { class: 'sb-nav', 'aria-label': 'Pages' },
      routes.map((r) => h('a', {
        class: `sb-link${state.route === r.path ? ' active' : ''}`,
        href: r.path,
        'aria-current': state.route === r.path ? 'page' : null,
      }, h('span', { class: 'icon', html: icons[r.icon] }), h('span', {}, r.title)))), 'chrome'),
    h('div', { class: 'sb-foot' },
      live(['health'], statusLine, 'chrome'),
      insideShell() ? button('Settings', openSettings, { kind: 'ghost', icon: 'settings', dataset: { command: 'openSettings' } }) : null));
}

function themeSwitch() {
  return live(['theme'], () => h('div', { class: 'segmented segmented-icons', role: 'radiogroup', 'aria-label': 'Theme' },
    themes.map((t) => h('button', {
      class: `seg${state.theme === t.value ? ' on' : ''}`,
      type: 'button',
      role: 'radio',
      title: t.label,
      'aria-label': t.label,
      'aria-checked': String(state.theme === t.value),
      dataset: { theme: t.value },
      onclick: () => applyTheme(t.value),
      html: icons[{ light: 'sun', dark: 'moon', system: 'system' }[t.value]],
    }))), 'chrome');
}

function topbar() {
  return h('header', { class: 'topbar' },
    h('button', { class: 'btn btn-icon', type: 'button', title: 'Toggle Sidebar', 'aria-label': 'Toggle Sidebar', onclick: toggleSidebar, html: icons.sidebar }),
    live(['route'], () => h('span', { class: 'topbar-title' }, routeFor(state.route)?.title ?? 'Not found'), 'chrome'),
    h('span', { class: 'spacer' }),
    h('button', { class: 'btn btn-search', type: 'button', onclick: togglePalette },
      h('span', { class: 'icon', html: icons.search }),
      h('span', {}, 'Search'),
      h('span', { class: 'kbd' }, `${primaryKeyLabel()} K`)),
    themeSwitch());
}

let layout = null;
let content = null;

function render() {
  leaveView();
  closePalette();
  const root = document.getElementById('app');
  const route = routeFor(state.route);
  document.title = route && route.path !== '/' ? `${route.title} · Vantrel Studio` : 'Vantrel Studio';
  if (route?.path === '/connections') {
    root.replaceChildren(connectionsView());
    return;
  }
  if (!layout) {
    content = h('main', { class: 'content', id: 'content' });
    layout = h('div', { class: 'app' }, sidebar(), h('div', { class: 'panel' }, topbar(), content));
    watch(['sidebarOpen'], () => layout.classList.toggle('sb-collapsed', !state.sidebarOpen));
    layout.classList.toggle('sb-collapsed', !state.sidebarOpen);
  }
  if (!layout.isConnected) root.replaceChildren(layout);
  content.replaceChildren(h('div', { class: 'page' }, ...[(route?.view ?? notFoundView)()].flat().filter(Boolean)));
  content.scrollTop = 0;
}

function commands() {
  const go = routes.map((r) => ({ group: 'Go to', title: r.title, run: () => navigate(r.path) }));
  const key = primaryKeyLabel();
  return [
    ...go,
    { group: 'View', title: 'Toggle Sidebar', hint: `${key} B`, run: toggleSidebar },
    ...themes.map((t) => ({ group: 'Theme', title: t.label, run: () => applyTheme(t.value) })),
    ...(insideShell() ? [
      { group: 'App', title: 'Open Settings', run: openSettings },
      { group: 'App', title: 'Check Health', run: () => { navigate('/'); checkHealth(); } },
    ] : []),
  ];
}

// The shell's menus press Ctrl-K and Ctrl-B (Command on the Mac) by sending key events to the
// document; real presses arrive the same way.
function onKey(event) {
  if (!(event.ctrlKey || event.metaKey) || event.altKey || event.shiftKey) return;
  const key = event.key.toLowerCase();
  if (key === 'k') togglePalette();
  else if (key === 'b') toggleSidebar();
  else return;
  event.preventDefault();
}

function listenForDrops() {
  window.addEventListener('vantrel:files-dropped', (event) => {
    const paths = Array.isArray(event.detail?.paths) ? event.detail.paths.filter((p) => typeof p === 'string') : [];
    if (!paths.length) return;
    set({ dropped: { paths, at: new Date() } });
    const what = paths.length === 1 ? '1 file dropped' : `${paths.length} files dropped`;
    toast(what, state.route === '/files' ? null : { label: 'View', run: () => navigate('/files') });
  });
  // Only files get a drop target, so that the page, not the web view, decides what a drop does;
  // the shell tells the page the dropped paths through the event above.
  let depth = 0;
  const carriesFiles = (e) => Array.from(e.dataTransfer?.types ?? []).includes('Files');
  document.addEventListener('dragenter', (e) => { if (carriesFiles(e)) { depth += 1; document.body.classList.add('dragging'); } });
  document.addEventListener('dragleave', (e) => { if (carriesFiles(e) && --depth <= 0) { depth = 0; document.body.classList.remove('dragging'); } });
  document.addEventListener('dragover', (e) => { if (carriesFiles(e)) e.preventDefault(); });
  document.addEventListener('drop', (e) => {
    depth = 0;
    document.body.classList.remove('dragging');
    if (!carriesFiles(e)) return;
    e.preventDefault();
    if (!insideShell()) toast('Dropped files reach this page only inside Vantrel Studio.');
  });
}

function boot() {
  startTheme();
  state.sidebarOpen = load('sidebarOpen', true) !== false;
  startRouter();
  setCommands(commands);
  window.__VANTREL_HOOKS__ = Object.assign(window.__VANTREL_HOOKS__ ?? {}, { palette: togglePalette });
  document.addEventListener('keydown', onKey);
  listenForDrops();
  watch(['route'], render);
  render();
  if (insideShell()) {
    checkHealth();
    setInterval(() => { if (document.visibilityState === 'visible') checkHealth(); }, 15000);
  }
  document.documentElement.classList.toggle('outside-shell', !insideShell());
}

boot();
