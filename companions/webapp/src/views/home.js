import { config, insideShell, openSettings, restartEngine, primaryKeyLabel } from '../bridge.js';
import { h, live } from '../dom.js';
import { apiBase, checkHealth } from '../health.js';
import { logo } from '../icons.js';
import { state } from '../state.js';
import { button, card, clock, dot, pageHead, rows } from '../ui.js';

const text = (value) => (typeof value === 'string' && value !== '' ? value : null);

export function outsideShell() {
  return h('section', { class: 'outside', id: 'outside-shell' },
    h('div', { class: 'outside-mark', html: logo(44) }),
    h('h2', {}, 'Not running inside Vantrel Studio'),
    h('p', {}, 'This is the Vantrel Studio web app, opened on its own. Open it from the Vantrel Studio app to reach your engine or cloud workspace, your files and your AI agents.'),
    h('p', { class: 'faint' }, 'Screens, routes, themes and the command palette work here; everything that needs the app is switched off.'));
}

function healthLine(health) {
  switch (health.status) {
    case 'ok': return dot('success', `Healthy · answered ${health.code}`);
    case 'checking': return dot('warning', 'Checking…');
    case 'http': return dot('danger', health.code === 401 ? 'Answered 401 · the token was refused' : `Answered ${health.code}`);
    case 'down': return dot('danger', `Not answering · ${health.reason}`);
    case 'none': return dot('faint', 'No address to ask');
    default: return dot('faint', 'Not checked yet');
  }
}

// The health card carries the longest values (the address, the AI note), so it takes the grid's
// whole width instead of a narrow column beside short cards.
function healthCard() {
  const c = config();
  const cloud = c.mode === 'cloud';
  const wide = card(cloud ? 'Cloud workspace' : 'Local engine',
    cloud ? 'The hosted team workspace this window works against.' : 'The engine on this computer that answers your questions.',
    live(['health'], () => {
      const { health } = state;
      const body = health.body ?? {};
      const llm = body.llm && typeof body.llm === 'object' ? body.llm : {};
      return h('div', { class: 'health', id: 'health', dataset: { status: health.status } },
        h('div', { class: 'health-line' }, healthLine(health),
          health.at ? h('span', { class: 'faint' }, `at ${clock(health.at)}`) : null),
        rows([
          ['Address', apiBase() ?? (cloud ? 'No cloud address is set' : 'Not handed over'), true],
          ['Access token', text(c.token) ? 'Provided' : 'None'],
          ...(health.status === 'ok' ? [
            ['Version', text(body.version), true],
            ['Storage', text(body.storage_mode)],
            ['AI backend', text(llm.backend)],
            ['AI active', text(llm.active)],
            ['AI kind', text(llm.kind)],
            ['AI provider', text(llm.provider)],
            ['AI note', text(llm.reason)],
          ] : []),
        ]));
    }),
    h('div', { class: 'actions' },
      button('Check Again', checkHealth, { icon: 'refresh', dataset: { command: 'health' } }),
      cloud ? button('Open Settings', openSettings, { kind: 'ghost' })
        : button('Restart Engine', restartEngine, { kind: 'ghost', dataset: { command: 'restartEngine' } })));
  wide.classList.add('card-wide');
  return wide;
}

// The platform the shell runs on. The protocol token `shell` stays "mac" for every shell (the page
// and the engine key on it), so it is no name to show; a shell that names its platform says so.
function platformName(c) {
  const names = { linux: 'Linux', mac: 'macOS' };
  if (typeof c.platform === 'string' && c.platform !== '') return names[c.platform] ?? c.platform;
  return c.shell === 'mac' ? 'macOS' : '—';
}

function workspaceCard() {
  const c = config();
  const caps = Array.isArray(c.capabilities) ? c.capabilities : [];
  return card('Workspace', 'What the app told this page when it opened it.',
    rows([
      ['Mode', c.mode === 'cloud' ? 'Cloud' : c.mode === 'local' ? 'Local' : String(c.mode ?? '—')],
      ['Platform', platformName(c)],
      ['Title strip', `${Number(c.titlebarInset) || 28} px`],
      ['Services', caps.length ? h('span', { class: 'chips' }, caps.map((cap) => h('span', { class: 'chip mono' }, String(cap)))) : 'None'],
    ]),
    h('div', { class: 'actions' },
      h('a', { class: 'btn btn-secondary', href: '/connections' }, 'Connections'),
      button('Open Settings', openSettings, { kind: 'ghost', icon: 'settings' })));
}

function shortcutsCard() {
  const key = primaryKeyLabel();
  const row = (keys, label) => h('li', {}, h('span', {}, label), h('span', { class: 'keys' }, keys.map((k) => h('span', { class: 'kbd' }, k))));
  return card('Shortcuts', null,
    h('ul', { class: 'shortcuts' },
      row([key, 'K'], 'Command palette'),
      row([key, 'B'], 'Show or hide the sidebar'),
      insideShell() ? row([key, ','], 'Settings') : null));
}

export function homeView() {
  if (!insideShell()) return [pageHead('Home', 'Your workspace at a glance.'), outsideShell(), h('div', { class: 'grid' }, shortcutsCard())];
  return [
    pageHead('Home', 'Your workspace at a glance.'),
    h('div', { class: 'grid' }, healthCard(), workspaceCard(), shortcutsCard()),
  ];
}
