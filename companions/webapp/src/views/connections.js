import { config, insideShell, openSettings, setMode } from '../bridge.js';
import { h } from '../dom.js';
import { apiBase } from '../health.js';
import { icons, logo } from '../icons.js';
import { button } from '../ui.js';
import { outsideShell } from './home.js';

function option(mode, title, text, current) {
  const on = current === mode;
  return h('div', { class: `option${on ? ' on' : ''}`, dataset: { mode } },
    h('div', { class: 'option-head' },
      h('h3', {}, title),
      on ? h('span', { class: 'chip chip-accent' }, 'In use') : null),
    h('p', {}, text),
    on && mode === 'cloud' ? h('p', { class: 'mono address' }, apiBase() ?? 'No cloud address is set') : null,
    h('div', { class: 'actions' },
      on ? button('Settings…', openSettings, { kind: 'ghost' })
        : button(`Use ${title}`, () => setMode(mode), { kind: 'primary', dataset: { command: `setMode:${mode}` } })));
}

// A full-window page: the whole of it, apart from its controls, moves the window.
export function connectionsView() {
  const c = config();
  return h('main', { class: 'conn-page' },
    h('div', { class: 'conn-inner' },
      h('a', { class: 'btn btn-ghost back', href: '/' }, h('span', { class: 'icon', html: icons.back }), h('span', {}, 'Back')),
      h('div', { class: 'conn-mark', html: logo(40) }),
      h('h1', {}, 'Connections'),
      h('p', { class: 'lead' }, 'Choose where your workspace lives. Switching reopens this window in the other workspace.'),
      insideShell()
        ? h('div', { class: 'options' },
          option('local', 'Local', 'An engine on this computer connects to your databases with your own AI tools.', c.mode),
          option('cloud', 'Cloud', 'Work in your team’s hosted workspace with the access token kept in your login keyring.', c.mode))
        : outsideShell()));
}
