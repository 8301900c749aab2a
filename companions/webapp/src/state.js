import { changed } from './dom.js';

// The page's whole state. Only `set` changes it, so every region that reads a key is redrawn.
export const state = {
  route: '/',
  sidebarOpen: true,
  theme: 'system',
  health: { status: 'idle' },
  log: [], // requests to the shell, newest first
  dropped: null, // { paths, at } of the last drop onto the window
  folders: [], // folders chosen through the shell, kept across launches (see views/files.js)
  picked: [], // files the shell's panel gave back, newest first
  filesNote: null, // { tone, text } of the last file request that failed
  path: '',
  client: 'claude',
  agents: { status: 'idle' }, // the engine's mcp-install status answer
  agentsNote: null, // { tone, text } of the last install or remove
  cli: null, // the command-line tool installation's answer
  palette: false,
};

export function set(patch) {
  Object.assign(state, patch);
  changed(Object.keys(patch));
}

// Stored choices survive reloads through the web view's persistent storage; a page without
// storage (private mode, blocked cookies) simply starts with the defaults.
export function load(key, fallback) {
  try {
    const value = localStorage.getItem(`vantrel.${key}`);
    return value === null ? fallback : JSON.parse(value);
  } catch {
    return fallback;
  }
}

export function save(key, value) {
  try {
    localStorage.setItem(`vantrel.${key}`, JSON.stringify(value));
  } catch {
    // Not stored: the choice lasts for this page only.
  }
}
