// Image slots (reference, sample): file picker, drag and drop, preview with its pixel size.

import { h, clear } from './dom.js';
import { t } from './i18n.js';

/**
 * One image slot. onChange(slot) runs when a file is loaded or removed. The preview stage is
 * exposed so the region tool can draw over it.
 */
export function createSlot(root, kind, onChange) {
  const slot = {
    kind, file: null, url: null, width: 0, height: 0, decoded: false,
    stage: null, img: null, canvas: null,
  };

  const input = h('input', { type: 'file', accept: 'image/*,.tif,.tiff,.bmp', class: 'file-input', id: `file-${kind}` });
  input.addEventListener('change', () => {
    if (input.files && input.files[0]) load(input.files[0]);
    input.value = '';
  });

  const title = h('h2', { class: 'slot-title' });
  const meta = h('span', { class: 'slot-meta' });
  const actions = h('div', { class: 'slot-actions' });
  const body = h('div', { class: 'slot-body' });
  const toolbar = h('div', { class: 'slot-toolbar' });
  root.classList.add('slot');
  root.dataset.kind = kind;
  clear(root).append(h('header', { class: 'slot-head' }, title, meta, actions), toolbar, body, input);

  ['dragenter', 'dragover'].forEach((type) => root.addEventListener(type, (ev) => {
    if (root.classList.contains('disabled')) return;
    ev.preventDefault();
    root.classList.add('dragging');
  }));
  ['dragleave', 'drop'].forEach((type) => root.addEventListener(type, (ev) => {
    ev.preventDefault();
    if (type === 'dragleave' && root.contains(ev.relatedTarget)) return;
    root.classList.remove('dragging');
  }));
  root.addEventListener('drop', (ev) => {
    if (root.classList.contains('disabled')) return;
    const file = ev.dataTransfer?.files?.[0];
    if (file) load(file);
  });

  function load(file) {
    if (slot.url) URL.revokeObjectURL(slot.url);
    slot.file = file;
    slot.url = URL.createObjectURL(file);
    slot.width = 0;
    slot.height = 0;
    slot.decoded = false;
    const probe = new Image();
    probe.onload = () => {
      slot.width = probe.naturalWidth;
      slot.height = probe.naturalHeight;
      slot.decoded = true;
      render();
      onChange(slot);
    };
    probe.onerror = () => {
      // Not every format OpenCV reads can be shown here; the service has the last word.
      render();
      onChange(slot);
    };
    probe.src = slot.url;
  }

  function removeFile() {
    if (slot.url) URL.revokeObjectURL(slot.url);
    Object.assign(slot, { file: null, url: null, width: 0, height: 0, decoded: false });
    render();
    onChange(slot);
  }

  function render() {
    title.textContent = t(kind === 'ref' ? 'reference' : 'sample');
    clear(actions);
    clear(body);
    slot.stage = slot.img = slot.canvas = null;
    if (!slot.file) {
      meta.textContent = '';
      const drop = h('div', { class: 'drop', role: 'button', tabindex: '0', 'aria-label': `${t(kind === 'ref' ? 'reference' : 'sample')}: ${t('browse')}` },
        h('div', { class: 'drop-icon', 'aria-hidden': 'true' }, '⬆'),
        h('p', {}, t('drop_hint'), ' ', h('span', { class: 'link' }, t('browse')), '.'),
        h('p', { class: 'muted small' }, 'PNG · JPEG · BMP · TIFF'));
      drop.addEventListener('click', () => input.click());
      drop.addEventListener('keydown', (ev) => {
        if (ev.key === 'Enter' || ev.key === ' ') { ev.preventDefault(); input.click(); }
      });
      body.appendChild(drop);
      return;
    }
    meta.textContent = slot.decoded ? `${slot.width} × ${slot.height} ${t('px')}` : '';
    meta.title = slot.file.name;
    actions.append(
      h('span', { class: 'file-name', title: slot.file.name }, slot.file.name),
      h('button', { type: 'button', class: 'btn small', onclick: () => input.click() }, t('replace')),
      h('button', { type: 'button', class: 'btn small ghost', onclick: removeFile }, t('remove')));
    if (!slot.decoded) {
      body.appendChild(h('div', { class: 'drop nopreview' }, h('p', {}, t('no_preview'))));
      return;
    }
    slot.img = h('img', { src: slot.url, alt: slot.file.name, draggable: 'false' });
    slot.canvas = h('canvas', { class: 'overlay' });
    slot.stage = h('div', { class: 'stage' }, slot.img, slot.canvas);
    body.appendChild(h('div', { class: 'stage-wrap' }, slot.stage));
    requestAnimationFrame(() => fitStage(slot));
  }

  slot.root = root;
  slot.toolbar = toolbar;
  slot.render = render;
  slot.load = load;
  slot.fit = () => fitStage(slot);
  render();
  return slot;
}

/** Sizes the stage to the image's aspect ratio inside the space the card gives it. */
export function fitStage(slot) {
  if (!slot.stage || !slot.width) return;
  const wrap = slot.stage.parentElement;
  const availW = wrap.clientWidth;
  const availH = wrap.clientHeight;
  if (!availW || !availH) return;
  const scale = Math.min(availW / slot.width, availH / slot.height);
  const w = Math.max(1, Math.floor(slot.width * scale));
  const hgt = Math.max(1, Math.floor(slot.height * scale));
  slot.stage.style.width = `${w}px`;
  slot.stage.style.height = `${hgt}px`;
  const dpr = window.devicePixelRatio || 1;
  slot.canvas.width = Math.round(w * dpr);
  slot.canvas.height = Math.round(hgt * dpr);
  slot.onfit?.();
}
