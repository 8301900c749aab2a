// The page's side of the shell's bridge: the configuration object the shell injects, messages to
// the shell's "vantrel" handler, and the replies the shell sends back by calling
// window.__VANTREL_NATIVE_REPLY__.
import { state, set } from './state.js';

export function config() {
  const c = window.__VANTREL__;
  return c && typeof c === 'object' ? c : null;
}

export function insideShell() {
  return config() !== null;
}

export function capable(type) {
  const caps = config()?.capabilities;
  return Array.isArray(caps) && caps.includes(type);
}

export function primaryKeyLabel() {
  const c = config();
  // A shell that names its platform is not the one that first spoke "mac" for itself.
  if (c) return c.shell === 'mac' && !c.platform ? '⌘' : 'Ctrl';
  return /Mac/.test(navigator.platform) ? '⌘' : 'Ctrl';
}

function handler() {
  return window.webkit?.messageHandlers?.vantrel ?? null;
}

// Posts a message to the shell; answers whether it could be handed over.
export function post(message) {
  const h = handler();
  if (!h) return false;
  try {
    h.postMessage(message);
    return true;
  } catch {
    return false;
  }
}

export function openSettings() {
  const native = window.__VANTREL_NATIVE__;
  if (native && typeof native.openSettings === 'function') native.openSettings();
  else post({ type: 'openSettings' });
}

export function setMode(mode) {
  const native = window.__VANTREL_NATIVE__;
  if (native && typeof native.setMode === 'function') native.setMode(mode);
  else post({ type: 'setMode', mode });
}

export function restartEngine() {
  return post({ type: 'restartEngine' });
}

// Requests wait for their one reply as long as it takes: a panel waits for the person at the
// computer, an agent command for its child process. The shell checks no ids, so the page makes
// them unique itself.
const pending = new Map();
let sequence = 0;

export function request(type, action, members = {}) {
  const id = `${type}-${Date.now().toString(36)}-${++sequence}`;
  const entry = { id, type, action, members, state: 'pending', sentAt: new Date() };
  set({ log: [entry, ...state.log].slice(0, 40) });

  if (!capable(type)) {
    settle(entry, null, `This shell does not answer ${type} requests.`);
  } else if (!post({ type, id, action, ...members })) {
    settle(entry, null, "The shell's message channel is not available.");
  } else {
    pending.set(id, entry);
  }
  return entry;
}

function settle(entry, payload, error) {
  Object.assign(entry, {
    state: error == null ? 'ok' : 'error',
    payload: payload ?? null,
    error: error ?? null,
    repliedAt: new Date(),
  });
  set({ log: [...state.log] });
  entry.onReply?.(entry);
}

window.__VANTREL_NATIVE_REPLY__ = (id, payload, error) => {
  const entry = pending.get(id);
  if (!entry) return; // a reply for a page that has since reloaded, or for nobody
  pending.delete(id);
  settle(entry, payload, typeof error === 'string' ? error : error == null ? null : String(error));
};
