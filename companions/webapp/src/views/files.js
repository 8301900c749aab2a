import { capable, insideShell, request } from '../bridge.js';
import { h, live } from '../dom.js';
import { state, set, load, save } from '../state.js';
import { button, card, clock, notice, pageHead, replyLog } from '../ui.js';

// Folders the person chose are kept by the page as well as by the shell (which keeps access to
// them), so the list is there again after a restart.
state.folders = load('folders', []).filter((p) => typeof p === 'string');

function keepFolders(folders) {
  set({ folders });
  save('folders', folders);
}

function usePath(path) {
  set({ path });
  const field = document.getElementById('file-path');
  if (field) field.value = path;
}

// Sends a request about one path; a failure is said next to the lists as well as in the log.
function onPath(action, path, event) {
  const members = { path };
  if (action === 'share') {
    // The share choices point at the button that asked for them, in page coordinates.
    const r = event.currentTarget.getBoundingClientRect();
    members.rect = { x: r.x, y: r.y, width: r.width, height: r.height };
  }
  set({ filesNote: null });
  const entry = request('files', action, members);
  entry.onReply = ({ error }) => {
    if (error) set({ filesNote: { tone: 'danger', text: `${path}: ${error}` } });
  };
}

function chooseFolder() {
  const entry = request('files', 'pickFolder');
  entry.onReply = ({ payload }) => {
    if (typeof payload?.path !== 'string') return;
    keepFolders([payload.path, ...state.folders.filter((p) => p !== payload.path)].slice(0, 20));
    usePath(payload.path);
  };
}

function chooseFiles() {
  const entry = request('files', 'pickFiles');
  entry.onReply = ({ payload }) => {
    const paths = Array.isArray(payload?.paths) ? payload.paths.filter((p) => typeof p === 'string') : [];
    if (!paths.length) return;
    set({ picked: [...new Set([...paths, ...state.picked])].slice(0, 20) });
    usePath(paths[0]);
  };
}

function fileRow(path, off, actions) {
  return h('li', { class: 'file-row', dataset: { path } },
    h('button', { class: 'path mono', type: 'button', title: 'Use this path', onclick: () => usePath(path) }, path),
    h('div', { class: 'row-actions' }, actions.map(([label, run, action]) =>
      button(label, run, { kind: 'ghost', disabled: off, dataset: action ? { rowRequest: `files:${action}` } : undefined }))));
}

function fileList(paths, id, empty, off) {
  if (!paths.length) return h('p', { class: 'empty', id }, empty);
  return h('ul', { class: 'paths', id }, paths.map((path) => fileRow(path, off, [
    ['Preview', () => onPath('quickLook', path), 'quickLook'],
    ['Share…', (e) => onPath('share', path, e), 'share'],
    ['Show', () => onPath('revealInFinder', path), 'revealInFinder'],
  ])));
}

function folderList(off) {
  if (!state.folders.length) return h('p', { class: 'empty', id: 'kept-folders' }, 'No folders yet. The app keeps access to the folders you choose, across launches.');
  return h('ul', { class: 'paths', id: 'kept-folders' }, state.folders.map((path) => fileRow(path, off, [
    ['Show', () => onPath('revealInFinder', path), 'revealInFinder'],
    ['Forget', () => keepFolders(state.folders.filter((p) => p !== path))],
  ])));
}

export function filesView() {
  const off = !insideShell() || !capable('files');
  const act = (label, action, handler, kind) =>
    button(label, handler, { kind, disabled: off, dataset: { request: `files:${action}` } });

  return [
    pageHead('Files', 'Choose folders and files on this computer, and preview, show or share them.'),
    off ? notice('Files are not available', insideShell() ? 'This shell does not answer files requests.' : 'Open this page in Vantrel Studio to use the files on this computer.') : null,
    live(['filesNote'], () => state.filesNote ? notice('That did not work', state.filesNote.text, state.filesNote.tone) : null),
    h('div', { class: 'grid' },
      card('Folders', 'Folders you chose, kept across launches.',
        h('div', { class: 'actions' }, act('Choose Folder…', 'pickFolder', chooseFolder, 'primary')),
        live(['folders'], () => folderList(off))),
      card('Files', 'Files you chose, to preview, share or show.',
        h('div', { class: 'actions' }, act('Choose Files…', 'pickFiles', chooseFiles)),
        live(['picked'], () => fileList(state.picked, 'picked-paths', 'Nothing chosen yet.', off))),
      card('A file on this computer', 'An absolute path: chosen, dropped or typed.',
        h('label', { class: 'field' },
          h('span', { class: 'field-label' }, 'Path'),
          h('input', { id: 'file-path', class: 'input mono', type: 'text', value: state.path, placeholder: '/home/you/report.csv', spellcheck: 'false', autocomplete: 'off', oninput: (e) => { state.path = e.target.value; } })),
        h('div', { class: 'actions' },
          act('Show in File Manager', 'revealInFinder', () => onPath('revealInFinder', state.path)),
          act('Preview', 'quickLook', () => onPath('quickLook', state.path)),
          act('Share…', 'share', (e) => onPath('share', state.path, e)))),
      card('Dropped files', 'Drop files anywhere on the window.',
        live(['dropped'], () => state.dropped
          ? [h('p', { class: 'faint' }, `${state.dropped.paths.length} ${state.dropped.paths.length === 1 ? 'file' : 'files'} at ${clock(state.dropped.at)}`),
            fileList(state.dropped.paths, 'dropped-paths', '', off)]
          : h('div', { class: 'dropzone', id: 'dropped-paths' }, 'Nothing dropped yet.')))),
    card('Replies', 'Each request and what the app answered.', replyLog('files')),
  ];
}
