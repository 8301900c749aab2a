import { capable, insideShell, request } from '../bridge.js';
import { h, live } from '../dom.js';
import { state, set } from '../state.js';
import { button, card, clock, notice, pageHead, replyLog } from '../ui.js';

function usePath(path) {
  set({ path });
  const field = document.getElementById('file-path');
  if (field) field.value = path;
}

function remember(paths) {
  if (paths.length) {
    set({ picked: [...new Set([...paths, ...state.picked])].slice(0, 12) });
    usePath(paths[0]);
  }
}

function pick(action) {
  const entry = request('files', action);
  entry.onReply = ({ payload }) => {
    if (action === 'pickFolder' && typeof payload?.path === 'string') remember([payload.path]);
    if (action === 'pickFiles' && Array.isArray(payload?.paths)) remember(payload.paths.filter((p) => typeof p === 'string'));
  };
}

function onPath(action, event) {
  const members = { path: state.path };
  if (action === 'share') {
    // The share picker points at the button that asked for it, in page coordinates.
    const r = event.currentTarget.getBoundingClientRect();
    members.rect = { x: r.x, y: r.y, width: r.width, height: r.height };
  }
  request('files', action, members);
}

function pathList(paths, id, empty) {
  if (!paths.length) return h('p', { class: 'empty' }, empty);
  return h('ul', { class: 'paths', id },
    paths.map((path) => h('li', {},
      h('button', { class: 'path mono', type: 'button', title: 'Use this path', onclick: () => usePath(path) }, path))));
}

export function filesView() {
  const off = !insideShell() || !capable('files');
  const act = (label, action, handler, kind) =>
    button(label, handler, { kind, disabled: off, dataset: { request: `files:${action}` } });

  return [
    pageHead('Files', 'Choose folders and files on this computer, and preview, show or share them.'),
    off ? notice('Files are not available', insideShell() ? 'This shell does not answer files requests.' : 'Open this page in Vantrel Studio to use the files on this computer.') : null,
    h('div', { class: 'grid' },
      card('Choose', 'The app keeps access to folders you choose across launches.',
        h('div', { class: 'actions' },
          act('Choose Folder…', 'pickFolder', () => pick('pickFolder'), 'primary'),
          act('Choose Files…', 'pickFiles', () => pick('pickFiles'))),
        live(['picked'], () => pathList(state.picked, 'picked-paths', 'Nothing chosen yet.'))),
      card('A file on this computer', 'An absolute path: chosen, dropped or typed.',
        h('label', { class: 'field' },
          h('span', { class: 'field-label' }, 'Path'),
          h('input', { id: 'file-path', class: 'input mono', type: 'text', value: state.path, placeholder: '/home/you/report.csv', spellcheck: 'false', autocomplete: 'off', oninput: (e) => { state.path = e.target.value; } })),
        h('div', { class: 'actions' },
          act('Show in File Manager', 'revealInFinder', (e) => onPath('revealInFinder', e)),
          act('Preview', 'quickLook', (e) => onPath('quickLook', e)),
          act('Share…', 'share', (e) => onPath('share', e)))),
      card('Dropped files', 'Drop files anywhere on the window.',
        live(['dropped'], () => state.dropped
          ? [h('p', { class: 'faint' }, `${state.dropped.paths.length} ${state.dropped.paths.length === 1 ? 'file' : 'files'} at ${clock(state.dropped.at)}`),
            pathList(state.dropped.paths, 'dropped-paths', '')]
          : h('div', { class: 'dropzone', id: 'dropped-paths' }, 'Nothing dropped yet.')))),
    card('Replies', 'Each request and what the app answered.', replyLog('files')),
  ];
}
