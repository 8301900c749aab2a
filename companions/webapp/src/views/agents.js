import { capable, insideShell, request } from '../bridge.js';
import { h, live } from '../dom.js';
import { state, set } from '../state.js';
import { button, card, notice, pageHead, replyLog } from '../ui.js';

const clients = [
  { value: 'claude', label: 'Claude Code' },
  { value: 'codex', label: 'Codex' },
  { value: 'cursor', label: 'Cursor' },
];

export function agentsView() {
  const off = !insideShell() || !capable('agents');
  const act = (label, action, members, kind) =>
    button(label, () => request('agents', action, members()), { kind, disabled: off, dataset: { request: `agents:${action}` } });
  const client = () => ({ client: state.client });

  return [
    pageHead('Agents', 'Let AI agents on this computer use your data through the local engine.'),
    off ? notice('Agents are not available', insideShell() ? 'This shell does not answer agents requests.' : 'Open this page in Vantrel Studio to set up AI agents.') : null,
    h('div', { class: 'grid' },
      card('Set up an agent', 'The engine registers itself with the agent you choose.',
        live(['client'], () => h('div', { class: 'segmented', role: 'radiogroup', 'aria-label': 'Agent' },
          clients.map((c) => h('button', {
            class: `seg${state.client === c.value ? ' on' : ''}`,
            type: 'button',
            role: 'radio',
            'aria-checked': String(state.client === c.value),
            dataset: { client: c.value },
            onclick: () => set({ client: c.value }),
          }, c.label)))),
        h('div', { class: 'actions' },
          act('Install', 'install', client, 'primary'),
          act('Remove', 'remove', client),
          act('Check Status', 'status', () => ({}), 'ghost'))),
      card('Command line', 'A vantrel-mcp command that starts the engine for agents and terminals.',
        h('div', { class: 'actions' }, act('Install Command Line Tool', 'installCli', () => ({}))))),
    card('Replies', 'Each request and what the app answered.', replyLog('agents')),
  ];
}
