// The command palette: Ctrl-K (or Command-K), the shell's "Command Palette…" menu item through
// window.__VANTREL_HOOKS__.palette, or the search button in the top bar.
import { h } from './dom.js';
import { icons } from './icons.js';
import { state, set } from './state.js';

let commands = () => [];
let layer = null;

export function setCommands(provider) {
  commands = provider;
}

export function togglePalette() {
  if (state.palette) closePalette();
  else openPalette();
}

export function openPalette() {
  if (state.palette) {
    layer?.querySelector('input')?.focus();
    return;
  }
  const returnFocus = document.activeElement;
  const input = h('input', { class: 'palette-input', type: 'text', placeholder: 'Type a command…', 'aria-label': 'Command', autocomplete: 'off', spellcheck: 'false' });
  const list = h('ul', { class: 'palette-list', role: 'listbox' });
  let shown = [];
  let selected = 0;

  const draw = () => {
    const query = input.value.trim().toLowerCase();
    shown = commands().filter((c) => !query || `${c.group} ${c.title}`.toLowerCase().includes(query));
    selected = Math.min(selected, Math.max(shown.length - 1, 0));
    list.replaceChildren(
      ...(shown.length
        ? shown.map((c, i) =>
            h('li', {
              class: `palette-item${i === selected ? ' selected' : ''}`,
              role: 'option',
              'aria-selected': String(i === selected),
              onmousemove: () => { if (selected !== i) { selected = i; draw(); } },
              onclick: () => run(c),
            },
            h('span', { class: 'palette-group' }, c.group),
            h('span', { class: 'palette-title' }, c.title),
            c.hint ? h('span', { class: 'kbd' }, c.hint) : null))
        : [h('li', { class: 'palette-empty' }, 'No matching command')]),
    );
    list.querySelector('.selected')?.scrollIntoView({ block: 'nearest' });
  };

  const run = (command) => {
    closePalette();
    command.run();
  };

  input.addEventListener('input', () => { selected = 0; draw(); });
  input.addEventListener('keydown', (event) => {
    if (event.key === 'ArrowDown') { selected = (selected + 1) % Math.max(shown.length, 1); draw(); event.preventDefault(); }
    else if (event.key === 'ArrowUp') { selected = (selected - 1 + shown.length) % Math.max(shown.length, 1); draw(); event.preventDefault(); }
    else if (event.key === 'Enter' && shown[selected]) { run(shown[selected]); event.preventDefault(); }
    else if (event.key === 'Escape') { closePalette(); event.preventDefault(); }
  });

  layer = h('div', { class: 'palette-layer', onmousedown: (e) => { if (e.target === layer) closePalette(); } },
    h('div', { class: 'palette', role: 'dialog', 'aria-label': 'Command palette' },
      h('div', { class: 'palette-search' }, h('span', { class: 'icon', html: icons.search }), input),
      list));
  layer.returnFocus = returnFocus;
  document.body.append(layer);
  draw();
  set({ palette: true });
  input.focus();
}

export function closePalette() {
  if (!layer) return;
  const { returnFocus } = layer;
  layer.remove();
  layer = null;
  set({ palette: false });
  if (returnFocus instanceof HTMLElement && returnFocus.isConnected) returnFocus.focus();
}
