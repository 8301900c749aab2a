// The theme is the root element's data-theme: "light", "dark", or absent for the system's choice.
// The shell watches that attribute and follows it with its own windows.
import { state, set, load, save } from './state.js';

export const themes = [
  { value: 'light', label: 'Light' },
  { value: 'dark', label: 'Dark' },
  { value: 'system', label: 'System' },
];

export function applyTheme(choice) {
  const theme = themes.some((t) => t.value === choice) ? choice : 'system';
  const root = document.documentElement;
  if (theme === 'system') root.removeAttribute('data-theme');
  else root.setAttribute('data-theme', theme);
  save('theme', theme);
  if (theme !== state.theme) set({ theme });
}

export function startTheme() {
  applyTheme(load('theme', 'system'));
}
