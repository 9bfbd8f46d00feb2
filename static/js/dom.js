// Small DOM helpers: element building without innerHTML, so texts from the service are never
// interpreted as markup.

/** Creates an element; attrs may hold class, dataset, on<event> handlers and plain attributes. */
export function h(tag, attrs = {}, ...children) {
  const el = document.createElement(tag);
  for (const [name, value] of Object.entries(attrs || {})) {
    if (value === undefined || value === null || value === false) continue;
    if (name === 'class') el.className = value;
    else if (name === 'dataset') Object.assign(el.dataset, value);
    else if (name === 'style' && typeof value === 'object') Object.assign(el.style, value);
    else if (name.startsWith('on') && typeof value === 'function') el.addEventListener(name.slice(2), value);
    else if (value === true) el.setAttribute(name, '');
    else el.setAttribute(name, String(value));
  }
  append(el, children);
  return el;
}

function append(el, children) {
  for (const child of children) {
    if (child === undefined || child === null || child === false) continue;
    if (Array.isArray(child)) append(el, child);
    else if (child instanceof Node) el.appendChild(child);
    else el.appendChild(document.createTextNode(String(child)));
  }
}

/**
 * A name without spaces (a report or file name) as text nodes with break chances after its
 * separators ("_", "-", "."), so a narrow column wraps it between its parts, not mid-word.
 */
export function breakable(name) {
  const parts = String(name ?? '').split(/(?<=[_\-.])/);
  return parts.flatMap((part, i) => (i ? [document.createElement('wbr'), part] : [part]));
}

export function $(selector, root = document) {
  return root.querySelector(selector);
}

export function clear(el) {
  while (el.firstChild) el.removeChild(el.firstChild);
  return el;
}

/** A number with fixed decimals, or a dash for anything that is not a finite number. */
export function num(value, decimals = 2) {
  const n = typeof value === 'string' ? Number(value) : value;
  return typeof n === 'number' && Number.isFinite(n) ? n.toFixed(decimals) : '–';
}

/** Upper-case status word → CSS modifier ("pass", "cond", "fail", "info"). */
export function statusClass(word) {
  const w = String(word || '').toUpperCase();
  if (w === 'PASS' || w === 'ACCEPT' || w === 'EXCELLENT' || w === 'GOOD') return 'pass';
  if (w === 'CONDITIONAL' || w === 'MARGINAL' || w === 'WARN') return 'cond';
  if (w === 'FAIL' || w === 'REJECT' || w === 'POOR') return 'fail';
  return 'info';
}

/** An in-page confirmation (the desktop web view need not show native script dialogs). */
export function confirmDialog(message, confirmLabel, cancelLabel) {
  return new Promise((resolve) => {
    const dlg = h('dialog', { class: 'confirm', id: 'confirm-dialog' },
      h('p', {}, message),
      h('div', { class: 'row end' },
        h('button', { type: 'button', class: 'btn ghost', id: 'confirm-cancel', onclick: () => dlg.close('no') }, cancelLabel),
        h('button', { type: 'button', class: 'btn danger', id: 'confirm-ok', onclick: () => dlg.close('yes') }, confirmLabel)));
    dlg.addEventListener('close', () => { dlg.remove(); resolve(dlg.returnValue === 'yes'); });
    document.body.appendChild(dlg);
    dlg.showModal();
  });
}

/** The zone of times `hours` from UTC, as the documents name it ("UTC+3", "UTC+5.5"); the
 *  service's 3 where the value is no number. */
export function zoneName(hours) {
  const n = typeof hours === 'number' ? hours : Number(String(hours ?? '').trim() || NaN);
  const v = Number.isFinite(n) && Math.abs(n) <= 24 ? n : 3;
  return `UTC${v >= 0 ? '+' : ''}${v}`;
}

/** A stored time with the zone it is in, when known. */
export function withZone(time, zone) {
  return time ? (zone ? `${time} ${zone}` : time) : '–';
}
