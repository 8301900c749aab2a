// The workspace API's /health answer, asked for at the configured base with the configured token.
import { config } from './bridge.js';
import { state, set } from './state.js';

export function apiBase() {
  const base = config()?.base;
  if (typeof base !== 'string' || base === '') return null;
  try {
    const url = new URL(base);
    if (url.protocol !== 'http:' && url.protocol !== 'https:') return null;
  } catch {
    return null;
  }
  return base.replace(/\/+$/, '');
}

let inFlight = null;

export async function checkHealth() {
  const base = apiBase();
  if (!base) {
    set({ health: { status: 'none' } });
    return;
  }
  inFlight?.abort();
  const controller = new AbortController();
  inFlight = controller;
  const timer = setTimeout(() => controller.abort(), 5000);
  set({ health: { ...state.health, status: 'checking' } });

  const token = config()?.token;
  const headers = typeof token === 'string' && token !== '' ? { Authorization: `Bearer ${token}` } : {};
  let health;
  try {
    const response = await fetch(`${base}/health`, { headers, cache: 'no-store', signal: controller.signal });
    const text = await response.text();
    let body = null;
    try {
      body = JSON.parse(text);
    } catch {
      // A live engine may answer with plain text; it is alive all the same.
    }
    health = response.ok
      ? { status: 'ok', code: response.status, body: body && typeof body === 'object' && !Array.isArray(body) ? body : {} }
      : { status: 'http', code: response.status };
  } catch (error) {
    if (controller !== inFlight) return; // superseded by a newer check
    health = { status: 'down', reason: error.name === 'AbortError' ? 'No answer within 5 seconds.' : 'Could not reach it.' };
  } finally {
    clearTimeout(timer);
  }
  if (controller !== inFlight) return;
  inFlight = null;
  set({ health: { ...health, at: new Date() } });
}
