import { capable, insideShell, request } from '../bridge.js';
import { h, live } from '../dom.js';
import { state, set } from '../state.js';
import { button, card, dot, notice, pageHead, replyLog } from '../ui.js';

const clients = [
  { value: 'claude', label: 'Claude Code' },
  { value: 'codex', label: 'Codex' },
  { value: 'cursor', label: 'Cursor' },
];

// Asks the engine which agents have it; the table shows the answer.
function checkStatus() {
  set({ agents: { ...state.agents, status: 'checking' } });
  const entry = request('agents', 'status');
  entry.onReply = ({ payload, error }) => {
    if (error) set({ agents: { status: 'error', error } });
    else set({ agents: { status: 'ready', answer: payload } });
  };
}

function change(action, client) {
  set({ client, agentsNote: null });
  const entry = request('agents', action, { client });
  entry.onReply = ({ payload, error }) => {
    if (error) set({ agentsNote: { tone: 'danger', text: error } });
    else if (payload?.ok === false) set({ agentsNote: { tone: 'danger', text: payload.error ?? 'The engine refused.' } });
    else set({ agentsNote: { tone: 'success', text: payload?.message ?? 'Done.' } });
    checkStatus();
  };
}

function installCli() {
  set({ cli: { pending: true } });
  const entry = request('agents', 'installCli');
  entry.onReply = ({ payload, error }) => set({ cli: error ? { ok: false, message: error } : payload });
}

function clientState(value) {
  const answer = state.agents.answer;
  return Array.isArray(answer?.clients) ? answer.clients.find((c) => c?.client === value) : undefined;
}

function statusCell(value) {
  if (state.agents.status === 'idle' || (state.agents.status === 'checking' && !state.agents.answer)) return dot('warning', 'Checking…');
  if (state.agents.status === 'error') return dot('danger', 'Unknown');
  const entry = clientState(value);
  if (!entry) return dot('warning', 'Not reported');
  if (entry.error) return h('span', {}, dot('danger', 'Cannot read its settings'), h('div', { class: 'config' }, entry.error));
  if (entry.installed && entry.current === false) return dot('warning', 'Installed, another command');
  return entry.installed ? dot('success', 'Installed') : dot('neutral', 'Not installed');
}

function agentsTable(off) {
  return h('table', { class: 'agents-table', id: 'agents-status' },
    h('thead', {}, h('tr', {}, h('th', {}, 'Agent'), h('th', {}, 'Status'), h('th', {}, ''))),
    h('tbody', {}, clients.map((c) => {
      const entry = clientState(c.value);
      return h('tr', { dataset: { client: c.value, installed: String(entry?.installed === true) } },
        h('td', {}, h('div', {}, c.label), entry?.configPath ? h('div', { class: 'config mono' }, entry.configPath) : null),
        h('td', { class: 'status-cell' }, statusCell(c.value)),
        h('td', {}, h('div', { class: 'row-actions' },
          button('Install', () => change('install', c.value), { kind: entry?.installed ? 'ghost' : 'primary', disabled: off, dataset: { request: 'agents:install', client: c.value } }),
          button('Remove', () => change('remove', c.value), { kind: 'ghost', disabled: off || !entry?.installed, dataset: { request: 'agents:remove', client: c.value } }))));
    })));
}

function cliResult() {
  const cli = state.cli;
  if (!cli) return null;
  if (cli.pending) return h('div', { class: 'result' }, dot('warning', 'Installing… (the system may ask for your password)'));
  return h('div', { class: 'result', id: 'cli-result' },
    cli.ok ? dot('success', 'Installed') : dot('danger', 'Not installed'),
    h('span', {}, cli.message ?? ''),
    cli.ok && cli.path ? h('span', { class: 'mono' }, cli.path) : null);
}

export function agentsView() {
  const off = !insideShell() || !capable('agents');
  if (!off) checkStatus();

  return [
    pageHead('Agents', 'Let AI agents on this computer use your data through the local engine.'),
    off ? notice('Agents are not available', insideShell() ? 'This shell does not answer agents requests.' : 'Open this page in Vantrel Studio to set up AI agents.') : null,
    live(['agentsNote'], () => state.agentsNote
      ? notice(state.agentsNote.tone === 'danger' ? 'That did not work' : 'Done', state.agentsNote.text, state.agentsNote.tone)
      : null),
    card('Agents on this computer', 'The engine registers itself with each agent as an MCP server.',
      live(['agents'], () => [
        state.agents.status === 'error' ? h('p', { class: 'log-error' }, state.agents.error) : null,
        agentsTable(off),
      ]),
      h('div', { class: 'actions' }, button('Check Status', checkStatus, { kind: 'ghost', disabled: off, dataset: { request: 'agents:status' } }))),
    card('Command line', 'A vantrel-mcp command that starts the engine for agents and terminals.',
      h('div', { class: 'actions' }, button('Install Command Line Tool', installCli, { disabled: off, dataset: { request: 'agents:installCli' } })),
      live(['cli'], cliResult)),
    card('Replies', 'Each request and what the app answered.', replyLog('agents')),
  ];
}
