// Building blocks shared by the screens: cards, buttons, rows, status dots and the reply log.
import { h, live } from './dom.js';
import { icons } from './icons.js';
import { state } from './state.js';

export function card(title, subtitle, ...content) {
  return h('section', { class: 'card' },
    title ? h('header', { class: 'card-head' },
      h('h2', {}, title),
      subtitle ? h('p', { class: 'card-sub' }, subtitle) : null) : null,
    ...content);
}

export function button(label, onclick, { kind = 'secondary', icon, disabled, dataset, title } = {}) {
  return h('button', { class: `btn btn-${kind}`, type: 'button', onclick, disabled: !!disabled, dataset, title },
    icon ? h('span', { class: 'icon', html: icons[icon] }) : null,
    h('span', {}, label));
}

// Label and value pairs. Monospaced values are addresses, paths and versions: they may wrap after
// a slash, a colon or before a dot, never inside a name.
export function rows(pairs) {
  return h('dl', { class: 'rows' },
    pairs.map(([label, value, mono]) => [
      h('dt', {}, label),
      h('dd', { class: mono ? 'mono' : '' }, mono && typeof value === 'string' ? breakable(value) : value ?? '—'),
    ]));
}

function breakable(text) {
  return text.split(/(?<=[/:])|(?=\.)/).flatMap((part, index) => (index ? [h('wbr'), part] : [part]));
}

export function dot(tone, label) {
  return h('span', { class: `status status-${tone}` }, h('span', { class: 'dot' }), label);
}

export function pageHead(title, lead) {
  return h('header', { class: 'page-head' }, h('h1', {}, title), lead ? h('p', { class: 'lead' }, lead) : null);
}

export function notice(title, text, tone = 'warning') {
  return h('div', { class: `notice notice-${tone}`, role: 'status' }, h('strong', {}, title), h('span', {}, text));
}

export function clock(date) {
  return date ? date.toLocaleTimeString() : '';
}

function members(entry) {
  const parts = Object.entries(entry.members)
    .filter(([key]) => key !== 'rect')
    .map(([key, value]) => `${key}: ${value}`);
  return parts.length ? parts.join(', ') : null;
}

// Every request of one type with its reply as the shell gave it: the payload as JSON, or the error.
export function replyLog(type) {
  return live(['log'], () => {
    const entries = state.log.filter((e) => e.type === type);
    if (!entries.length) return h('p', { class: 'empty' }, 'No requests yet. Replies from the shell appear here.');
    return h('ol', { class: 'log', id: `${type}-replies` },
      entries.map((e) =>
        h('li', { class: `log-entry is-${e.state}`, dataset: { requestId: e.id, action: e.action, state: e.state } },
          h('div', { class: 'log-line' },
            h('span', { class: 'log-action mono' }, e.action),
            members(e) ? h('span', { class: 'log-members mono' }, members(e)) : null,
            h('span', { class: 'log-state' },
              e.state === 'pending' ? dot('warning', 'Waiting for the shell…')
                : e.state === 'ok' ? dot('success', e.payload === null ? 'Replied: nothing chosen' : 'Replied')
                : dot('danger', 'Error')),
            h('span', { class: 'log-time' }, clock(e.repliedAt ?? e.sentAt))),
          e.state === 'error' ? h('p', { class: 'log-error' }, e.error) : null,
          e.state === 'ok' ? h('pre', { class: 'log-payload mono' }, JSON.stringify(e.payload, null, 2)) : null)));
  });
}
